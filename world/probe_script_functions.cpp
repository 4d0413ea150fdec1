// Script functions over light and environment probes.
#include "world/probe_script_functions.h"

#include "core/load_budget.h"
#include "core/log.h"
#include "core/script_api.h"
#include "world/room_graph.h"

namespace {

// Argument at the given position, read as a light probe; every caller returns no values when it
// gets null.
_lightprobe* LightprobeArgument(const ScriptArgs& a, int position) {
  return a.As<_lightprobe>(position, CT_LIGHTPROBE, "CT_LIGHTPROBE");
}

_envprobe* EnvprobeArgument(const ScriptArgs& a, int position) {
  return a.As<_envprobe>(position, CT_ENVPROBE, "CT_ENVPROBE");
}

// Reads three floats at first, first + 1 and first + 2, stopping at the first one that fails.
bool ReadPoint(const ScriptArgs& a, int first, _vec3& p) {
  return a.Float(first, p.x) && a.Float(first + 1, p.y) && a.Float(first + 2, p.z);
}

}  // namespace

namespace script {

int UpdateLightprobes(lua_State* L) {
  ScriptArgs a(L, "UpdateLightprobes");
  // Takes no arguments and returns no values, as do the other functions here that return 0.
  if (!a.Exactly(0)) return 0;
  room_graph.UpdateLightprobes();
  return 0;
}

int UpdateEnvprobes(lua_State* L) {
  ScriptArgs a(L, "UpdateEnvprobes");
  if (!a.Exactly(0)) return 0;
  room_graph.UpdateEnvprobes();
  return 0;
}

int CreateLightprobe(lua_State* L) {
  ScriptArgs a(L, "CreateLightprobe");
  if (!a.Exactly(0)) return 0;
  // Returns one value: the new probe's id.
  return PushId(L, room_graph.CreateLightprobe()->id);
}

int SetLightprobePosition(lua_State* L) {
  ScriptArgs a(L, "SetLightprobePosition");
  if (!a.Exactly(4)) return 0;
  _lightprobe* probe = LightprobeArgument(a, 1);
  _vec3 p;
  if (!probe || !ReadPoint(a, 2, p)) return 0;
  room_graph.SetLightprobePosition(probe, p.x, p.y, p.z);
  return 0;
}

int SetLightprobeColor(lua_State* L) {
  ScriptArgs a(L, "SetLightprobeColor");
  if (!a.Exactly(5)) return 0;
  _lightprobe* probe = LightprobeArgument(a, 1);
  int32_t face;
  _vec3 c;
  // The face is read with bounds 0 and 5, and the colour follows at positions 3 to 5.
  if (!probe || !a.Index(2, 0, 5, face) || !ReadPoint(a, 3, c)) return 0;
  room_graph.SetLightprobeColor(probe, face, c.x, c.y, c.z);
  return 0;
}

int ActivateLightprobe(lua_State* L) {
  ScriptArgs a(L, "ActivateLightprobe");
  if (!a.Exactly(1)) return 0;
  if (_lightprobe* probe = LightprobeArgument(a, 1)) room_graph.ActivateLightprobe(probe);
  return 0;
}

int DeleteLightprobe(lua_State* L) {
  ScriptArgs a(L, "DeleteLightprobe");
  if (!a.Exactly(1)) return 0;
  if (_lightprobe* probe = LightprobeArgument(a, 1)) room_graph.DeleteLightprobe(probe);
  return 0;
}

int DeleteLightprobes(lua_State* L) {
  ScriptArgs a(L, "DeleteLightprobes");
  if (!a.Exactly(0)) return 0;
  room_graph.DeleteLightprobes();
  return 0;
}

int RecreateLightprobes(lua_State* L) {
  ScriptArgs a(L, "RecreateLightprobes");
  if (!a.Exactly(1)) return 0;
  int32_t flag;
  if (!a.Integer(1, flag)) return 0;
  // The rebuild runs inside a load scope named after the function.
  const _load_scope scope("RecreateLightprobes");
  // A nonzero flag builds the probes from rooms; zero builds them from the navmesh.
  if (flag)
    room_graph.RecreateLightprobesFromRooms(true);
  else
    room_graph.RecreateLightprobesFromNavmesh(true, 2.2f);
  return 0;
}

int CreateEnvprobe(lua_State* L) {
  ScriptArgs a(L, "CreateEnvprobe");
  if (!a.Exactly(1)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  // An empty name is reported as an invalid argument, and no probe is made.
  if (!name[0]) {
    a.InvalidArgument(1);
    return 0;
  }
  _envprobe* probe = room_graph.CreateEnvprobe(name);
  if (!probe) {
    // Another object keeps the name: the id 0 of no object.
    engine_log("!warning: 'CreateEnvprobe' : name %s is taken.\n", name);
    return PushId(L, 0);
  }
  return PushId(L, probe->id);
}

int SetEnvprobePosition(lua_State* L) {
  ScriptArgs a(L, "SetEnvprobePosition");
  if (!a.Exactly(4)) return 0;
  _envprobe* probe = EnvprobeArgument(a, 1);
  _vec3 p;
  if (!probe || !ReadPoint(a, 2, p)) return 0;
  room_graph.SetEnvprobePosition(probe, p.x, p.y, p.z);
  return 0;
}

int SetEnvprobeSpecular(lua_State* L) {
  ScriptArgs a(L, "SetEnvprobeSpecular");
  if (!a.Exactly(7)) return 0;
  _envprobe* probe = EnvprobeArgument(a, 1);
  _vec3 c, d;
  // Two points are read, at positions 2 to 4 and 5 to 7.
  if (!probe || !ReadPoint(a, 2, c) || !ReadPoint(a, 5, d)) return 0;
  room_graph.SetEnvprobeSpecular(probe, c, d);
  return 0;
}

int ActivateEnvprobe(lua_State* L) {
  ScriptArgs a(L, "ActivateEnvprobe");
  if (!a.Exactly(1)) return 0;
  if (_envprobe* probe = EnvprobeArgument(a, 1)) room_graph.ActivateEnvprobe(probe);
  return 0;
}

int DeleteEnvprobe(lua_State* L) {
  ScriptArgs a(L, "DeleteEnvprobe");
  if (!a.Exactly(1)) return 0;
  if (_envprobe* probe = EnvprobeArgument(a, 1)) room_graph.DeleteEnvprobe(probe);
  return 0;
}

int DeleteEnvprobes(lua_State* L) {
  ScriptArgs a(L, "DeleteEnvprobes");
  if (!a.Exactly(0)) return 0;
  room_graph.DeleteEnvprobes();
  return 0;
}

int LoadEnvprobeImage(lua_State* L) {
  ScriptArgs a(L, "LoadEnvprobeImage");
  if (!a.Exactly(1)) return 0;
  // The probe loads its environment maps.
  if (_envprobe* probe = EnvprobeArgument(a, 1)) probe->LoadEnvmaps();
  return 0;
}

}  // namespace script
