// Save games. The script is written under a temporary name and renamed over the target only
// when every section went out, so a failed save never leaves a broken script behind.
#include "engine/save_game.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <lua5.2/lua.h>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "engine/screenshot.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "gameplay/bsp_entities_spawn.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/sky.h"
#include "world/bsp_level.h"
#include "world/probes.h"
#include "world/room_graph.h"

namespace {

constexpr const char* kFont = "\"arial12.fnt\"";

// The load stops at the first call of a function this engine lacks, so such a line waits until
// the engine has the function.
void UpdateLine(_stream& out, const char* function) {
  if (!global_script || !global_script->lua) return;
  lua_getglobal(global_script->lua, function);
  const bool known = lua_isfunction(global_script->lua, -1);
  lua_pop(global_script->lua, 1);
  if (known) out.Printf("%s()\n", function);
}

void CollectScriptMadeMaterials(const _node2* top, std::map<std::string, _gmaterial2*>& materials) {
  // Owned children come back with their owner, not from the save's lines.
  for (_node2* node = const_cast<_node2*>(top); node; node = _node2::WalkNextKept(node, top)) {
    const _mesh* mesh = AsMesh(node);
    if (!mesh) continue;
    _gmaterial2* material = mesh->material;
    if (material && material->made_by_script && (!mesh->descriptor || material != mesh->descriptor->material))
      materials[material->name.text] = material;
  }
}

// Materials the rooms' meshes set that neither the imports nor start-up make again, by name.
void WriteScriptMadeMaterials(_stream& out) {
  std::map<std::string, _gmaterial2*> materials;
  for (const _room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room))
    for (const _node2* c = room->children.First(); c; c = room->children.Next(c))
      if (!room->OwnsChild(c)) CollectScriptMadeMaterials(c, materials);
  for (auto& [name, material] : materials) material->WriteScript(&out);
}

// The level comes back from its file: its path and scale, the scale in the fewest digits that
// read back as the same float.
void WriteLevelLine(_stream& out) {
  const _bsp_level* level = room_graph.bsp_level;
  if (!level) return;
  _string path;
  EscapeLuaString(path, level->path.text ? level->path.text : "");
  char scale[32];
  FormatFloatExactly(scale, sizeof scale, level->scale);
  out.Printf("LoadBSP( \"%s\", %s)\n", path.text, scale);
}

// Scripts made by CreateScript (those without an actor) come back from their files before
// their variables are set; actors bring their own scripts.
void WriteScriptCreations(_stream& out) {
  static constexpr char kScriptFolder[] = "data://scripts/";
  std::map<std::string, const _script*> made;
  for (const _script* s = all_scripts.First(); s; s = all_scripts.Next(s))
    if (!s->actor && std::strncmp(s->path.text, kScriptFolder, std::strlen(kScriptFolder)) == 0)
      made[s->name.text] = s;
  for (const auto& [name, script] : made) {
    _string file;
    EscapeLuaString(file, script->path.text + std::strlen(kScriptFolder));
    out.Printf("CreateScript( \"%s\")\n", file.text);
  }
}

void Message(_stream& out, const char* text) {
  out.Printf("ShowMessage( %s, \"%s\", 1, 0, 0, 2, 1)\n", kFont, text);
}

void Progress(_stream& out, float progress, const char* picture) {
  out.Printf("RenderProgressBar( %f, \"%s\")\n", progress, picture);
}

// Every section reopens the script for appending; a section counts as written when its
// stream opened and reported no error at the end.
class Section {
public:
  explicit Section(const char* path, bool& ok) : out(path, IO_APPEND), ok_(ok) {
    if (!out.is_open) ok_ = false;
  }
  ~Section() {
    if (out.is_open && (out.Flush() != 0 || out.Error() != 0)) ok_ = false;
  }
  _stream out;

private:
  bool& ok_;
};

// The facade keeps no state of its own, so the frame can be drawn through any instance
// pointer; script functions have none at hand.
void DrawFrame() {
  alignas(tamberSDK) static unsigned char facade_storage[sizeof(tamberSDK)];
  reinterpret_cast<tamberSDK*>(facade_storage)->Render();
}

}  // namespace

