// The registration table: every script function under its Lua name, in registration order.
#include "engine/script_registration.h"

#include <cstddef>

#include "core/script_api.h"
#include "core/script_functions.h"
#include "engine/engine_script_functions.h"
#include "gameplay/dialogue_script_functions.h"
#include "gameplay/sound_script_functions.h"
#include "scene/light.h"
#include "scene/material_script_functions.h"
#include "scene/mesh_import.h"
#include "scene/mesh_script_functions.h"
#include "scene/node_script_functions.h"
#include "scene/shape_script_functions.h"
#include "world/bsp_script_functions.h"
#include "world/navigation_script_functions.h"
#include "world/room_script_functions.h"

namespace {

// Registration order; a name listed twice keeps its last function.
const _script_function kScriptFunctions[] = {
    {"RunScriptFromFile", script::RunScriptFromFile},
    {"CreateScript", script::CreateScript},
    {"ActivateScript", script::ActivateScript},
    {"SearchClass", script::SearchClass},
    {"SetClassName", script::SetClassName},
    {"IsClassInvalid", script::IsClassInvalid},
    {"SaveClass", script::SaveClass},
    {"GetClassByIndex", script::GetClassByIndex},
    {"GetClassName", script::GetClassName},
    {"GetClassType", script::GetClassType},
    {"ReloadRegisteredShaders", script::ReloadRegisteredShaders},
    {"Wave", script::Wave},
    {"GetCamPos", script::GetCamPos},
    {"SetSpectatorPO", script::SetSpectatorPO},
    {"GetSpectatorPO", script::GetSpectatorPO},
    {"GetClassInformation", script::GetClassInformation},
    {"ShowMessage", script::ShowMessage},
    {"ShowMessage2", script::ShowMessage2},
    {"ShowClassInformation", script::ShowClassInformation},
    {"SetEditAxis", script::SetEditAxis},
    {"MoveAlongEditAxis", script::MoveAlongEditAxis},
    {"GetEditAxisCos", script::GetEditAxisCos},
    {"SnapToGrid", script::SnapToGrid},
    {"DebugPrint", script::DebugPrint},
    {"PrintClassStatistic", script::PrintClassStatistic},
    {"RenderProgressBar", script::RenderProgressBar},
    {"SetGlobalParameterf", script::SetGlobalParameterf},
    {"SetGlobalParameterui", script::SetGlobalParameterui},
    {"ToggleGlobalParameterui", script::ToggleGlobalParameterui},
    {"TriggerActor", script::TriggerActor},
    {"SetActorScriptVariable", script::SetActorScriptVariable},
    {"SetScriptVariable", script::SetScriptVariable},
    {"DeleteNode", script::DeleteNode},
    {"AddNode", script::AddNode},
    {"AddMesh", script::AddMesh},
    {"AddShape", script::AddShape},
    {"AddTriggerShape", script::AddTriggerShape},
    {"RotateNodeAroundAxis", script::RotateNodeAroundAxis},
    {"SetNodePosition", script::SetNodePosition},
    {"SetNodeOrientationFromEuler", script::SetNodeOrientationFromEuler},
    {"MoveNodeAlongAxis", script::MoveNodeAlongAxis},
    {"GetNodeOwner", script::GetNodeOwner},
    {"IsNode", script::IsNode},
    {"AddLight", script::AddLight},
    {"MoveTo", script::MoveTo},
    {"RotateTo", script::RotateTo},
    {"SetNodeMatrix", script::SetNodeMatrix},
    {"GetMoveTo", script::GetMoveTo},
    {"GetRotateTo", script::GetRotateTo},
    {"GetNextNode", script::GetNextNode},
    {"ReparentingNode", script::ReparentingNode},
    {"SetNodePositionGlobal", script::SetNodePositionGlobal},
    {"GenerateValidNodeName", script::GenerateValidNodeName},
    {"ImportMesh", script::ImportMesh},
    {"GetMeshGmaterial", script::GetMeshGmaterial},
    {"SetMeshGmaterial", script::SetMeshGmaterial},
    {"ImportRawMesh", script::ImportRawMesh},
    {"GetMeshDescriptorVertex", script::GetMeshDescriptorVertex},
    {"GetMeshDescriptorVertexIndex", script::GetMeshDescriptorVertexIndex},
    {"GetMeshDescriptorGmaterial", script::GetMeshDescriptorGmaterial},
    {"GetMeshMeshDescriptor", script::GetMeshMeshDescriptor},
    {"EnableMeshMirror", script::EnableMeshMirror},
    {"DisableMeshMirror", script::DisableMeshMirror},
    {"IsMeshMirror", script::IsMeshMirror},
    {"SetMeshMirrorf", script::SetMeshMirrorf},
    {"GetMeshMirrorf", script::GetMeshMirrorf},
    {"ManipulateMeshDescriptor", script::ManipulateMeshDescriptor},
    {"CreateGmaterial", script::CreateGmaterial},
    {"GetGmaterialLayer", script::GetGmaterialLayer},
    {"LoadGmaterialImage", script::LoadGmaterialImage},
    {"SetGmaterialf", script::SetGmaterialf},
    {"SetGmaterialui", script::SetGmaterialui},
    {"LoadGmaterialLayerImage", script::LoadGmaterialLayerImage},
    {"GetGmaterialf", script::GetGmaterialf},
    {"GetGmaterialui", script::GetGmaterialui},
    {"GetGmaterialLayerImageFilename", script::GetGmaterialLayerImageFilename},
    {"SetLightf", script::SetLightf},
    {"SetLightui", script::SetLightui},
    {"GetLightf", script::GetLightf},
    {"GetLightui", script::GetLightui},
    {"SetShapeType", script::SetShapeType},
    {"SetShapeSize", script::SetShapeSize},
    {"GetShapeActor", script::GetShapeActor},
    {"IsShapeTrigger", script::IsShapeTrigger},
    {"SetShapeHitFactor", script::SetShapeHitFactor},
    {"GetShapeType", script::GetShapeType},
    {"GetShapeSize", script::GetShapeSize},
    {"GetShapeHitFactor", script::GetShapeHitFactor},
    {"SetShapeHitRebound", script::SetShapeHitRebound},
    {"GetNextRoom", script::GetNextRoom},
    {"GetRoomByPosition", script::GetRoomByPosition},
    {"DeleteRoom", script::DeleteRoom},
    {"SpawnRoom", script::SpawnRoom},
    {"MoveRoomAlongAxis", script::MoveRoomAlongAxis},
    {"RotateRoomAroundAxis", script::RotateRoomAroundAxis},
    {"SetRoomPosition", script::SetRoomPosition},
    {"UpdateNavigationMesh", script::UpdateNavigationMesh},
    {"CreateRoom", script::CreateRoom},
    {"SetRoomOrientationFromEuler", script::SetRoomOrientationFromEuler},
    {"SetRoomMatrix", script::SetRoomMatrix},
    {"GetRoomBoundTriangle", script::GetRoomBoundTriangle},
    {"GetRoomBoundLine", script::GetRoomBoundLine},
    {"CreateRoomConnection", script::CreateRoomConnection},
    {"DeleteRoomConnection", script::DeleteRoomConnection},
    {"GetRoomConnectionLine", script::GetRoomConnectionLine},
    {"GetNextRoomConnection", script::GetNextRoomConnection},
    {"GetRoomConnectionRoom", script::GetRoomConnectionRoom},
    {"SetRoomSky", script::SetRoomSky},
    {"EnableRoomConnectionPortal", script::EnableRoomConnectionPortal},
    {"DisableRoomConnectionPortal", script::DisableRoomConnectionPortal},
    {"IsRoomConnectionPortal", script::IsRoomConnectionPortal},
    {"DisableAutoRoomUpdate", script::DisableAutoRoomUpdate},
    {"EnableAutoRoomUpdate", script::EnableAutoRoomUpdate},
    {"GetRoomSky", script::GetRoomSky},
    {"DeleteRoomsNodes", script::DeleteRoomsNodes},
    {"Dialogue", script::Dialogue},
    {"ImportSound", script::ImportSound},
    {"PlaySoundAt", script::PlaySoundAt},
    {"PlayMusic", script::PlayMusic},
    {"LoadBSP", script::LoadBSP},
};

}  // namespace

void InstallScriptFunctionTable() {
  // kScriptFunctions has static storage, so the pointer handed over stays valid for the whole run.
  script_function_table.rows = kScriptFunctions;
  // The count comes from the array's size, so a row added to or removed from kScriptFunctions
  // needs no change here.
  script_function_table.count = sizeof kScriptFunctions / sizeof kScriptFunctions[0];
}
