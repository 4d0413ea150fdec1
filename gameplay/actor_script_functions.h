// The script functions that create, steer and query actors.
#pragma once

// Only pointers to the Lua state appear below, so this forward declaration is enough and files
// that include this header need no Lua header of their own.
struct lua_State;

namespace script {

// Every declaration here has the lua_CFunction shape. Lua passes the calling script's state with
// the call's arguments on its stack, and the returned int tells Lua how many values the function
// left on that stack as results for the script. Any of them can therefore be handed to Lua as a C
// function.
int ActivateSpawn(lua_State* L);
int CloneActor(lua_State* L);
int SetActorPosition(lua_State* L);
int SetActorf(lua_State* L);
int SetActorui(lua_State* L);
int MoveActorAlongAxis(lua_State* L);
int SetUserControlledActor(lua_State* L);
int SetActorInFocus(lua_State* L);
int RotateActorAroundAxis(lua_State* L);
int GetActorf(lua_State* L);
int GetActorui(lua_State* L);
int GetActorAction(lua_State* L);
int GetActorPosition(lua_State* L);
int GetActorScriptParameter(lua_State* L);
int SetActorScriptName(lua_State* L);
int SetActorScriptFunctionName(lua_State* L);
int ActorUse(lua_State* L);
int ActorPick(lua_State* L);
int ActorThrow(lua_State* L);
int ActorMelee(lua_State* L);
int ActorIdleTyping(lua_State* L);
int ActorGotoTargetNode(lua_State* L);
int SetActorTargetNode(lua_State* L);
int GetActorHealth(lua_State* L);
int GetActorScriptParameterf(lua_State* L);
int CreateActor(lua_State* L);
int DeleteActor(lua_State* L);
int SetActorOrientationFromEuler(lua_State* L);
int SetActorMatrix(lua_State* L);
int AddSkeletalControllerToActor(lua_State* L);
int ImportSkeletalController(lua_State* L);
int DeactivateSpawn(lua_State* L);
int CanActorSeeNode(lua_State* L);
int SearchActorNode(lua_State* L);
int SearchActorNearestRoomGraphNode(lua_State* L);
int SearchActorNearestActor(lua_State* L);
int GetActorScriptName(lua_State* L);
int GetActorScriptFunctionName(lua_State* L);
int GetActorMatrix(lua_State* L);
int ActorHeal(lua_State* L);
int ReloadActorScript(lua_State* L);
int GetActorTargetNode(lua_State* L);
int ActorHasBeenDamaged(lua_State* L);
int IsActorUserControlled(lua_State* L);
int MoveActorAlongAxisGlobal(lua_State* L);
int DeleteActorAllMeshes(lua_State* L);
int AddActorToActorInventory(lua_State* L);
int RemoveActorFromActorInventory(lua_State* L);
int SearchInventory(lua_State* L);
int ActorBeingDamaged(lua_State* L);
int AddSpellToActor(lua_State* L);

}  // namespace script
