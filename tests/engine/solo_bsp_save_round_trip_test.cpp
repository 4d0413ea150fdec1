// A save made on oa_dm5 while a door stands open, loaded by a fresh process: the same level
// comes back with its movers once each, the door open and its areas joined, and a save made
// there is the same bytes. The second process is this program again, told by the environment
// to run only the loading half.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/class_registry.h"
#include "core/script.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "world/bsp_level.h"
#include "world/physics.h"
#include "world/room_graph.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

constexpr const char* kFromVariable = "TAMBER_BSP_SAVE_FROM";
constexpr const char* kResultVariable = "TAMBER_BSP_SAVE_RESULT";
constexpr const char* kDoorScript = "s = SearchClass( \"actors/bsp_automata_ajto.lua_BSP_door_4\")\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void LinkOpenArena() {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  std::error_code ignored;
  if (!fs::exists(DataRoot() + "oa")) fs::create_directory_symlink(oa, DataRoot() + "oa", ignored);
}

_actor3* Actor(const char* name) { return AsActor(FindClassByName(name)); }

_vec3 PositionOf(const _actor3* a) { return {a->global.m[12], a->global.m[13], a->global.m[14]}; }

bool AreasJoined() {
  const _bsp_level& level = *room_graph.bsp_level;
  return level.areas[0].flood_number == level.areas[1].flood_number;
}

std::string Complaints(const LogCapture& log) {
  std::string found;
  for (const std::string& line : log.Lines())
    for (const char* word : {"error", "invalid argument", "does not take", "taken", "skipped", "negative"})
      if (line.find(word) != std::string::npos) {
        found += line;
        break;
      }
  return found;
}

int RunLoadingProcess(const std::string& result_folder) {
  std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=BspSaveRoundTrip.LoadsAndSavesAgain"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(std::string(kFromVariable) + "=" + DataRoot());
  env.push_back(std::string(kResultVariable) + "=" + result_folder);
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = result_folder + "output.txt";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(BspSaveRoundTrip, ADm5SaveWithADoorOpenLoadsInAFreshProcess) {
  if (std::getenv(kFromVariable)) GTEST_SKIP() << "the loading process";
  Engine().Resize(640, 480, 640, 480);
  LinkOpenArena();
  LogCapture log;
  Lua("LoadBSP(\"data://oa/maps/oa_dm5.bsp\", 0.03125)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  _actor3* door = Actor("BSP_door_4");
  ASSERT_NE(door, nullptr);
  ASSERT_FALSE(AreasJoined());

  // Something pressed against the door's face until it stands open.
  _shape2* trigger = AsShape(FindClassByName("BSP_door_4#trigger"));
  ASSERT_NE(trigger, nullptr);
  const _vec3 closed = PositionOf(door);
  const float d[3] = {door->floats[164], door->floats[165], door->floats[166]};
  int thin = -1;
  float half[3];
  for (int k = 0; k < 3; ++k) {
    half[k] = trigger->size[k] / (1.0f + 2.0f * std::fabs(d[k]));
    if (std::fabs(d[k]) < 0.5f && (thin < 0 || half[k] < half[thin])) thin = k;
  }
  _vec3 front = closed;
  (&front.x)[thin] += half[thin] + 0.03f;
  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.05f, 0.05f, 0.05f);
  door->Activate();
  for (int i = 0; i < 1200 && door->floats[160] < door->floats[163]; ++i) {
    visitor->global.m[12] = front.x;
    visitor->global.m[13] = front.y;
    visitor->global.m[14] = front.z;
    visitor->ForceSyncPhysicsBody();
    visitor->UpdateInfluence();
    visitor->Activate();
    Engine().Simulate(1.0f / 60.0f);
  }
  const float travel = door->floats[163];
  ASSERT_FLOAT_EQ(door->floats[160], travel);
  ASSERT_TRUE(AreasJoined());

  Lua("SaveAll(\"dm5\", \"data://s.lua\")");
  const std::string first = ReadFile(DataRoot() + "s.lua");
  const size_t level = first.find("LoadBSP( \"data://oa/maps/oa_dm5.bsp\", 0.03125)\n");
  ASSERT_NE(level, std::string::npos) << first;
  EXPECT_LT(level, first.find("--begin DAS"));
  EXPECT_EQ(first.find("CloneActor("), std::string::npos) << "the level's actors come back with the level";
  const size_t script = first.find(kDoorScript);
  ASSERT_NE(script, std::string::npos) << first;
  const std::string door_lines = first.substr(script, first.find("s = SearchClass", script + 1) - script);
  EXPECT_NE(door_lines.find("SetScriptVariable( s, \"opened\", \""), std::string::npos) << door_lines;
  EXPECT_NE(door_lines.find("ActivateScript( s)"), std::string::npos) << door_lines;

  tamber_test::TempDir result;
  std::ofstream(result.Path() + "travel.txt") << travel;
  ASSERT_EQ(RunLoadingProcess(result.Path()), 0) << ReadFile(result.Path() + "output.txt");
  EXPECT_EQ(ReadFile(result.Path() + "complaints.txt"), "");
  const std::string second = ReadFile(result.Path() + "s.lua");
  if (second != first) {
    std::istringstream a(first), b(second);
    std::string la, lb;
    int number = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++number;
    ADD_FAILURE() << "the saves differ at line " << number << ":\n  " << la << "\n  " << lb;
  }
  EXPECT_EQ(Complaints(log), "");
}

// The loading half: the save alone (the data folder's own link to the OpenArena data), loaded,
// saved again, then one frame.
TEST(BspSaveRoundTrip, LoadsAndSavesAgain) {
  const char* from = std::getenv(kFromVariable);
  const char* result = std::getenv(kResultVariable);
  if (!from || !result) GTEST_SKIP() << "started by the round trip test";
  for (const char* file : {"s.lua", "s.png"})
    fs::copy_file(std::string(from) + file, DataRoot() + file, fs::copy_options::overwrite_existing);
  Engine().Resize(640, 480, 640, 480);
  LinkOpenArena();
  LogCapture log;
  Lua("RunScriptFromFile('data://s.lua')");
  Lua("SaveAll(\"dm5\", \"data://s.lua\")");
  fs::copy_file(DataRoot() + "s.lua", std::string(result) + "s.lua");
  std::ofstream(std::string(result) + "complaints.txt") << Complaints(log);

  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_STREQ(room_graph.bsp_level->path.text, "data://oa/maps/oa_dm5.bsp");
  uint32_t movers = 0;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    movers += std::string(a->name.text).rfind("BSP_door_", 0) == 0;
  EXPECT_EQ(movers, 9u);
  _actor3* door = Actor("BSP_door_4");
  ASSERT_NE(door, nullptr);
  float travel = 0.0f;
  std::ifstream(std::string(result) + "travel.txt") >> travel;
  ASSERT_GT(travel, 0.0f);
  const _vec3 closed = PositionOf(door);
  // A frame without time: the door takes the place the save gave it and opens its portal.
  Engine().Simulate(0.0f);
  EXPECT_NEAR(door->floats[160], travel, 1e-4f);
  const _vec3 open = PositionOf(door);
  EXPECT_NEAR(open.x, closed.x + door->floats[164] * travel, 1e-4f);
  EXPECT_NEAR(open.y, closed.y + door->floats[165] * travel, 1e-4f);
  EXPECT_NEAR(open.z, closed.z + door->floats[166] * travel, 1e-4f);
  EXPECT_TRUE(AreasJoined());
  EXPECT_EQ(door->script->state, 1);
}

}  // namespace
