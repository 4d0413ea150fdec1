// A scene a script builds (untimed): saved with SaveAll, its save loaded back, and simulated
// for a few frames. The input is the building script.
#include <string>

#include "growth.h"
#include "support/engine.h"

namespace growth {
namespace {

// kinds: rooms, nodes, lights, meshes, actors (clones), inventory items, script variables.
std::string MakeScene(const _counts& m) {
  // Meshes come after lights in the kinds, and the rest follows them.
  const _counts n = {m[0], m[1], m[2], m[4], m[5], m[6]};
  const uint32_t rooms = std::max(n[0], 1u), actors = n[3];
  std::string out = "DisableAutoRoomUpdate()\n";
  for (uint32_t r = 0; r < rooms; ++r)
    out += "r = CreateRoom('gr" + std::to_string(r) + "') SetRoomPosition(r, " + std::to_string(r * 3) + ", 0, 0)\n";
  for (uint32_t i = 0; i < n[1]; ++i)
    out += "SetNodePosition(AddNode('gn" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "')), 0.5, 0.25, " + std::to_string(i % 7) + ")\n";
  for (uint32_t i = 0; i < n[2]; ++i)
    out += "SetLightf(AddLight('gl" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "')), 0, 0.5, 0.25, 1)\n";
  for (uint32_t i = 0; i < m[3]; ++i)
    out += "SetNodePosition(AddMesh('gm" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "'), SearchClass('data://objs/gomba1/gomba1.obj#0')), " + std::to_string(i % 5) + ", 0, 0)\n";
  out += "EnableAutoRoomUpdate()\n";
  for (uint32_t i = 0; i < actors; ++i)
    out += "a = CloneActor(SearchClass('gt'), 'ga" + std::to_string(i) + "', " + std::to_string(i % 50) + ", " +
           std::to_string(i / 50) + ", 0)\n";
  for (uint32_t i = 0; i + 1 < actors; ++i)
    out += "SetActorTargetNode(SearchClass('ga" + std::to_string(i) + "'), SearchClass('ga" + std::to_string(i + 1) +
           "'))\n";
  for (uint32_t i = 0; i < n[4] && actors; ++i)
    out += "AddActorToActorInventory(SearchClass('ga" + std::to_string(i % actors) +
           "'), CloneActor(SearchClass('gs'), 'gi" + std::to_string(i) + "', " + std::to_string(i % 50) + ", " +
           std::to_string(i / 50) + ", 3))\n";
  if (n[5]) {
    std::string globals;
    for (uint32_t i = 0; i < n[5]; ++i) globals += "v" + std::to_string(i) + " = 0\n";
    WriteData("scripts/growth_vars.lua", globals + "function init() end\nfunction active() return 1 end\n");
    out += "s = CreateScript('growth_vars.lua') ActivateScript(s)\n";
    for (uint32_t i = 0; i < n[5]; ++i)
      out += "SetScriptVariable(s, 'v" + std::to_string(i) + "', '" + std::to_string(i) + ".25')\n";
  }
  // What Clear() deletes.
  out += "growth_rooms = " + std::to_string(rooms) + " growth_actors = " + std::to_string(actors) +
         " growth_items = " + std::to_string(actors ? n[4] : 0) + "\n";
  return out;
}

void Clear() {
  // Items first: an owner that goes drops what it carries, all at its place.
  Lua("for i = 0, growth_rooms - 1 do DeleteRoom(SearchClass('gr' .. i)) end"
      " for i = 0, growth_items - 1 do DeleteActor(SearchClass('gi' .. i)) end");
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.02f);
  Lua("for i = 0, growth_actors - 1 do DeleteActor(SearchClass('ga' .. i)) end");
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.02f);
}

void Templates() {
  static bool made = false;
  if (made) return;
  made = true;
  Lua("CreateActor('humanoid', 'gt') CreateActor('object', 'gs') ImportMesh('data://objs/gomba1/gomba1.obj', '')");
}

// The scene of the input, built (untimed) from a script under the data root.
void Build(const std::string& input) {
  Templates();
  const std::string scene = FreshName("scene", ".lua");
  Lua("RunScriptFromFile('" + WriteData(scene, input) + "')");
  RemoveData(scene);
}

const char* const kSave = "growth/save.lua";

void AddCases() {
  const std::vector<std::string> kinds = {"rooms", "nodes", "lights", "meshes", "actors", "items", "variables"};
  const _counts base = {50, 400, 200, 100, 100, 100, 200};
  _case save{"scene/SaveAll", kinds, base, MakeScene,
             [](const std::string&) { Lua(std::string("SaveAll('growth', 'data://") + kSave + "')"); }, true};
  save.prepare = Build;
  save.finish = [](const std::string&) {
    Clear();
    RemoveData(kSave);
  };
  Register(save);
  // The save a scene made, loaded back.
  _case load{"scene/save-load", kinds, base, MakeScene,
             [](const std::string&) { Lua(std::string("RunScriptFromFile('data://") + kSave + "')"); }, true};
  load.prepare = [](const std::string& input) {
    Build(input);
    Lua(std::string("SaveAll('growth', 'data://") + kSave + "')");
    Clear();
  };
  load.finish = [](const std::string&) {
    Clear();
    RemoveData(kSave);
  };
  Register(load);
  _case frames{"scene/frames", kinds, {20, 100, 50, 50, 50, 50, 50}, MakeScene,
               [](const std::string&) {
                 for (int frame = 0; frame < 10; ++frame) {
                   tamber_test::Engine().Simulate(1.0f / 60);
                   tamber_test::Engine().Render();
                 }
               },
               true};
  frames.prepare = Build;
  frames.finish = [](const std::string&) { Clear(); };
  Register(frames);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
