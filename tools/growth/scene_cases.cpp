// A scene a script builds (untimed): saved with SaveAll, its save loaded back, and simulated
// for a few frames. The input is the building script.
#include <cstdio>
#include <string>

#include "growth.h"
#include "support/engine.h"

namespace growth {
namespace {

// kinds: rooms, nodes, lights, meshes, actors (clones), inventory items, script variables.
std::string MakeScene(const _counts& m) {
  // Meshes come after lights in the kinds, and the rest follows them.
  const _counts n = {m[0], m[1], m[2], m[4], m[5], m[6]};
  // At least one room, so every `i % rooms` below has a nonzero divisor and nodes, lights and
  // meshes always have a room to go to. Actors come from n[3], which is the fifth kind because
  // meshes were left out of n.
  const uint32_t rooms = std::max(n[0], 1u), actors = n[3];
  // Room updates stay off while rooms, nodes, lights and meshes are added, and they are turned on
  // again before the first actor is cloned.
  std::string out = "DisableAutoRoomUpdate()\n";
  // Room r sits at x = 3r, so 50 rooms span x 0 to 147. Every line reuses the Lua global r for the
  // room it just made.
  for (uint32_t r = 0; r < rooms; ++r)
    out += "r = CreateRoom('gr" + std::to_string(r) + "') SetRoomPosition(r, " + std::to_string(r * 3) + ", 0, 0)\n";
  // Nodes go round the rooms. With 3 rooms, node 7 lands in gr1 at z 0, since 7 % 3 = 1 and 7 % 7
  // = 0.
  for (uint32_t i = 0; i < n[1]; ++i)
    out += "SetNodePosition(AddNode('gn" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "')), 0.5, 0.25, " + std::to_string(i % 7) + ")\n";
  for (uint32_t i = 0; i < n[2]; ++i)
    out += "SetLightf(AddLight('gl" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "')), 0, 0.5, 0.25, 1)\n";
  // Meshes are read from m[3] directly, the one count n does not hold. Their mesh is the one
  // Templates imports.
  for (uint32_t i = 0; i < m[3]; ++i)
    out += "SetNodePosition(AddMesh('gm" + std::to_string(i) + "', SearchClass('gr" + std::to_string(i % rooms) +
           "'), SearchClass('data://objs/gomba1/gomba1.obj#0')), " + std::to_string(i % 5) + ", 0, 0)\n";
  out += "EnableAutoRoomUpdate()\n";
  // Actors are clones of the 'gt' template, laid out 50 to a row: actor 123 stands at (23, 2, 0).
  for (uint32_t i = 0; i < actors; ++i)
    out += "a = CloneActor(SearchClass('gt'), 'ga" + std::to_string(i) + "', " + std::to_string(i % 50) + ", " +
           std::to_string(i / 50) + ", 0)\n";
  // Each actor targets the next one. The test i + 1 < actors keeps the unsigned sum from wrapping,
  // so zero or one actor gives no targets at all.
  for (uint32_t i = 0; i + 1 < actors; ++i)
    out += "SetActorTargetNode(SearchClass('ga" + std::to_string(i) + "'), SearchClass('ga" + std::to_string(i + 1) +
           "'))\n";
  // Items need an owner, so none are made without actors. Item i goes to actor i % actors: with
  // 100 actors, item 105 goes to ga5. The items are clones of 'gs' at height 3.
  for (uint32_t i = 0; i < n[4] && actors; ++i)
    out += "AddActorToActorInventory(SearchClass('ga" + std::to_string(i % actors) +
           "'), CloneActor(SearchClass('gs'), 'gi" + std::to_string(i) + "', " + std::to_string(i % 50) + ", " +
           std::to_string(i / 50) + ", 3))\n";
  // The variables are declared as globals of a script file written under the data root. Each is
  // then set to a string such as '3.25' for v3.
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

// Clear reads the Lua globals growth_rooms, growth_actors and growth_items that MakeScene's script
// sets, so it is only sound after such a scene was built.
void Clear() {
  // Items first: an owner that goes drops what it carries, all at its place.
  Lua("for i = 0, growth_rooms - 1 do DeleteRoom(SearchClass('gr' .. i)) end"
      " for i = 0, growth_items - 1 do DeleteActor(SearchClass('gi' .. i)) end");
  // Three 0.02 s frames run after each deletion pass: once before the actors are deleted, and once
  // more before the next run.
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.02f);
  Lua("for i = 0, growth_actors - 1 do DeleteActor(SearchClass('ga' .. i)) end");
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.02f);
}

void Templates() {
  // Templates are made once per process. The static flag keeps later builds from creating 'gt',
  // 'gs' and the imported mesh a second time; the scene scripts clone or search all of these by
  // name.
  static bool made = false;
  if (made) return;
  made = true;
  Lua("CreateActor('humanoid', 'gt') CreateActor('object', 'gs') ImportMesh('data://objs/gomba1/gomba1.obj', '')");
}

// The scene of the input, built (untimed) from a script under the data root.
void Build(const std::string& input) {
  Templates();
  // The script goes to a fresh file, is run from there and then removed, so none of it stays under
  // the data root.
  const std::string scene = FreshName("scene", ".lua");
  Lua("RunScriptFromFile('" + WriteData(scene, input) + "')");
  RemoveData(scene);
}

const char* const kSave = "growth/save.lua";

// Objects in one walled cube room around the player: each kind gathered at one spot in front of
// it or spread over the room's floor.
// Mirrors (index 3) are a case of their own: each draws the scene again.
const std::vector<std::string> kObjectKinds = {"lights", "envprobes", "lightprobes", "meshes",
                                               "props",  "actors",    "items",       "triggers"};
// One base count per entry of kObjectKinds. WithMirrors makes nine counts from these, so
// MakeObjects reads n[3] as mirrors and n[4] onward as meshes, props, actors, items and triggers.
const _counts kObjectBase = {16, 2, 8, 16, 8, 8, 8, 16};

// The counts of every kind, mirrors at 3.
_counts WithMirrors(const _counts& n, uint32_t mirrors) {
  // For example, {16, 2, 8, 16, 8, 8, 8, 16} with 2 mirrors becomes {16, 2, 8, 2, 16, 8, 8, 8,
  // 16}.
  _counts all = n;
  all.insert(all.begin() + 3, mirrors);
  return all;
}
constexpr int kHalf = 16;  // the room's half size

std::string MakeObjects(const _counts& n, bool gathered) {
  // Positions relative to the room's centre; the floor is at -kHalf.
  auto spot = [gathered](uint32_t i, float up) {
    char text[96];
    if (gathered)
      std::snprintf(text, sizeof text, "0.5, -8, %g", -kHalf + up);
    else
      // Rows from just before the player on: every row lies in its view.
      std::snprintf(text, sizeof text, "%g, %g, %g", -kHalf + 1.0 + (i % 16) * 1.9, -10.0 + (i / 16 % 14) * 1.9,
                    -kHalf + up);
    return std::string(text);
  };
  const std::string mesh = "SearchClass('data://objs/gomba1/gomba1.obj#0')";
  // A cube room of half size 16, so spread spots, whose x reaches at most 13.5 and y at most 14.7,
  // stay within its half size.
  std::string out = "gfloor = CreateEmptyCubeRoom('gfloor', " + std::to_string(kHalf) + ", 1)\n";
  for (uint32_t i = 0; i < n[0]; ++i)
    out += "SetLightf(AddLight('gol" + std::to_string(i) + "', gfloor), 0, 0.5, 0.25, 1) SetNodePosition(SearchClass('gol" +
           std::to_string(i) + "'), " + spot(i, 2) + ")\n";
  for (uint32_t i = 0; i < n[1]; ++i)
    out += "SetEnvprobePosition(CreateEnvprobe('goe" + std::to_string(i) + "'), " + spot(i, 1.5f) + ")\n";
  for (uint32_t i = 0; i < n[2]; ++i)
    out += "SetLightprobePosition(CreateLightprobe(), " + spot(i, 1.0f + 0.01f * float(i % 7)) + ")\n";
  for (uint32_t i = 0; i < n[3]; ++i)
    out += "m = AddMesh('gom" + std::to_string(i) + "', gfloor, " + mesh + ") SetNodePosition(m, " + spot(i, 1) +
           ") EnableMeshMirror(m)\n";
  for (uint32_t i = 0; i < n[4]; ++i)
    out += "SetNodePosition(AddMesh('gos" + std::to_string(i) + "', gfloor, " + mesh + "), " + spot(i, 0.5f) + ")\n";
  for (uint32_t i = 0; i < n[5]; ++i)
    out += "p = CloneActor(SearchClass('gs'), 'gop" + std::to_string(i) + "', 0, 0, 0) AddMesh('m', p, " + mesh +
           ") SetActorPosition(p, " + spot(i, 1) + ")\n";
  for (uint32_t i = 0; i < n[6]; ++i)
    out += "SetActorPosition(CloneActor(SearchClass('gt'), 'goa" + std::to_string(i) + "', 0, 0, 0), " + spot(i, 1.5f) +
           ")\n";
  for (uint32_t i = 0; i < n[7]; ++i)
    out += "AddActorToActorInventory(SearchClass('en'), CloneActor(SearchClass('gs'), 'goi" + std::to_string(i) +
           "', 0, 0, 0))\n";
  for (uint32_t i = 0; i < n[8]; ++i)
    out += "SetNodePosition(AddTriggerShape('got" + std::to_string(i) + "', gfloor, 0), " + spot(i, 1) + ")\n";
  // The player 'en' stands at (0, -12, -14.5), 1.5 above the floor, turned 90 degrees about z;
  // std::to_string prints that height as -14.500000.
  out += "SetActorPosition(SearchClass('en'), 0, -12, " + std::to_string(-kHalf + 1.5) +
         ") SetActorOrientationFromEuler(SearchClass('en'), 0, 0, 90)\n";
  // A Lua table that ClearObjects reads at its 1-based indices: props, actors, items.
  out += "growth_objects = {" + std::to_string(n[5]) + ", " + std::to_string(n[6]) + ", " + std::to_string(n[7]) + "}\n";
  return out;
}

void BuildObjects(const std::string& input) {
  Build(input);
}

void ClearObjects(const std::string&) {
  // Items are taken out of the player's inventory before they are deleted. Lights, meshes and
  // triggers were added under gfloor and have no loop of their own here: the room is deleted as a
  // whole, and probes are deleted all at once.
  Lua("for i = 0, growth_objects[3] - 1 do local it = SearchClass('goi' .. i)"
      " RemoveActorFromActorInventory(SearchClass('en'), it) DeleteActor(it) end"
      " for i = 0, growth_objects[1] - 1 do DeleteActor(SearchClass('gop' .. i)) end"
      " for i = 0, growth_objects[2] - 1 do DeleteActor(SearchClass('goa' .. i)) end"
      " DeleteRoom(SearchClass('gfloor')) DeleteEnvprobes() DeleteLightprobes()");
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.02f);
}

