// Scripts walking what the registry holds (objects by index, addresses handed back), and what
// it costs to make objects, scripts and descriptors under fresh names and under one name, to
// tell the registry thousands of distinct messages, and to save and load a scene of actors.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/script.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "growth.h"
#include "support/engine.h"
#include "support/imported_models.h"

namespace growth {
namespace {

// kinds: objects of the walked type (lights in one room), objects of another type (nodes).
std::string MakeObjects(const _counts& n) {
  // Rooms update their hull after every change unless told to wait, as saves and loads do.
  std::string out = "DisableAutoRoomUpdate() gw = CreateRoom('gw')\n";
  for (uint32_t i = 0; i < n[0]; ++i) out += "AddLight('gwl" + std::to_string(i) + "', gw)\n";
  for (uint32_t i = 0; i < n[1]; ++i) out += "AddNode('gwn" + std::to_string(i) + "', gw)\n";
  return out + "EnableAutoRoomUpdate()\n";
}

void Build(const std::string& input) {
  const std::string relative = FreshName("objects", ".lua");
  Lua("RunScriptFromFile('" + WriteData(relative, input) + "')");
  RemoveData(relative);
}

void Remove(const std::string&) { Lua("DeleteRoom(SearchClass('gw'))"); }

// ---- making under fresh names and under one name ----

// Every run makes its objects under a prefix of its own ("PFX" in the input), and forgets them
// afterwards, untimed.
std::string run_prefix;

std::string WithPrefix(const std::string& input) {
  static uint32_t serial = 0;
  run_prefix = "gr" + std::to_string(++serial) + "_";
  std::string text = input;
  for (size_t at = text.find("PFX"); at != std::string::npos; at = text.find("PFX", at + run_prefix.size()))
    text.replace(at, 3, run_prefix);
  return text;
}

bool Prefixed(const _class* object, const std::string& prefix) {
  return std::string(object->name.text).rfind(prefix, 0) == 0;
}

// Whatever the run made: its actors (with their scripts and spells), the scripts it made, the
// rooms it built, its materials, and the script files it wrote.
void ForgetRun(const std::string&) {
  const std::string prefix = run_prefix;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (Prefixed(a, prefix) || std::string(a->class_name.text).rfind(prefix, 0) == 0) a->QueueDelete();
  // Their spells and engine-named clones go with them.
  FlushDeletedActors();
  std::vector<_script*> scripts;
  for (_script* s = all_scripts.First(); s; s = all_scripts.Next(s))
    if (std::string(s->name.text).find(prefix) != std::string::npos) scripts.push_back(s);
  for (_script* s : scripts) delete s;
  Lua("DeleteRoom(SearchClass('" + prefix + "r'))");
  tamber_test::ForgetObjectsUnder(prefix);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(DataRoot() + "scripts/growth", error))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path());
}

void RunLines(const std::string& input) {
  const std::string text = WithPrefix(input);
  Lua(text);
}

std::string Loop(uint32_t n, const std::string& body) {
  return n ? "for i = 1, " + std::to_string(n) + " do " + body + " end\n" : "";
}

// Raw mesh descriptors of three vertices from the scratch buffer (its address is what
// GetLastSavedScriptName returns).
const char kScratch[] = "s = GetLastSavedScriptName() ";

struct _kind {
  const char* name;
  std::function<std::string(uint32_t n)> make;
};

// Under fresh names: actors, scripts (each from a file of its own), materials, mesh descriptors,
// nodes in one room.
const _kind kFresh[] = {
    {"actors", [](uint32_t n) { return Loop(n, "CreateActor('object', 'PFXa' .. i)"); }},
    {"scripts", [](uint32_t n) { return Loop(n, "CreateScript('growth/PFXs' .. i .. '.lua')"); }},
    {"materials", [](uint32_t n) { return Loop(n, "CreateGmaterial('PFXm' .. i)"); }},
    {"descriptors", [](uint32_t n) { return kScratch + Loop(n, "ImportRawMesh('PFXd' .. i, 0, 3, s, 0, s)"); }},
    {"nodes",
     [](uint32_t n) {
       return "DisableAutoRoomUpdate() r = CreateRoom('PFXr') " + Loop(n, "AddNode('PFXn' .. i, r)") +
              "EnableAutoRoomUpdate()\n";
     }},
};