bool SaveGame(const char* comment, const char* path) {
  _string script_path;
  if (path && *path)
    script_path = path;
  else
    FindNumberedFileName(script_path, "data://save_%04u.lua", false);
  if (script_path.Empty()) {
    engine_log("!error: every save game name is taken.\n");
    return false;
  }
  _string picture(script_path);
  ReplaceExtension(picture, "png");

  // The back buffer is undefined after the host's swap: draw the frame before reading it.
  DrawFrame();
  SaveFramebufferPng(picture.text, 4);
  return WriteSaveScript(comment, script_path.text, picture.text);
}

bool WriteSaveScript(const char* comment, const char* path, const char* picture_path) {
  _string script_path(path);
  _string escaped_picture;
  EscapeLuaString(escaped_picture, picture_path);
  _string temporary(script_path);
  temporary.Append(".part");

  bool ok = true;
  _string resolved_temporary;
  {
    _stream out(temporary.text, IO_WRITE);
    if (!out.is_open) {
      engine_log("!error: SaveAll could not write '%s'.\n", script_path.text);
      return false;
    }
    resolved_temporary = out.full_path;
    // A comment is one Lua comment line per text line; Lua also ends a line at a carriage
    // return, so one must not let the rest of the comment run as code. A line that begins
    // with '[' gets a space first: "--[[" would open a long comment over the lines below.
    const char* c = comment ? comment : "";
    for (bool line_start = true; line_start || *c; ++c) {
      if (line_start) out.Printf(*c == '[' ? "-- " : "--");
      line_start = false;
      if (!*c) break;
      if (*c == '\r' && c[1] == '\n') ++c;
      if (*c == '\n' || *c == '\r') {
        out.Printf("\n");
        line_start = true;
      } else {
        out.Write(c, 1, 1);
      }
    }
    out.Printf("\n");
    Progress(out, 0.0f, escaped_picture.text);
    if (out.Flush() != 0 || out.Error() != 0) ok = false;
  }
  {
    Section s(temporary.text, ok);
    Message(s.out, "loading skies");
    Progress(s.out, 0.1f, escaped_picture.text);
  }
  if (!WriteSkies(temporary.text, true)) ok = false;
  {
    Section s(temporary.text, ok);
    Message(s.out, "loading rooms");
    Progress(s.out, 0.2f, escaped_picture.text);
    WriteLevelLine(s.out);
    s.out.Printf("DisableAutoRoomUpdate()\n");
    room_graph.WriteMeshImports(&s.out);
    WriteScriptMadeMaterials(s.out);
  }
  SaveClassesOfType(temporary.text, CT_ROOM, true);
  {
    Section s(temporary.text, ok);
    s.out.Printf("EnableAutoRoomUpdate()\n");
    Progress(s.out, 0.3f, escaped_picture.text);
    // Connections get automatic names, so their ids change from load to load: the list order,
    // which a load reproduces, keeps saves of a loaded save identical.
    for (_room_graph_edge* c = room_graph.connections.First(); c; c = room_graph.connections.Next(c))
      c->WriteScript(&s.out);
  }
  // Light probes are named automatically as well: list order, as for the connections.
  {
    Section s(temporary.text, ok);
    Message(s.out, "loading lightprobes");
    Progress(s.out, 0.35f, escaped_picture.text);
    for (_lightprobe* p = room_graph.lightprobes.First(); p; p = room_graph.lightprobes.Next(p)) p->WriteScript(&s.out);
  }
  {
    Section s(temporary.text, ok);
    Message(s.out, "loading envprobes");
    Progress(s.out, 0.4f, escaped_picture.text);
    for (_envprobe* p = room_graph.envprobes.First(); p; p = room_graph.envprobes.Next(p)) p->WriteScript(&s.out);
  }
  {
    Section s(temporary.text, ok);
    Message(s.out, "update navmesh");
    Progress(s.out, 0.5f, escaped_picture.text);
    UpdateLine(s.out, "UpdateNavigationMesh");
    Message(s.out, "update lightprobes");
    Progress(s.out, 0.6f, escaped_picture.text);
    UpdateLine(s.out, "UpdateLightprobes");
    Message(s.out, "update envprobes");
    Progress(s.out, 0.7f, escaped_picture.text);
    UpdateLine(s.out, "UpdateEnvprobes");
    Message(s.out, "loading prefabs");
    Progress(s.out, 0.8f, escaped_picture.text);
    Message(s.out, "loading actors");
    Progress(s.out, 0.9f, escaped_picture.text);
  }
  // Both the actors and the scripts ask which actors others target.
  _actor_target_census census;
  {
    Section s(temporary.text, ok);
    WriteAllActorsScript(&s.out);
    // After every clone: a level's actor may carry one.
    WriteLevelActorsScript(&s.out);
  }
  {
    Section s(temporary.text, ok);
    Message(s.out, "set up scripts");
    Progress(s.out, 0.95f, escaped_picture.text);
    WriteScriptCreations(s.out);
    SaveAllScripts(&s.out);
  }
  {
    Section s(temporary.text, ok);
    const float* f = global_parameters.f;
    Message(s.out, "ready");
    s.out.Printf("RenderProgressBar( %f)\n", 1.0f);
    s.out.Printf("SetUserControlledActor( \"%s\")\n", "en");
    s.out.Printf("SetActorInFocus( \"%s\")\n", "en");
    s.out.Printf("SetGlobalParameterf( 20, %f, %f, %f)\n", f[20], f[21], f[22]);
    s.out.Printf("SetGlobalParameterf( 28, %f, %f)\n", f[28], f[29]);
  }

  // The final name resolves where the temporary one did.
  _string resolved(resolved_temporary);
  resolved.Truncate(size_t(resolved.length) - std::strlen(".part"));
  if (!ok || std::rename(resolved_temporary.text, resolved.text) != 0) {
    engine_log("!error: SaveAll could not write '%s'.\n", script_path.text);
    std::remove(resolved_temporary.text);
    return false;
  }
  return true;
}