void AddCases() {
  const std::vector<std::string> kinds = {"rooms", "nodes", "lights", "meshes", "actors", "items", "variables"};
  // Base counts follow the order of kinds, e.g. 50 rooms and 400 nodes.
  const _counts base = {50, 400, 200, 100, 100, 100, 200};
  // Only SaveAll is timed. Build runs untimed as prepare, and finish clears the scene and deletes
  // the save file.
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
  // Building, saving and clearing all run untimed, so the timed step loads the save into a scene
  // without the growth objects. Finish then clears what the load brought back.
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
  // Base counts here are lower than in the save cases, since each run also simulates frames.
  RegisterFrames(
      "scene", kinds, {20, 100, 50, 50, 50, 50, 50}, MakeScene,
      [](const std::string& input) {
        Build(input);
        // A floor in the first room for the player to stand on.
        Lua("local s = AddShape('gfloor', SearchClass('gr0'), 0) SetShapeSize(s, 100, 100, 0.5) "
            "SetNodePosition(s, 0, 0, -0.5) SetActorPosition(SearchClass('en'), 1, 0, 1.5)");
      },
      [](const std::string&) { Clear(); });
  // Mirrors are held at 0 so only the eight other kinds grow. The mirror cases below hold those
  // eight at 0 and grow mirrors from 1.
  RegisterFrames("scene/objects gathered", kObjectKinds, kObjectBase,
                 [](const _counts& n) { return MakeObjects(WithMirrors(n, 0), true); }, BuildObjects, ClearObjects);
  RegisterFrames("scene/objects spread", kObjectKinds, kObjectBase,
                 [](const _counts& n) { return MakeObjects(WithMirrors(n, 0), false); }, BuildObjects, ClearObjects);
  RegisterFrames("scene/mirrors gathered", {"mirrors"}, {1},
                 [](const _counts& n) { return MakeObjects(WithMirrors(_counts(8, 0), n[0]), true); }, BuildObjects,
                 ClearObjects);
  RegisterFrames("scene/mirrors spread", {"mirrors"}, {1},
                 [](const _counts& n) { return MakeObjects(WithMirrors(_counts(8, 0), n[0]), false); }, BuildObjects,
                 ClearObjects);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