// Under one name: actors asked for under a taken name, clones the engine names, scripts asked for
// from one file, one mesh descriptor filled again, spells of one kind on one actor, nodes named by
// GenerateValidNodeName in one room.
const _kind kOneName[] = {
    {"taken actors",
     [](uint32_t n) { return "CreateActor('object', 'PFXa') " + Loop(n, "CreateActor('object', 'PFXa')"); }},
    {"engine-named clones",
     [](uint32_t n) { return "src = CreateActor('object', 'PFXsrc') " + Loop(n, "CloneActor(src, '', i, 0, 0)"); }},
    {"scripts", [](uint32_t n) { return Loop(n, "CreateScript('growth/PFXone.lua')"); }},
    {"descriptor refills", [](uint32_t n) { return kScratch + Loop(n, "ImportRawMesh('PFXd', 1, 3, s, 0, s)"); }},
    {"spells",
     [](uint32_t n) { return "w = CreateActor('humanoid', 'PFXw') " + Loop(n, "AddSpellToActor(w, 'fireball')"); }},
    {"node names",
     [](uint32_t n) {
       return "DisableAutoRoomUpdate() r = CreateRoom('PFXr') " + Loop(n, "AddNode(GenerateValidNodeName(r, ''), r)") +
              "EnableAutoRoomUpdate()\n";
     }},
};

// ---- distinct messages, frame after frame ----

// Each frame the host asks the picker for a kind it does not know, and an actor's trigger
// function is one the script lacks: two messages told apart from every earlier one. What the
// engine remembers of them must stay bounded.
std::string MakeMessages(const _counts& n) { return std::to_string(n[0]); }

void PrepareMessages(const std::string&) {
  Lua("mt = CreateActor('object', 'gr_msg_t') SetActorScriptName(mt, 'gr_msg') mf = CreateActor('object', "
      "'gr_msg_f')");
}

void RunMessages(const std::string& input) {
  const uint32_t frames = uint32_t(std::stoul(input));
  static uint64_t serial = 0;
  tamberSDK& engine = tamber_test::Engine();
  const uintptr_t triggered = reinterpret_cast<uintptr_t>(FindClassByName("gr_msg_t"));
  const uintptr_t from = reinterpret_cast<uintptr_t>(FindClassByName("gr_msg_f"));
  // Long texts, so what is kept of them shows in the memory.
  const std::string filler(400, 'x');
  for (uint32_t f = 0; f < frames; ++f) {
    const std::string unique = std::to_string(++serial);
    int pos[6] = {1, 1, 0, 0, 0, 0};
    engine.PickFromScreen(pos, (filler + unique).c_str());
    char line[1024];
    std::snprintf(line, sizeof line, "SetActorScriptFunctionName(SearchClass('gr_msg_t'), 3, '%s%s') TriggerActor(%llu, %llu)",
                  filler.c_str(), unique.c_str(), static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(triggered));
    Lua(line);
    engine.Simulate(0.05f);
  }
}

void FinishMessages(const std::string&) {
  Lua("DeleteActor(SearchClass('gr_msg_t')) DeleteActor(SearchClass('gr_msg_f'))");
  tamber_test::Engine().Simulate(0.05f);
}

// ---- save and load of a scene of actors ----

