// Script functions that belong to no single object kind: the free camera, waves, debug
// output, shader reloads, class statistics and the editor's edit axis.
#include <lua5.2/lua.h>

#include <cmath>
#include <cstring>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/planes.h"
#include "core/script_api.h"
#include "core/waves.h"
#include "engine/engine_script_functions.h"
#include "engine/simulate.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/node.h"
#include "scene/sky.h"
#include "world/room_graph.h"

// Zero-initialised, so object_id is 0 and the axis is the zero vector until SetEditAxis fills
// them; GetEditAxisCos and MoveAlongEditAxis only read it.
_edit_axis edit_axis = {};

namespace {

// The translation sits in elements 12 to 14 of the global matrix, the same layout GetCamPos and
// SetEditAxis read.
_vec3 NodeGlobalPosition(const _node2* node) { return {node->global.m[12], node->global.m[13], node->global.m[14]}; }

// Moves a node (not a root) so that its global position becomes p, through its parent.
void SetNodeGlobalPosition(_node2* node, const _vec3& p) {
  // With no parent, global and parent space are the same, so p is used as it is.
  _vec3 local = p;
  if (node->parent) {
    _mat4 inverse;
    // A singular parent matrix has no inverse to carry p into parent space; the node is then left
    // where it is and nothing below runs.
    if (!InvertMatrix4(node->parent->global, inverse)) return;
    TransformPointInPlace(inverse, local);
  }
  node->SetLocalTransform(&local, nullptr);
  // Keep the global in step until the owner's next transform update.
  node->global.m[12] = p.x;
  node->global.m[13] = p.y;
  node->global.m[14] = p.z;
}

// A node is a root when its root pointer points back at itself; MoveNodeTo uses this to choose the
// placement path over the parent-relative one.
bool IsRoot(const _node2* node) { return node->root == node; }

// Puts the node's global position at p: a root through its placement, any other node through
// its local transform; the owner refreshes either way.
void MoveNodeTo(_node2* node, const _vec3& p) {
  if (IsRoot(node))
    node->SetPlacement(&p, nullptr);
  else
    SetNodeGlobalPosition(node, p);
  RefreshNodeOwner(node->root);
}

}  // namespace

// Probes carry their own position and need no node; any other object must be a node, otherwise
// there is no origin and GetEditAxisCos skips the projection.
bool EditAxisOrigin(_vec3& origin) {
  _class* object = FindClass(edit_axis.object_id);
  if (object->type == CT_LIGHTPROBE || object->type == CT_ENVPROBE) {
    origin = static_cast<_probe*>(object)->Position();
    return true;
  }
  _node2* node = AsNode(object);
  if (!node) return false;
  origin = NodeGlobalPosition(node);
  return true;
}

