// Script functions of the camera paths: create and delete a path, add nodes, place the main
// camera on it.
#include "core/class_registry.h"
#include "core/log.h"
#include "core/script_api.h"
#include "engine/engine_script_functions.h"
#include "scene/animation_path.h"
#include "scene/camera.h"

namespace script {

int CreateAnimationPath(lua_State* L) {
  ScriptArgs a(L, "CreateAnimationPath");
  if (!a.Exactly(1)) return 0;
  const char* name = nullptr;
  if (!a.Text(1, name)) return 0;
  if (!*name) {
    a.InvalidArgument(1);
    return 0;
  }
  // A path under a taken name would take over the other object's registry entry.
  if (!IsInvalid(FindClassByName(name))) {
    engine_log("!warning: CreateAnimationPath: the name %s is taken, no path created.\n", name);
    return PushId(L, 0);
  }
  auto* path = new _animation_path(name);
  return PushId(L, path->id);
}

int DeleteAnimationPath(lua_State* L) {
  ScriptArgs a(L, "DeleteAnimationPath");
  if (!a.Exactly(1)) return 0;
  auto* path = a.As<_animation_path>(1, CT_ANIMATION_PATH, "CT_ANIMATION_PATH");
  delete path;
  return 0;
}

int AddNodeToAnimationPath(lua_State* L) {
  ScriptArgs a(L, "AddNodeToAnimationPath");
  if (!a.Exactly(2)) return 0;
  auto* path = a.As<_animation_path>(1, CT_ANIMATION_PATH, "CT_ANIMATION_PATH");
  if (!path) return 0;
  _class* node = a.Node(2);
  if (!node) return 0;
  path->AddNode(node->id);
  return 0;
}

int BindAnimationPathToCamera(lua_State* L) {
  ScriptArgs a(L, "BindAnimationPathToCamera");
  if (!a.Exactly(2)) return 0;
  auto* path = a.As<_animation_path>(1, CT_ANIMATION_PATH, "CT_ANIMATION_PATH");
  if (!path) return 0;
  float t = 0.0f;
  if (!a.Float(2, t)) return 0;
  _mat4 placement = main_camera.placement;
  if (path->Evaluate(placement, t)) main_camera.SetMatrix(placement);
  return 0;
}

}  // namespace script