// kinds: actors cloned from one that has a script, a mesh and nodes: half named by the engine
// (their names hold "actor", so the save lets the load name them afresh), half under names of
// their own that the load keeps. They stay out of the physics world (what bodies cost there is
// the physics world's to measure), on a grid.
std::string MakeActors(const _counts& n) {
  return "ImportMesh('data://objs/gomba1/gomba1.obj', '') src = CreateActor('object', 'PFXsrc') "
         "SetActorScriptName(src, 'gr_save') AddNode('PFXsrc#hand', src) "
         "AddMesh('PFXsrc#body', src, SearchClass('data://objs/gomba1/gomba1.obj', 0)) " +
         Loop(n[0], "local c = CloneActor(src, (i % 2 == 0) and ('PFXactor' .. i) or ('PFXk' .. i), 3 * (i % 64), "
                    "(i - i % 64) / 64 * 3, 0) SetActorf(c, 16, 50 + i % 7)");
}

std::string save_path;

// The clones made from the run's source actor (which the save does not write: it stands for
// what start-up scripts make).
std::vector<_actor3*> Clones() {
  std::vector<_actor3*> clones;
  const _class* source = FindClassByName((run_prefix + "src").c_str());
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a != source && std::string(a->class_name.text) == run_prefix + "src") clones.push_back(a);
  return clones;
}

size_t saved_clones = 0;

// Untimed: the scene and its save; the clones go again, so the load makes them anew.
void PrepareLoad(const std::string& input) {
  RunLines(input);
  static uint32_t serial = 0;
  save_path = "data://growth/registry_save_" + std::to_string(++serial) + ".lua";
  std::filesystem::create_directories(DataRoot() + "growth");
  Lua("SaveAll('growth', '" + save_path + "')");
  const std::vector<_actor3*> clones = Clones();
  saved_clones = clones.size();
  for (_actor3* a : clones) a->QueueDelete();
  FlushDeletedActors();
}

void RunLoad(const std::string&) { Lua("RunScriptFromFile('" + save_path + "')"); }

// Every actor of the save is back; then they go.
void FinishLoad(const std::string&) {
  const size_t loaded = Clones().size();
  if (loaded != saved_clones) std::printf("    | FAULT: the save held %zu actors, the load made %zu\n", saved_clones, loaded);
  ForgetRun("");
  std::filesystem::remove(DataRoot() + save_path.substr(7));
  std::filesystem::remove(DataRoot() + save_path.substr(7, save_path.size() - 7 - 3) + "png");
}

void PrepareSave(const std::string& input) {
  RunLines(input);
  std::filesystem::create_directories(DataRoot() + "growth");
}

void RunSave(const std::string&) {
  Lua("SaveAll('growth', 'data://growth/registry_save.lua')");
}

void AddCases() {
  // CT_LIGHT_NODE is 2.
  _case walk{"registry/GetClassByIndex", {"walked", "others"}, {2000, 2000}, MakeObjects,
             [](const std::string&) {
               Lua("local i = 0 while GetClassByIndex(2, i) ~= 0 do i = i + 1 end");
             },
             true};
  walk.prepare = Build;
  walk.finish = Remove;
  Register(walk);

  // One kind a case, so that each series times that kind alone, 1k to 16k.
  for (const auto& [title, kinds] : {std::pair{"registry/fresh names", std::span<const _kind>(kFresh)},
                                     std::pair{"registry/one name", std::span<const _kind>(kOneName)}})
    for (const _kind& k : kinds) {
      _case c{title, {k.name}, {1000}, [make = k.make](const _counts& n) { return make(n[0]); }, RunLines, true};
      c.finish = ForgetRun;
      c.doublings = 4;
      Register(c);
    }

  _case messages{"registry/messages", {"frames"}, {1000}, MakeMessages, RunMessages, true};
  messages.doublings = 4;
  messages.prepare = PrepareMessages;
  messages.finish = FinishMessages;
  Register(messages);

  _case save{"registry/SaveAll", {"actors"}, {1000}, MakeActors, RunSave, true};
  save.prepare = PrepareSave;
  save.finish = ForgetRun;
  Register(save);

  _case load{"registry/load a save", {"actors"}, {1000}, MakeActors, RunLoad, true};
  load.prepare = PrepareLoad;
  load.finish = FinishLoad;
  Register(load);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