namespace script {

int SaveAll(lua_State* L) {
  ScriptArgs a(L, "SaveAll");
  if (!a.Exactly(2)) return 0;
  const char *comment = nullptr, *path = nullptr;
  if (!a.Text(1, comment) || !a.Text(2, path)) return 0;
  if (*path) {
    // The picture would be written over the script.
    _string picture(path);
    ReplaceExtension(picture, "png");
    if (picture.Equals(path)) {
      a.InvalidArgument(2);
      return 0;
    }
  }
  SaveGame(comment, path);
  return 0;
}

int GetLastSavedScriptName(lua_State* L) {
  ScriptArgs a(L, "GetLastSavedScriptName");
  if (!a.Exactly(0)) return 0;
  _string name;
  FindNumberedFileName(name, "data://save_%04u.lua", true);
  const char* text = name.text ? name.text : "";
  const size_t length = std::min(std::strlen(text), kScratchBufferSize - 1);
  std::memcpy(scratch_buffer, text, length);
  scratch_buffer[length] = 0;
  return PushAddress(L, scratch_buffer);
}

int SaveActorClone(lua_State* L) {
  ScriptArgs a(L, "SaveActorClone");
  if (!a.Exactly(9)) return 0;
  const char *folder = nullptr, *source_name = nullptr, *new_name = nullptr;
  if (!a.Text(1, folder) || !a.Text(2, source_name) || !a.Text(3, new_name)) return 0;
  float v[6];
  for (int i = 0; i < 6; ++i)
    if (!a.Float(4 + i, v[i])) return 0;
  _class* found = FindClassByName(source_name);
  if (found->type != CT_ACTOR) {
    a.InvalidArgument(2);
    return 0;
  }
  _actor3* actor = static_cast<_actor3*>(found);
  _string path(*folder ? folder : "data://saved/");
  path.Append("actors.lua");
  _mat4 placement;
  EulerToMatrix(v[3], v[4], v[5], placement);
  placement.m[12] = v[0];
  placement.m[13] = v[1];
  placement.m[14] = v[2];
  _stream out(path.text, IO_APPEND);
  if (!out.is_open) return 0;
  const char* class_name = actor->class_name.Empty() ? actor->name.text : actor->class_name.text;
  WriteActorCloneScript(new_name, class_name, placement, &out, actor);
  return 0;
}

}  // namespace script
