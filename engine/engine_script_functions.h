// Script functions of no single object kind (camera, waves, debug output, shaders, skies, class
// statistics, edit axis, screen messages, class information and the progress bar).
#pragma once

#include <cstdint>

#include "core/maths.h"

struct lua_State;

// The editor's axis: the object last chosen (by id) and the axis vector taken from it.
struct _edit_axis {
  uint32_t object_id;
  _vec3 axis;
};
extern _edit_axis edit_axis;
// The current position of the edit-axis object; false when it no longer exists.
bool EditAxisOrigin(_vec3& origin);

namespace script {

int ReloadRegisteredShaders(lua_State* L);
int Wave(lua_State* L);
int GetCamPos(lua_State* L);
int SetSpectatorPO(lua_State* L);
int GetSpectatorPO(lua_State* L);
int SetEditAxis(lua_State* L);
int MoveAlongEditAxis(lua_State* L);
int GetEditAxisCos(lua_State* L);
int SnapToGrid(lua_State* L);
int DebugPrint(lua_State* L);
int LoadSky(lua_State* L);
int DeleteSky(lua_State* L);
int PrintClassStatistic(lua_State* L);

// engine_script_functions_path.cpp
int CreateAnimationPath(lua_State* L);
int DeleteAnimationPath(lua_State* L);
int AddNodeToAnimationPath(lua_State* L);
int BindAnimationPathToCamera(lua_State* L);

// engine_script_functions_display.cpp
int ShowMessage(lua_State* L);
int ShowMessage2(lua_State* L);
int GetClassInformation(lua_State* L);
int ShowClassInformation(lua_State* L);
int RenderProgressBar(lua_State* L);

}  // namespace script
