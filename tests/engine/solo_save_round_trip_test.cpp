// A save of a scene with every kind of object, loaded by a fresh process in a data folder of
// its own and saved there again: the two scripts must be the same bytes. The second process
// is this program again, told by the environment to run only the loading half.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/global_parameters.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/loading_process.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::FirstDifference;
using tamber_test::LoadComplaints;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RunLoadingProcess;

// Set in the loading process: the data folder of the saving one, and where to leave results.
constexpr const char* kFromVariable = "TAMBER_SAVE_FROM";
constexpr const char* kResultVariable = "TAMBER_SAVE_RESULT";

// Both processes run it first, as a game runs its prefab script before a save; "en" is the
// player the save gives the keys to.
const char* const kPrefab =
    "CreateActor('humanoid', 'en')\n"
    "t = CreateActor('humanoid', 'rt_template')\n"
    "AddNode('hand', t)\n"
    "AddNode('rhang_tag_bone', t)\n"
    "CreateActor('object', 'rt_sword')\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SaveRoundTrip, ASceneOfEveryKindLoadsInAFreshProcessToTheSameSave) {
  if (std::getenv(kFromVariable)) GTEST_SKIP() << "the loading process";
  Engine().Resize(640, 480, 640, 480);
  const std::string data = DataRoot();
  fs::create_directories(data + "scripts/actors");
  std::ofstream(data + "rt_prefab.lua") << kPrefab;
  std::ofstream(data + "scripts/actors/rt_guard.lua")
      << "alert = 2\nratio = 0.25\nprecise = 1234.5678\nhuge = 4294967296\nbelow = -7\nfar = 1/0\nodd = 0/0\nawake = true\nasleep = false\n"
         "word = \"a \\\"b\\\"\\nc\\\\d\"\nzero = \"007\"\nfunction init() end\n";
  std::ofstream(data + "scripts/rt_dialogue.lua")
      << "line = 1\nspeaker = \"nobody\"\nnear = 0\ntiny = 0\nlow = 0\ntenth = 0\nnegzero = 0\nthird = 0\nbig = 0\n"
         "function init() end\nfunction active() return 1 end\n";
  LogCapture log;
  Lua("RunScriptFromFile('data://rt_prefab.lua')");
  Lua("LoadSky( 5, \"dome\", \"\", \"data://textures/smoke.png\", 2)");
  // Two overlapping rooms are cut against each other; the cut meshes map to their originals.
  Lua("DisableAutoRoomUpdate()"
      " ImportMesh('data://objs/gomba1/gomba1.obj', '')"
      " ca = CreateRoom('rt_csg_a') SetRoomPosition(ca, 40, 0, 0)"
      " cb = CreateRoom('rt_csg_b') SetRoomPosition(cb, 40.2, 0.1, 0)"
      " AddMesh('body', ca, SearchClass('data://objs/gomba1/gomba1.obj#0'))"
      " AddMesh('body', cb, SearchClass('data://objs/gomba1/gomba1.obj#0'))"
      " EnableAutoRoomUpdate()"
      " AutofabricateRooms(1)");
  Lua("DisableAutoRoomUpdate()"
      " hall = CreateRoom('rt_hall') yard = CreateRoom('rt_yard') SetRoomPosition(yard, 10, 0, 0)"
      " SetRoomSky(hall, 5)"
      " m = AddMesh('gomba', hall, SearchClass('data://objs/gomba1/gomba1.obj#0'))"
      " cap = AddMesh('cap', yard, SearchClass('data://objs/gomba1/gomba1.obj#1')) EnableMeshMirror(cap)"
      " gmat = CreateGmaterial('rt_red') SetGmaterialf(gmat, 0, 1, 0, 0, 1) SetMeshGmaterial(m, gmat)"
      " post = AddNode('post', hall) SetNodePosition(post, 1234.5678, 0.1234567, 98765.4321)"
      " lamp = AddLight('lamp', hall) SetLightf(lamp, 0, 0.5, 0.25, 1)"
      " box = AddShape('box', hall, 0) SetShapeType(box, 'box') SetShapeSize(box, 1, 2, 0.5)"
      " AddShape('floor', yard, SearchClass('data://objs/gomba1/gomba1.obj#0'))"
      " zone = AddTriggerShape('zone', yard, 0) SetShapeSize(zone, 3, 3, 3)"
      " AddVoxelMesh('v', hall)"
      " EnableAutoRoomUpdate()"
      " CreateRoomConnection(hall, yard)");
  // A template from the prefab; a named clone with changed parameters (not-a-number and
  // infinities among them), a script and a moved node; a chain of unnamed followers; a plain
  // unnamed clone.
  Lua("t = SearchClass('rt_template')"
      " g = CloneActor(t, 'rt_guard', 1, 2, 0) SetActorScriptName(g, 'rt_guard')"
      " SetActorf(g, 16, 50, 1, 2, 3) SetActorf(g, 40, 0/0, 1/0, -1/0) SetActorui(g, 3, 7)"
      " SetNodeMatrix(SearchActorNode(g, 'hand'), 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0.25, 1, 1)"
      " a = CloneActor(t, '', 3, 0, 0) b = CloneActor(t, '', 4, 0, 0) c = CloneActor(t, '', 5, 0, 0)"
      " SetActorTargetNode(a, b) SetActorTargetNode(b, c) SetActorTargetNode(c, g)"
      " CloneActor(t, '', 6, 1, 0)"
      " AddActorToActorInventory(g, CloneActor(SearchClass('rt_sword'), 'rt_sword_1', 2, 0, 1))");
  // Two names of one hash: the second made gets another id, and each is saved by its name. The
  // target is written first, so the load makes them in the other order.
  Lua("t = SearchClass('rt_template') CloneActor(t, 'twin111465', 7, 0, 0) w = CloneActor(t, 'twin111410', 8, 0, 0)"
      " SetActorTargetNode(SearchClass('rt_guard'), w)"
      " AddActorToActorInventory(SearchClass('rt_guard'), CloneActor(SearchClass('rt_sword'), 'twin111466', 2, 0, 1))"
      " CloneActor(SearchClass('rt_sword'), 'twin111411', 2, 1, 1)");
  // Two captured light probes (named automatically) and a captured environment probe.
  Lua("p1 = CreateLightprobe() SetLightprobePosition(p1, 0.5, 0, 1) ActivateLightprobe(p1)"
      " p2 = CreateLightprobe() SetLightprobePosition(p2, 10, 0.5, 1) ActivateLightprobe(p2)"
      " UpdateLightprobes() UpdateLightprobes()"
      " e = CreateEnvprobe('rt_env') SetEnvprobePosition(e, 1, 1, 1.5) ActivateEnvprobe(e) UpdateEnvprobes()");
  Lua("UpdateNavigationMesh()");
  // A dialogue's script made by a script, with changed values, active.
  Lua("d = CreateScript('rt_dialogue.lua') SetScriptVariable(d, 'line', '4') SetScriptVariable(d, 'speaker', 'anna')"
      " ActivateScript(d)");
  // Values near a whole number, and -0, keep their digits: each text is what the save must write.
  const std::pair<const char*, const char*> kNumbers[] = {
      {"near", "3.00000001"}, {"tiny", "1e-08"},     {"low", "-100.0000001"},          {"tenth", "0.1"},
      {"negzero", "-0"},      {"big", "1e+20"},      {"third", "0.33333333333333331"},
  };
  for (const auto& [name, text] : kNumbers)
    Lua(std::string("SetScriptVariable(d, '") + name + "', '" + text + "')");
  Lua("SetGlobalParameterf( 20, 3.5, 0.75, 0.25) SetGlobalParameterf( 28, 0.625, 9)");
  Lua("SaveAll(\"c\", \"data://s.lua\")");
  const std::string first = ReadFile(data + "s.lua");
  for (const char* kind :
       {"LoadSky( 5,", "ImportMesh( \"data://objs/gomba1/gomba1.obj\"", "MapCSGMeshDescriptor( ", "rt_yard",
        "lamp", "zone", "CreateRoomConnection", "rt_guard", "SetActorTargetNode", "SetNodeMatrix",
        "AddActorToActorInventory( id0, what)", "SetLightprobeColor( lp, 5,", "CreateEnvprobe( \"rt_env\")",
        "LoadEnvprobeImage( ep)", "alert",
        "\"a \\\"b\\\"\\nc\\\\d\"", "\"awake\", \"1\"", "EnableMeshMirror", "CreateGmaterial(\"rt_red\")",
        "UpdateNavigationMesh()", "SetGlobalParameterf( 20, 3.500000, 0.750000, 0.250000)",
        "1234.5677, 0.1234567, 98765.43, 1)", "\"precise\", \"1234.5678\"", "what = SearchClass( \"twin111410\")",
        "what = SearchClass( \"twin111466\")",
        "SetActorf( id0, 40, 0/0, 1/0, -1/0, 0 )",
        "s = SearchClass( \"rt_dialogue.lua_\")\n"
        "SetScriptVariable( s, \"big\", \"1e+20\")\nSetScriptVariable( s, \"line\", \"4\")\n"
        "SetScriptVariable( s, \"low\", \"-100.0000001\")\nSetScriptVariable( s, \"near\", \"3.00000001\")\n"
        "SetScriptVariable( s, \"negzero\", \"-0\")\nSetScriptVariable( s, \"speaker\", \"anna\")\n"
        "SetScriptVariable( s, \"tenth\", \"0.1\")\nSetScriptVariable( s, \"third\", \"0.3333333333333333\")\n"
        "SetScriptVariable( s, \"tiny\", \"1e-08\")\nActivateScript( s)\n"})
    EXPECT_NE(first.find(kind), std::string::npos) << kind << "\n" << first;
  // The script is made again before its values are set.
  EXPECT_LT(first.find("CreateScript( \"rt_dialogue.lua\")\n"), first.find("s = SearchClass( \"rt_dialogue.lua_\")"));

  tamber_test::TempDir result;
  ASSERT_EQ(RunLoadingProcess("SaveRoundTrip.LoadsAndSavesAgain", kFromVariable, kResultVariable, result.Path()), 0)
      << ReadFile(result.Path() + "output.txt");
  EXPECT_EQ(ReadFile(result.Path() + "complaints.txt"), "");
  const std::string second = ReadFile(result.Path() + "s.lua");
  EXPECT_EQ(FirstDifference(first, second), "");
  EXPECT_EQ(LoadComplaints(log).find("error"), std::string::npos) << LoadComplaints(log);
}

// The loading half: a copy of the saving process's data folder, the prefab, the save, and the
// same SaveAll.
TEST(SaveRoundTrip, LoadsAndSavesAgain) {
  const char* from = std::getenv(kFromVariable);
  const char* result = std::getenv(kResultVariable);
  if (!from || !result) GTEST_SKIP() << "started by the round trip test";
  fs::copy(from, DataRoot(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  Engine().Resize(640, 480, 640, 480);
  LogCapture log;
  Lua("RunScriptFromFile('data://rt_prefab.lua')");
  Lua("RunScriptFromFile('data://s.lua')");
  Lua("SaveAll(\"c\", \"data://s.lua\")");
  fs::copy_file(DataRoot() + "s.lua", std::string(result) + "s.lua");
  std::ofstream(std::string(result) + "complaints.txt") << LoadComplaints(log);
}

}  // namespace