namespace script {

// Pushes x, y and z as three separate numbers, taken from the translation column of the focused
// actor's global matrix or of the camera placement.
int GetCamPos(lua_State* L) {
  ScriptArgs a(L, "GetCamPos");
  if (!a.Exactly(0)) return 0;
  // Without an actor in focus the camera's own position answers.
  const _mat4& p = actor_in_focus ? actor_in_focus->global : main_camera.placement;
  PushNumber(L, p.m[12]);
  PushNumber(L, p.m[13]);
  PushNumber(L, p.m[14]);
  return 3;
}

int SetSpectatorPO(lua_State* L) {
  ScriptArgs a(L, "SetSpectatorPO");
  // Twelve matrix values and then one angle; any argument that is not a number stops the call
  // before the spectator is touched.
  if (!a.Exactly(13)) return 0;
  float v[13];
  for (int i = 0; i < 13; ++i)
    if (!a.Float(i + 1, v[i])) return 0;
  _mat4 m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // Elements 3, 7, 11 and 15 are skipped, so the bottom row keeps the identity values 0, 0, 0, 1
  // and arguments 10 to 12 land in elements 12 to 14, the translation.
  static const int kElements[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
  for (int i = 0; i < 12; ++i) m.m[kElements[i]] = v[i];
  SetSpectatorPlacement(m, v[12]);
  return 0;
}

int GetSpectatorPO(lua_State* L) {
  ScriptArgs a(L, "GetSpectatorPO");
  if (!a.Exactly(0)) return 0;
  _mat4 m;
  float angle;
  GetSpectatorPlacement(m, angle);
  // Same element order as SetSpectatorPO, so the thirteen floats read back can be passed straight
  // to it.
  static const int kElements[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
  float values[13];
  for (int i = 0; i < 12; ++i) values[i] = m.m[kElements[i]];
  values[12] = angle;
  // The floats go out by address through the shared scratch buffer; the next call that writes it,
  // such as GetEditAxisCos, replaces them, so a script must read them first.
  std::memcpy(scratch_buffer, values, sizeof values);
  return PushAddress(L, scratch_buffer);
}

int Wave(lua_State* L) {
  ScriptArgs a(L, "Wave");
  const int n = a.Count();
  // Any other argument count answers 0 rather than nothing, so an expression using the result
  // still gets a number.
  if (n != 5 && n != 6) return PushNumber(L, 0.0);
  double v[6] = {};
  // Arguments that are not numbers read as 0, since no success flag is asked for.
  for (int i = 0; i < n; ++i) v[i] = lua_tonumberx(L, i + 1, nullptr);
  const int type = static_cast<int>(v[0]);
  // With five arguments the wave is sampled at the frame clock's time; with six, argument 2 gives
  // the time and the rest shift up by one.
  if (n == 5)
    return PushNumber(L, WaveValue(type, frame_clock.seconds, static_cast<float>(v[1]), static_cast<float>(v[2]),
                                   v[3], v[4]));
  return PushNumber(L, WaveValue(type, v[1], static_cast<float>(v[2]), static_cast<float>(v[3]), v[4], v[5]));
}

int DebugPrint(lua_State* L) {
  ScriptArgs a(L, "DebugPrint");
  if (!a.Exactly(1)) return 0;
  if (!lua_isstring(L, 1)) return 0;
  // Logged as data, never used as a format.
  engine_log("%s", lua_tolstring(L, 1, nullptr));
  return 0;
}

int ReloadRegisteredShaders(lua_State* L) {
  ScriptArgs a(L, "ReloadRegisteredShaders");
  if (a.Count() == 1) {
    const char* defines;
    // A non-text argument stops the reload; with no argument or more than one, all programs are
    // rebuilt with empty defines.
    if (!a.Text(1, defines)) return 0;
    _string copy(defines);
    BuildAllGlslPrograms(copy.text);
    return 0;
  }
  BuildAllGlslPrograms("");
  return 0;
}

int LoadSky(lua_State* L) {
  ScriptArgs a(L, "LoadSky");
  if (!a.Exactly(5)) return 0;
  int32_t slot;
  const char *geometry, *mapping, *texture;
  float value;
  // The table has 128 slots; anything else is refused before a sky is taken away.
  if (!a.Index(1, 0, kSkySlotCount - 1, slot) || !a.Text(2, geometry) || !a.Text(3, mapping) ||
      !a.Text(4, texture) || !a.Float(5, value))
    return 0;
  // Reached only once all five arguments have checked out.
  BuildSky(slot, geometry, mapping, texture, value);
  return 0;
}

int DeleteSky(lua_State* L) {
  ScriptArgs a(L, "DeleteSky");
  if (!a.Exactly(1)) return 0;
  int32_t slot;
  if (!a.Index(1, 0, kSkySlotCount - 1, slot)) return 0;
  DeleteSkySlot(slot);
  return 0;
}

int PrintClassStatistic(lua_State* L) {
  ScriptArgs a(L, "PrintClassStatistic");
  if (!a.Exactly(0)) return 0;
  WriteClassStatistics();
  return 0;
}

int SetEditAxis(lua_State* L) {
  ScriptArgs a(L, "SetEditAxis");
  if (!a.Exactly(2)) return 0;
  int32_t axis;
  // The axis index must be 0, 1 or 2 and is checked before the object is read.
  if (!a.Index(2, 0, 2, axis)) return 0;
  _class* object = a.Object(1);
  if (object->type == CT_LIGHTPROBE || object->type == CT_ENVPROBE) {
    // Probes have no orientation: the world axis.
    edit_axis.object_id = object->id;
    edit_axis.axis = {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
    return 0;
  }
  _node2* node = AsNode(object);
  if (!node) return 0;
  // The object is kept by id, so a deleted object simply ends the edit.
  edit_axis.object_id = node->id;
  // Axis k is column k of the global matrix, elements 4k to 4k+2; for axis 1 that is m[4], m[5],
  // m[6], the node's own direction including any scale.
  edit_axis.axis = {node->global.m[axis * 4], node->global.m[axis * 4 + 1], node->global.m[axis * 4 + 2]};
  return 0;
}

int GetEditAxisCos(lua_State* L) {
  ScriptArgs a(L, "GetEditAxisCos");
  if (!a.Exactly(2)) return 0;
  float x, y;
  if (!a.Float(1, x) || !a.Float(2, y)) return 0;
  float result = 0.0f;
  _vec3 origin;
  // When the edit-axis object is gone the answer stays 0.
  if (EditAxisOrigin(origin)) {
    _vec3 tip;
    AddVec3(tip, origin, edit_axis.axis);
    _vec4 p0, p1;
    // Origin and tip are projected to clip space and divided by w; the screen direction of the
    // axis is normalised and dotted with (x, y). Example: dx = 3, dy = 4 give length 5 and
    // direction (0.6, 0.8); with x = 1, y = 0 the result is 0.6.
    TransformPoint4(origin, p0, main_camera.view_projection);
    TransformPoint4(tip, p1, main_camera.view_projection);
    // A zero w or a zero-length projection leaves the result at 0, so no division by zero happens.
    if (p0.w != 0.0f && p1.w != 0.0f) {
      const float dx = p1.x / p1.w - p0.x / p0.w;
      const float dy = p1.y / p1.w - p0.y / p0.w;
      const float length = std::sqrt(dx * dx + dy * dy);
      if (length > 0.0f) result = (dx / length) * x + (dy / length) * y;
    }
    if (std::isnan(result)) result = 0.0f;
  }
  // Returned by address through the scratch buffer, like GetSpectatorPO, and overwritten by the
  // next such call.
  std::memcpy(scratch_buffer, &result, sizeof result);
  return PushAddress(L, scratch_buffer);
}

int MoveAlongEditAxis(lua_State* L) {
  ScriptArgs a(L, "MoveAlongEditAxis");
  if (!a.Exactly(2)) return 0;
  float amount;
  if (!a.Float(2, amount)) return 0;
  _class* object = a.Object(1);
  if (object->type == CT_LIGHTPROBE || object->type == CT_ENVPROBE) {
    _probe* probe = static_cast<_probe*>(object);
    _vec3 p = probe->Position();
    MulAddVec3(p, p, edit_axis.axis, amount);
    if (object->type == CT_LIGHTPROBE) {
      room_graph.SetLightprobePosition(static_cast<_lightprobe*>(probe), p.x, p.y, p.z);
      room_graph.ActivateLightprobe(static_cast<_lightprobe*>(probe));
    } else {
      room_graph.SetEnvprobePosition(static_cast<_envprobe*>(probe), p.x, p.y, p.z);
      room_graph.ActivateEnvprobe(static_cast<_envprobe*>(probe));
    }
    return 0;
  }
  _node2* node = AsNode(object);
  if (!node) return 0;
  _vec3 p = NodeGlobalPosition(node);
  // Only root actors get the distance scaling; child nodes and other objects move by the raw
  // amount.
  if (node->type == CT_ACTOR && node->root == node) {
    // Actors move faster the farther they are from the camera.
    const _mat4& camera = main_camera.placement;
    float distance;
    DistanceVec3(distance, p, {camera.m[12], camera.m[13], camera.m[14]});
    // Example: 200 units from the camera, an amount of 1 becomes 0.01 × 200 = 2 units.
    amount *= 0.01f * distance;
  }
  MulAddVec3(p, p, edit_axis.axis, amount);
  MoveNodeTo(node, p);
  return 0;
}

int SnapToGrid(lua_State* L) {
  ScriptArgs a(L, "SnapToGrid");
  if (!a.Exactly(1)) return 0;
  _node2* node = AsNode(a.Object(1));
  if (!node) return 0;
  _vec3 p = NodeGlobalPosition(node);
  // Snapping works on the global position and MoveNodeTo carries it back through the parent, so
  // parented nodes snap in world space.
  SnapToGridStep(p, global_parameters.f[32], global_parameters.f[33]);
  MoveNodeTo(node, p);
  return 0;
}

}  // namespace script
