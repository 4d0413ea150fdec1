// Populations: thousands of objects of one kind, and of two kinds that meet, made by a script in
// one walled room around the player, as a new user makes them: humanoids that chase the player,
// actors that stand, trigger plates, pickups lying about and pickups the player carries, light
// probes, falling bodies, doors, room nodes and scripts. Each population is either gathered (all
// at one spot before the player) or spread (a grid over the room's floor, the two kinds of a pair
// sharing its cells), and is made either by one console chunk looping over all of them or by one
// chunk per object.
//
// Cases, each with one kind named after its population ("humanoids", "humanoids+triggers"), at
// 1,000 objects of each kind it holds, doubled up to 8,000:
//   "population/made <one line|per line> <gathered|spread>": the making is timed (a pair only
//   in one line: per line it is made as its two kinds are);
//   "frames/population <gathered|spread>": the making is not, the frames after it are.
// Run the family with "growth population", one population with --kind =humanoids+triggers, and
// every series in a process of its own with population_sweep.sh.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/script.h"
#include "gameplay/actor.h"
#include "growth.h"

namespace growth {
namespace {

// Half the room's size: the floor lies at -kHalf. A spread population fills a square of cells two
// units apart from the corner (kCorner, kCorner) on, which the player looks into along its
// diagonal: the view holds the same share of the square whatever its size, so what a frame
// draws grows as the population does.
constexpr int kHalf = 100;
constexpr int kCorner = -90;
constexpr uint32_t kBase = 1000;

struct _kind {
  const char* name;
  const char* prefix;  // object names are the prefix and the number
  // One Lua statement making object i at (x, y) over the floor at height f; g is 1 when the
  // population is gathered. Templates are the Lua globals the set-up made.
  const char* make;
  float dx, dy;  // where in its cell (or beside the spot) the kind stands
  bool actor;    // an actor: released through the deletion queue
};

enum : size_t { ACTORS, HUMANOIDS, TRIGGERS, ITEMS, CARRIED, PROBES, BODIES, DOORS, NODES, SCRIPTS, KIND_COUNT };

// Scripts name the object whose position they read each frame by a global "me" set in their file.
const _kind kKinds[KIND_COUNT] = {
    {"actors", "gpa", "ActivateSpawn(CloneActor(gp_ta, 'gpa' .. i, x, y, f + 1.2))", 0.0f, 0.0f, true},
    {"humanoids", "gph",
     "local a = CloneActor(gp_th, 'gph' .. i, x, y, f + 1.2) SetActorTargetNode(a, gp_en) ActivateSpawn(a)", 0.0f,
     0.0f, true},
    {"triggers", "gpt", "ActivateSpawn(CloneActor(gp_tt, 'gpt' .. i, x, y, f + 0.05))", 0.0f, 0.0f, true},
    {"items", "gpi", "ActivateSpawn(CloneActor(gp_ti, 'gpi' .. i, x, y, f + 0.3))", 0.6f, 0.0f, true},
    // Pickups the player has taken: its inventory.
    {"carried", "gpc", "AddActorToActorInventory(gp_en, CloneActor(gp_ti, 'gpc' .. i, x, y, f + 0.3))", 0.6f, 0.0f,
     true},
    {"probes", "",
     "SetLightprobePosition(CreateLightprobe(), x + g * (i % 20) * 0.1, y + g * ((i - i % 20) / 20 % 20) * 0.1, "
     "f + 0.5 + (1 - g) * (i % 3) + g * (i - i % 400) / 400 * 0.1)",
     0.3f, 0.3f, false},
    {"bodies", "gpb", "ActivateSpawn(CloneActor(gp_tb, 'gpb' .. i, x, y, f + 0.5))", -0.6f, 0.0f, true},
    {"doors", "gpd", "ActivateSpawn(CloneActor(gp_td, 'gpd' .. i, x, y, f + 1.0))", 0.0f, 0.8f, true},
    {"nodes", "gpn", "SetNodePosition(AddNode('gpn' .. i, gp_r), x, y, f + 0.5)", 0.0f, -0.6f, false},
    {"scripts", "", "ActivateScript(CreateScript(gp_script .. i .. '.lua'))", 0.0f, 0.0f, false},
};

// The pairs that meet: each kind with what walks, stands, falls or looks where it is.
const std::vector<std::vector<size_t>> kPopulations = {
    {ACTORS}, {HUMANOIDS}, {TRIGGERS}, {ITEMS}, {CARRIED}, {PROBES}, {BODIES}, {DOORS}, {NODES}, {SCRIPTS},
    {HUMANOIDS, ACTORS}, {HUMANOIDS, TRIGGERS}, {HUMANOIDS, ITEMS}, {HUMANOIDS, PROBES}, {HUMANOIDS, BODIES},
    {HUMANOIDS, DOORS}, {HUMANOIDS, SCRIPTS}, {ACTORS, TRIGGERS}, {ACTORS, ITEMS}, {ACTORS, PROBES},
    {ACTORS, BODIES}, {ACTORS, DOORS}, {ACTORS, NODES}, {ACTORS, SCRIPTS}, {BODIES, TRIGGERS},
    {BODIES, DOORS}, {BODIES, PROBES}, {BODIES, ITEMS}, {ITEMS, TRIGGERS}, {CARRIED, ITEMS}, {CARRIED, HUMANOIDS},
    {NODES, SCRIPTS}};

std::string NameOf(const std::vector<size_t>& kinds) {
  std::string name;
  for (size_t k : kinds) name += (name.empty() ? "" : "+") + std::string(kKinds[k].name);
  return name;
}

// The object a population's scripts look at: the other kind's, when it has objects of its own.
std::string ScriptTarget(const std::vector<size_t>& kinds) {
  for (size_t k : kinds)
    if (k == NODES) return "gp_room#gpn";
    else if (k != SCRIPTS && kKinds[k].actor) return kKinds[k].prefix;
  return "gpa";
}

// The script files of a population, written once per target and count (outside the timed runs):
// each looks its object up by name every frame and reads where it stands.
void WriteScripts(const std::string& target, uint32_t count) {
  const std::string folder = "scripts/gp/" + target.substr(target.find('#') + 1) + "/";
  if (std::filesystem::exists(DataRoot() + folder + std::to_string(count - 1) + ".lua")) return;
  const std::string read = target.find('#') == std::string::npos ? "GetActorPosition(a, 0)" : "GetNodeOwner(a)";
  for (uint32_t i = 0; i < count; ++i)
    WriteData(folder + std::to_string(i) + ".lua",
              "local me = '" + target + std::to_string(i) + "'\nfunction init(script, owner) end\n" +
                  "function active(dt)\n  local a = SearchClass(me)\n  if IsClassInvalid(a) == 0 then " + read +
                  " end\n  return 1\nend\n");
}

// The templates every population clones, made once and kept out of the world.
void Templates() {
  static bool made = false;
  if (made) return;
  made = true;
  WriteData("scripts/actors/gp_plate.lua",
            "stepped = 0\nfunction init(script, owner) end\n"
            "function trigger(dt, other, kind, event)\n  stepped = stepped + 1\n  return 0\nend\n");
  // A small cube for every mesh: the frames' drawing then stays a small part of their time.
  WriteData("growth/gp_cube.obj",
            "v -0.2 -0.2 -0.2\nv 0.2 -0.2 -0.2\nv -0.2 0.2 -0.2\nv 0.2 0.2 -0.2\nv -0.2 -0.2 0.2\nv 0.2 -0.2 0.2\n"
            "v -0.2 0.2 0.2\nv 0.2 0.2 0.2\nf 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n");
  Lua("ImportMesh('data://growth/gp_cube.obj', '') gp_md = SearchClass('data://growth/gp_cube.obj#0')");
  // The room's floor as a mesh, for the navigation mesh the humanoids plan their routes on.
  // OBJ is y-up: a vertex (x, y, z) stands at (-x, z, y).
  std::string floor;
  for (const char* corner : {"%d %d -%d\n", "-%d %d -%d\n", "-%d %d %d\n", "%d %d %d\n"}) {
    char v[64];
    std::snprintf(v, sizeof v, corner, kHalf - 1, -kHalf, kHalf - 1);
    floor += std::string("v ") + v;
  }
  WriteData("growth/gp_floor.obj", floor + "f 1 2 3 4\n");
  Lua("ImportMesh('data://growth/gp_floor.obj', '') gp_floor = SearchClass('data://growth/gp_floor.obj#0')");
  // Humanoids with the player's capsule: one that stands (scripted, with no script) and one
  // that chases its target.
  for (const char* t : {"gp_ta", "gp_th"})
    Lua(std::string(t) + " = CreateActor('humanoid', '" + t + "') local s = SearchClass('" + t +
        "#null_shape') SetShapeType(s, 'capsule') SetShapeSize(s, 0.46875, 0.46875, 0.8125) AddMesh('m', " + t +
        ", gp_md)");
  Lua("SetActorui(gp_th, 10, 1)");
  // A plate: a thin kinematic slab with a trigger box above it and a script that counts steps.
  Lua("gp_tt = CreateActor('object', 'gp_tt') SetActorui(gp_tt, 3, 1) SetActorui(gp_tt, 2, 0) "
      "local s = AddShape('plate', gp_tt, 0) SetShapeType(s, 'box') SetShapeSize(s, 0.5, 0.5, 0.05) "
      "local t = AddTriggerShape('trigger', gp_tt, 0) SetShapeType(t, 'box') SetShapeSize(t, 0.5, 0.5, 1) "
      "SetNodePosition(t, 0, 0, 1) SetActorScriptName(gp_tt, 'gp_plate')");
  // A pickup and a body: small boxes that fall, the pickup labelled and taken by the pick action.
  Lua("gp_ti = CreateActor('object', 'gp_ti') SetActorui(gp_ti, 5, 1) local s = AddShape('box', gp_ti, 0) "
      "SetShapeType(s, 'box') SetShapeSize(s, 0.2, 0.2, 0.2) AddMesh('m', gp_ti, gp_md)");
  Lua("gp_tb = CreateActor('object', 'gp_tb') local s = AddShape('box', gp_tb, 0) "
      "SetShapeType(s, 'box') SetShapeSize(s, 0.25, 0.25, 0.25) AddMesh('m', gp_tb, gp_md)");
  // A door as a level's loader makes one: a kinematic leaf, a trigger box around it and the door
  // script with its mover data (shut, opening upwards by 1.8), between no areas.
  Lua("gp_td = CreateActor('object', 'gp_td') SetActorui(gp_td, 3, 1) SetActorui(gp_td, 2, 0) "
      "local s = AddShape('leaf', gp_td, 0) SetShapeType(s, 'box') SetShapeSize(s, 0.9, 0.1, 1) "
      "local t = AddTriggerShape('trigger', gp_td, 0) SetShapeType(t, 'box') SetShapeSize(t, 1, 1.5, 1) "
      "AddMesh('m', gp_td, gp_md) SetActorf(gp_td, 160, 0, 0.5, 0.5, 1.8, 0, 0, 1, 0) "
      "SetActorui(gp_td, 40, 4294967295) SetActorui(gp_td, 41, 4294967295) "
      "SetActorScriptName(gp_td, 'bsp_automata_ajto')");
  for (const char* t : {"gp_ta", "gp_th", "gp_tt", "gp_ti", "gp_tb", "gp_td"})
    Lua(std::string("SetActorPosition(") + t + ", 0, 0, -1000) DeactivateSpawn(" + t + ")");
}

// What the latest making made, for its release.
struct _made {
  std::vector<size_t> kinds;
  uint32_t count = 0;
} made;

// The input is the script that makes the population, one console chunk a line, after a first
// line that names its kinds and count for the set-up.
struct _plan {
  std::vector<size_t> kinds;
  uint32_t count = 0;
  bool gathered = false, one_line = false;
};

std::string Script(const _plan& p) {
  std::string text = "-- " + std::to_string(p.count);
  for (size_t k : p.kinds) text += " " + std::to_string(k);
  const std::string floor = " local f, g = " + std::to_string(-kHalf) + ", " + (p.gathered ? "1" : "0");
  uint32_t side = 1;
  while (side * side < p.count) ++side;
  char spot[200];
  for (size_t k : p.kinds) {
    const _kind& kind = kKinds[k];
    if (p.gathered)
      std::snprintf(spot, sizeof spot, " local x, y = %g, %g ", kCorner + 2 + kind.dx, kCorner + 2 + kind.dy);
    else
      std::snprintf(spot, sizeof spot, " local x, y = %d + (i %% %u) * 2 + %g, %d + (i - i %% %u) / %u * 2 + %g ",
                    kCorner, side, kind.dx, kCorner, side, side, kind.dy);
    if (p.one_line)
      text += "\n" + floor + " for i = 0, " + std::to_string(p.count - 1) + " do" + spot + kind.make + " end";
    else
      for (uint32_t i = 0; i < p.count; ++i) text += "\nlocal i = " + std::to_string(i) + floor + spot + kind.make;
  }
  return text;
}

_plan Header(const std::string& script) {
  _plan p;
  std::istringstream line(script.substr(3, script.find('\n') - 3));
  line >> p.count;
  for (size_t k; line >> k;) p.kinds.push_back(k);
  return p;
}

// The room and what the population's statements name; the player at the room's near end.
void SetUp(const std::string& script) {
  const _plan p = Header(script);
  const std::string target = ScriptTarget(p.kinds);
  DataRoot();
  MakePlayer();
  Templates();
  Lua("gp_en = SearchClass('en') gp_r = CreateEmptyCubeRoom('gp_room', " + std::to_string(kHalf) +
      ", 1) gp_script = 'gp/" + target.substr(target.find('#') + 1) + "/' AddMesh('floor', gp_r, gp_floor) "
      "UpdateNavigationMesh()");
  Lua("SetActorPosition(gp_en, " + std::to_string(kCorner - 5) + ", " + std::to_string(kCorner - 5) + ", " +
      std::to_string(-kHalf + 1.5) + ") SetActorOrientationFromEuler(gp_en, 0, 0, 45)");
  if (std::find(p.kinds.begin(), p.kinds.end(), SCRIPTS) != p.kinds.end()) WriteScripts(target, p.count);
  made = {p.kinds, p.count};
}

// Each line after the first is a console chunk.
void Make(const std::string& script) {
  for (size_t at = script.find('\n'); at != std::string::npos;) {
    const size_t end = script.find('\n', at + 1);
    Lua(script.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = end;
  }
}

// Out of the timed runs, and without the frames a script's DeleteActor waits for: those would
// cost what the frames of a large gathered population do, for every step run.
void Release(const std::string&) {
  for (size_t k : made.kinds) {
    if (!kKinds[k].actor) continue;
    for (uint32_t i = 0; i < made.count; ++i) {
      _actor3* actor = AsActor(FindClassByName((kKinds[k].prefix + std::to_string(i)).c_str()));
      if (actor) actor->QueueDelete();
    }
  }
  FlushDeletedActors();
  Lua("DeleteLightprobes() DeleteRoom(gp_r)");
  // Script objects have no script call that deletes them.
  std::vector<_script*> doomed;
  for (_script* s = all_scripts.First(); s; s = all_scripts.Next(s))
    if (std::string(s->path.text).rfind("data://scripts/gp/", 0) == 0) doomed.push_back(s);
  for (_script* s : doomed) delete s;
  made = {};
}

void AddCases() {
  for (const std::vector<size_t>& kinds : kPopulations) {
    const std::string name = NameOf(kinds);
    for (bool gathered : {true, false}) {
      const std::string where = gathered ? "gathered" : "spread";
      // A pair's making by one chunk a line is its two kinds' apart.
      for (bool one_line : {true, false}) {
        if (!one_line && kinds.size() > 1) continue;
        _case c{"population/made " + std::string(one_line ? "one line " : "per line ") + where, {name}, {kBase},
                [kinds, gathered, one_line](const _counts& n) { return Script({kinds, n[0], gathered, one_line}); },
                Make, true};
        c.prepare = SetUp;
        c.finish = Release;
        Register(std::move(c));
      }
      RegisterFrames(
          "population " + where, {name}, {kBase},
          [kinds, gathered](const _counts& n) { return Script({kinds, n[0], gathered, true}); },
          [](const std::string& script) {
            SetUp(script);
            Make(script);
          },
          Release);
    }
  }
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
