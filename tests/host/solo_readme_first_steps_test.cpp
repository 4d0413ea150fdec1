// The README's "First steps" as a new user follows them: every fenced block of the section runs
// in order in a fresh folder laid out like a checkout (a copy of gamedata/ and the build), shell
// blocks with bash, Lua blocks typed into the running game line by line, and after each block
// the test checks what the README says it does: the spectator moves with the keys, the level is
// drawn around the camera, the model stands in front of it, the sound and the music reach the
// sound device (OpenAL Soft's wave writer), the save reloads its level and loads back into the
// running game without doubling anything (its only error lines say that the player "en" is not
// there), the exposure keys change the exposure, the dialogue's keys choose, the keys walk the
// player's actor through a door, and a save made then loads in a fresh game that made "en" first.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_process.h"
#include "support/harness.h"
#include "support/picture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamber_test::DifferingPixels;
using tamber_test::Picture;
using tamber_test::ReadPicture;
using tamber_test::RunProgram;
using tamber_test::SplitLines;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: start-up compiles every shader on a software renderer, and CI machines are slow.
constexpr seconds kStartTimeout{180};
constexpr seconds kStepTimeout{120};
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kGameCommand = "build/host/game";

struct Block {
  std::string heading;   // the "###" heading the block stands under
  std::string language;  // "sh" or "lua"
  std::string text;
  int line = 0;
};

// The fenced blocks of the README section "## First steps", in order.
std::vector<Block> FirstStepsBlocks() {
  std::ifstream file(tamber_test::SourceDir() + "/README.md");
  std::vector<Block> blocks;
  std::string line, heading;
  bool in_section = false;
  Block* open = nullptr;
  for (int number = 1; std::getline(file, line); ++number) {
    if (open) {
      if (line == "```") {
        open = nullptr;
      } else {
        open->text += line + "\n";
      }
      continue;
    }
    if (line.rfind("## ", 0) == 0) in_section = line == "## First steps";
    if (!in_section) continue;
    if (line.rfind("### ", 0) == 0) heading = line.substr(4);
    if (line.rfind("```", 0) == 0) {
      blocks.push_back({heading, line.substr(3), "", number});
      open = &blocks.back();
    }
  }
  return blocks;
}

// What OpenAL Soft's wave writer has written so far, as samples.
class WaveCapture {
public:
  explicit WaveCapture(std::string path) : path_(std::move(path)) {}

  // Samples written so far (every channel), or none while the header is not there.
  std::vector<float> Samples() const {
    std::ifstream file(path_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return samples;
    size_t at = 12, data = 0;
    int bits = 0, tag = 0;
    while (at + 8 <= bytes.size()) {
      const std::string id = bytes.substr(at, 4);
      uint32_t size;
      std::memcpy(&size, bytes.data() + at + 4, 4);
      if (id == "fmt " && at + 24 <= bytes.size()) {
        uint16_t t, b;
        std::memcpy(&t, bytes.data() + at + 8, 2);
        std::memcpy(&b, bytes.data() + at + 22, 2);
        tag = t;
        bits = b;
      }
      if (id == "data") {
        data = at + 8;
        break;
      }
      at += 8 + size;
    }
    if (!data) return samples;
    // The writer's 32-bit samples are floats (extensible or float tag); 16-bit ones integers.
    if (bits == 32 && (tag == 3 || tag == 0xFFFE)) {
      for (size_t i = data; i + 4 <= bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, bytes.data() + i, 4);
        samples.push_back(v);
      }
    } else if (bits == 16) {
      for (size_t i = data; i + 2 <= bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        samples.push_back(v / 32768.0f);
      }
    }
    return samples;
  }

  static float Loudest(const std::vector<float>& samples, size_t from, size_t to) {
    float loudest = 0.0f;
    for (size_t i = from; i < to && i < samples.size(); ++i) loudest = std::max(loudest, std::fabs(samples[i]));
    return loudest;
  }

private:
  std::string path_;
};

constexpr size_t kSamplesPerSecond = 44100 * 2;  // the wave writer's default: 44.1 kHz stereo
constexpr float kAudible = 0.01f;

// The game in a folder laid out like a checkout, its standard input a pipe the test types into.
class Game : public tamber_test::GameProcess {
public:
  Game(const std::string& folder, const std::vector<std::string>& environment)
      : GameProcess(kGameCommand, folder, environment), folder_(folder) {}

  // Runs a line as typed, followed in the same chunk by a marker for its answer. True once the
  // answer came; `printed` gets what the game printed from the line on (its log lines).
  bool Do(const std::string& line, std::string* printed = nullptr, Clock::duration timeout = kStepTimeout) {
    return Send(line + " return " + std::to_string(next_marker_), printed, timeout);
  }

  // The printed values of an expression ("" when no answer came), the log lines left out.
  std::string Ask(const std::string& expression) {
    std::string printed;
    if (!Send("return " + std::to_string(next_marker_) + ", " + expression, &printed, kStepTimeout)) return "";
    const size_t newline = printed.rfind('\n');
    return newline == std::string::npos ? printed : printed.substr(newline + 1);
  }

  bool Frames(int count) {
    for (int i = 0; i < count; ++i)
      if (!Do("")) return false;
    return true;
  }

  // Holds keys down until two whole frames have seen them, then lets go.
  void Press(const std::vector<std::string>& keys, int frames = 2) {
    KeysDown(keys);
    Frames(frames);
    KeysUp(keys);
    Frames(2);
  }

  void KeysDown(const std::vector<std::string>& keys) { GameProcess::KeysDown(keys, kStartTimeout); }

  // F11: the next screenshot gamedata/shot_NNNN.png.
  bool Screenshot(Picture& picture) {
    char name[64];
    std::snprintf(name, sizeof name, "gamedata/shot_%04d.png", shots_++);
    Press({"F11"});
    const auto end = Clock::now() + kStepTimeout;
    while (Clock::now() < end) {
      if (ReadPicture(folder_ + name, picture)) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

private:
  // The marker is the chunk's first value, which the console prints last: it ends the line
  // of the answer, alone or after the other values.
  bool Send(const std::string& chunk, std::string* printed, Clock::duration timeout) {
    const std::string marker = std::to_string(next_marker_++);
    const size_t before = Output().size();
    if (!Write(chunk + "\n")) return false;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      const std::string added = Output().substr(before);
      for (size_t at = added.find(marker + " \n"); at != std::string::npos; at = added.find(marker + " \n", at + 1)) {
        if (at != 0 && added[at - 1] != '\n' && added[at - 1] != ' ') continue;
        if (printed) *printed = added.substr(0, at);
        return true;
      }
      if (OutputClosed()) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::string folder_;
  int next_marker_ = 515100;
  int shots_ = 0;
};

// The names of every actor and of every room, as one answer each.
constexpr const char* kActors =
    "(function() local t, i = \"\", 0 while GetClassByIndex(6, i) ~= 0 do "
    "t = t .. GetClassName(GetClassByIndex(6, i)) .. \",\" i = i + 1 end return t end)()";
constexpr const char* kRooms =
    "(function() local t, r = \"\", GetNextRoom(0) while r ~= 0 do "
    "t = t .. GetClassName(r) .. \",\" r = GetNextRoom(r) end return t end)()";

std::string Tail(const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; }

// Error lines among a command's output: misuse lines, errors and Lua errors.
std::vector<std::string> ErrorLines(const std::string& output) {
  std::vector<std::string> errors;
  for (const std::string& line : SplitLines(output))
    if (line.rfind("'", 0) == 0 || line.rfind("!error", 0) == 0 || line.rfind("!!!error", 0) == 0 ||
        line.find("[string \"") != std::string::npos)
      errors.push_back(line);
  return errors;
}

std::vector<float> Numbers(const std::string& answer) {
  std::vector<float> numbers;
  std::istringstream in(answer);
  for (float v; in >> v;) numbers.push_back(v);
  return numbers;
}

// The exposure the game holds, read back from a save of its settings.
float Exposure(Game& game, const std::string& folder) {
  game.Do("SaveAll(\"exposure\", \"data://exposure_check.lua\")");
  std::ifstream file(folder + "gamedata/exposure_check.lua");
  for (std::string line; std::getline(file, line);)
    if (line.rfind("SetGlobalParameterf( 28, ", 0) == 0) return std::strtof(line.c_str() + 25, nullptr);
  return NAN;
}

// After the README's lines of "Walk a level as the player": "en" has the keys, the camera and
// the player's capsule, the default scene's room is gone, and "en" stands in front of the door
// BSP_door_8 (a slab across y that slides up). Held W walks it through the door: from the near
// side of the door's plane to the far side, the whole capsule past it. (Walking, the shape an
// actor is born with stops in the doorway; running would press it through.)
void WalkThroughTheDoor(Game& game) {
  EXPECT_EQ(game.Ask("IsActorUserControlled(en), GetShapeType(SearchClass(\"en#null_shape\"))"), "2 1 ");
  EXPECT_EQ(game.Ask("GetClassType(SearchClass(\"empty\"))"), "897 ");
  EXPECT_EQ(game.Ask(kRooms), "props, ");
  const std::vector<float> door = Numbers(game.Ask(
      "GetActorPosition(SearchClass(\"BSP_door_8\"), 0), GetActorPosition(SearchClass(\"BSP_door_8\"), 1)"));
  ASSERT_EQ(door.size(), 2u);
  const float door_x = door[1], door_y = door[0];
  // Printed last value first: z, y, x.
  const char* where = "GetActorPosition(en, 0), GetActorPosition(en, 1), GetActorPosition(en, 2)";
  // The camera follows it: GetCamPos answers the position of the actor in focus.
  const std::vector<float> seen = Numbers(game.Ask(std::string(where) + ", GetCamPos()"));
  ASSERT_EQ(seen.size(), 6u);
  const std::vector<float> before(seen.begin() + 3, seen.end());
  EXPECT_EQ(std::vector<float>(seen.begin(), seen.begin() + 3), before);
  EXPECT_GT(before[1], door_y + 2.0f) << "not in front of the door";

  // The door opens slowly (0.2 units a second), and the game's clock runs behind the wall
  // clock on a software renderer: wait long enough.
  constexpr float kRadius = 0.46875f;
  std::vector<float> at = before;
  game.KeysDown({"w"});
  const auto end = Clock::now() + seconds(240);
  while (Clock::now() < end && at.size() == 3 && at[1] > door_y - kRadius) {
    game.Frames(10);
    at = Numbers(game.Ask(where));
  }
  game.KeysUp({"w"});
  ASSERT_EQ(at.size(), 3u);
  EXPECT_LT(at[1], door_y - kRadius) << "en stopped at y = " << at[1] << ", the door's plane is y = " << door_y;
  EXPECT_NEAR(at[2], door_x, 1.0f - kRadius) << "through the doorway, not beside it";
}

// The last lines of every save give the keys and the camera to "en".
const std::vector<std::string> kWithoutPlayer = {"'SetUserControlledActor' : en not found.",
                                                 "'SetActorInFocus' : en not found."};

// "Save and load" on a save made while walking as the player: a fresh game makes "en" with the
// walk's lines before its LoadBSP, then loads the save with the README's line. Nothing is
// refused, and "en" stands at the level's player start with the keys and the camera.
void LoadTheWalkInAFreshGame(std::unique_ptr<Game>& game, const std::string& folder,
                             const std::vector<std::string>& environment, const std::string& walk,
                             const std::string& load_line) {
  game->Press({"F12"});
  const auto end = Clock::now() + kStepTimeout;
  while (Clock::now() < end && !fs::exists(folder + "gamedata/save_0001.lua"))
    std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(fs::exists(folder + "gamedata/save_0001.lua"));
  std::string load = load_line;
  const size_t number = load.find("save_0000.lua");
  ASSERT_NE(number, std::string::npos) << load;
  load.replace(number, 13, "save_0001.lua");

  game = std::make_unique<Game>(folder, environment);
  ASSERT_TRUE(game->Started());
  ASSERT_TRUE(game->Do("", nullptr, kStartTimeout)) << game->Output();
  std::string output;
  for (const std::string& line : SplitLines(walk)) {
    if (line.rfind("LoadBSP", 0) == 0) break;
    ASSERT_TRUE(game->Do(line, &output));
    EXPECT_TRUE(ErrorLines(output).empty()) << output;
  }
  ASSERT_TRUE(game->Do(load, &output)) << Tail(game->Output());
  EXPECT_TRUE(ErrorLines(output).empty()) << output;
  EXPECT_EQ(game->Ask("IsActorUserControlled(en)"), "1 ");
  // Printed last value first: z, y, x, then the camera's, which is the position of the actor in focus.
  const std::vector<float> seen = Numbers(
      game->Ask("GetActorPosition(en, 0), GetActorPosition(en, 1), GetActorPosition(en, 2), GetCamPos()"));
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(std::vector<float>(seen.begin(), seen.begin() + 3), std::vector<float>(seen.begin() + 3, seen.end()));
  EXPECT_EQ(seen[4], 36.125f);
  EXPECT_EQ(seen[5], 10.125f);
}

bool ToolsPresent() {
  return RunProgram({"xdotool", "version"}) == 0 && RunProgram({"unzip", "-v"}) == 0;
}

TEST(ReadmeFirstSteps, EveryBlockRunsAndDoesWhatTheReadmeSays) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  ASSERT_TRUE(ToolsPresent()) << "xdotool and unzip are needed (tools/deps.sh installs them)";
  const std::vector<Block> blocks = FirstStepsBlocks();
  ASSERT_FALSE(blocks.empty()) << "README.md has no fenced blocks under \"## First steps\"";

  // A fresh folder laid out like a checkout: the build beside a copy of the committed data.
  tamber_test::TempDir dir;
  const std::string folder = dir.Path();
  tamber_test::CopyGamedata(folder + "gamedata");
  std::error_code ec;
  const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  fs::create_directory_symlink(build, folder + "build", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(access((folder + kGameCommand).c_str(), X_OK), 0) << folder + kGameCommand;

  // The game's sound goes to a file: OpenAL Soft's wave writer.
  const std::string wave_path = folder + "sound.wav";
  dir.Write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=" + wave_path + "\n");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ALSOFT_DRIVERS=", 0) != 0 && entry.rfind("ALSOFT_CONF=", 0) != 0) environment.push_back(entry);
  }
  environment.push_back("ALSOFT_DRIVERS=wave");
  environment.push_back("ALSOFT_CONF=" + folder + "alsoft.conf");
  const WaveCapture sound(wave_path);

  std::unique_ptr<Game> game;
  Picture before_model, before_level;
  std::map<std::string, int> blocks_seen;
  std::string load_line;  // the line of "Save and load"

  for (const Block& block : blocks) {
    SCOPED_TRACE("README.md:" + std::to_string(block.line) + " (" + block.heading + ")");
    ++blocks_seen[block.heading];

    if (block.language == "sh" && block.text == std::string(kGameCommand) + "\n") {
      ASSERT_FALSE(game) << "the game is started twice";
      game = std::make_unique<Game>(folder, environment);
      ASSERT_TRUE(game->Started());
      ASSERT_TRUE(game->Do("", nullptr, kStartTimeout)) << game->Output();
      EXPECT_NE(game->Output().find("script name: data://scripts/default_scene.lua"), std::string::npos);
      // The keys move the spectator: W forward along its forward axis, S back.
      const std::vector<float> start = Numbers(game->Ask("GetCamPos()"));
      game->Press({"w"}, 6);
      const std::vector<float> ahead = Numbers(game->Ask("GetCamPos()"));
      game->Press({"s"}, 6);
      const std::vector<float> back = Numbers(game->Ask("GetCamPos()"));
      ASSERT_EQ(start.size(), 3u);
      ASSERT_EQ(ahead.size(), 3u);
      ASSERT_EQ(back.size(), 3u);
      // Printed last value first: z, y, x. Forward and back stay level and go opposite ways.
      const float fx = ahead[2] - start[2], fy = ahead[1] - start[1];
      const float bx = back[2] - ahead[2], by = back[1] - ahead[1];
      EXPECT_GT(std::hypot(fx, fy), 0.04f);
      EXPECT_GT(std::hypot(bx, by), 0.04f);
      EXPECT_LT(fx * bx + fy * by, -0.9f * std::hypot(fx, fy) * std::hypot(bx, by));
      EXPECT_FLOAT_EQ(ahead[0], start[0]);
      EXPECT_FLOAT_EQ(back[0], start[0]);
      continue;
    }

    if (block.language == "sh") {
      std::string output;
      // A shell step runs while the game waits: it would otherwise take the processors it draws
      // with, and the step has nothing to do with it.
      if (game) game->Pause(true);
      const int status = RunProgram({"bash", "-e", "-c", block.text}, folder, &output, true);
      if (game) game->Pause(false);
      ASSERT_EQ(status, 0) << block.text << output;
      if (block.heading == "Load an OpenArena level") {
        EXPECT_TRUE(fs::exists(folder + "gamedata/oa/maps/oa_dm1.bsp"));
        EXPECT_TRUE(fs::exists(folder + "gamedata/oa/sound/world/jumppad.wav"));
        EXPECT_TRUE(fs::exists(folder + "gamedata/oa/music/OA07.ogg"));
      } else if (block.heading == "Import and place a model") {
        EXPECT_TRUE(fs::exists(folder + "gamedata/models/WusonOBJ.obj"));
      } else if (block.heading == "A dialogue") {
        EXPECT_TRUE(fs::exists(folder + "gamedata/scripts/dialogues_HU.xml"));
        EXPECT_TRUE(fs::exists(folder + "gamedata/scripts/talk.lua"));
      } else {
        ADD_FAILURE() << "no check for this shell block:\n" << block.text;
      }
      continue;
    }

    ASSERT_EQ(block.language, "lua");
    ASSERT_TRUE(game) << "a Lua block before the game runs";
    if (block.heading == "Import and place a model") {
      ASSERT_TRUE(game->Screenshot(before_model));
    }
    if (block.heading == "Load an OpenArena level") {
      // The same view before the level: nothing there but the background.
      const size_t at = block.text.find("SetSpectatorPO(");
      ASSERT_NE(at, std::string::npos);
      const std::string place = block.text.substr(at, block.text.find('\n', at) - at);
      ASSERT_TRUE(game->Do(place + " SetGlobalParameterf(20, 0, 0, 0)"));
      ASSERT_TRUE(game->Screenshot(before_level));
      ASSERT_TRUE(game->Do("SetGlobalParameterf(20, 3, 0, 0)"));
    }
    if (block.heading == "Save and load") {
      load_line = block.text.substr(0, block.text.find('\n'));
      // F12 saves; the block's line loads that save.
      game->Press({"F12"});
      const auto end = Clock::now() + kStepTimeout;
      while (Clock::now() < end && !fs::exists(folder + "gamedata/save_0000.lua"))
        std::this_thread::sleep_for(milliseconds(50));
      std::ifstream file(folder + "gamedata/save_0000.lua");
      const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_NE(script.find("LoadBSP( \"data://oa/maps/oa_dm1.bsp\", 0.03125)\n"), std::string::npos);
      EXPECT_NE(script.find("ImportMesh( \"data://models/WusonOBJ.obj\", \"\")\n"), std::string::npos);
      EXPECT_NE(script.find("--begin room \"props\"\n"), std::string::npos);
      EXPECT_NE(script.find("--begin room \"empty\"\n"), std::string::npos);
      EXPECT_NE(script.find("SetGlobalParameterf( 20, 0.000000, 0.000000, 0.000000)\n"), std::string::npos);
      EXPECT_TRUE(fs::exists(folder + "gamedata/save_0000.png"));
      // A door the level spawned goes; only the level line of the save can bring it back.
      EXPECT_EQ(game->Ask(kActors), "BSP_door_8,BSP_door_5,BSP_door_2,BSP_door_4, ");
      ASSERT_TRUE(game->Do("DeleteActor(SearchClass(\"BSP_door_8\"))"));
      ASSERT_TRUE(game->Frames(2));
      EXPECT_EQ(game->Ask("GetClassType(SearchClass(\"BSP_door_8\"))"), "897 ");
    }

    // Each line as typed; the lines of the sound block wait for what they play.
    size_t sound_mark = 0;
    for (const std::string& line : SplitLines(block.text)) {
      SCOPED_TRACE(line);
      ASSERT_EQ(line.find("--"), std::string::npos) << "a comment would swallow the test's marker";
      if (line.rfind("PlayMusic", 0) == 0) {
        // The effect has ended: half a second of silence before the music.
        const auto end = Clock::now() + seconds(20);
        std::vector<float> samples = sound.Samples();
        while (Clock::now() < end &&
               (samples.size() < sound_mark + kSamplesPerSecond ||
                WaveCapture::Loudest(samples, samples.size() - kSamplesPerSecond / 2, samples.size()) > kAudible)) {
          std::this_thread::sleep_for(milliseconds(100));
          samples = sound.Samples();
        }
        EXPECT_LT(WaveCapture::Loudest(samples, samples.size() - kSamplesPerSecond / 2, samples.size()), kAudible)
            << "the sound never ended";
      }
      if (line.rfind("PlaySoundAt", 0) == 0 || line.rfind("PlayMusic", 0) == 0) sound_mark = sound.Samples().size();
      std::string output;
      ASSERT_TRUE(game->Do(line, &output)) << "no answer; the game said:\n" << Tail(game->Output());
      if (block.heading == "Save and load") {
        // The save gives the keys and the camera to "en", which this game has not made.
        EXPECT_EQ(ErrorLines(output), kWithoutPlayer) << output;
      } else if (line.rfind("LoadBSP", 0) != 0) {
        EXPECT_TRUE(ErrorLines(output).empty()) << output;
      }

      if (line.rfind("ImportMesh", 0) == 0) {
        // The model names no material file: one warning, as the README says.
        EXPECT_NE(output.find("!warning: mtl file cannot be opened.\n"), std::string::npos) << output;
      } else if (line.rfind("LoadBSP", 0) == 0) {
        // The level's doors are spawned as actors.
        EXPECT_EQ(game->Ask("GetClassType(SearchClass(\"BSP_door_2\"))"), "6 ");
        // It puts the actor made before it at its player start.
        if (block.heading == "Walk a level as the player") {
          EXPECT_EQ(game->Ask("GetActorPosition(en, 0), GetActorPosition(en, 1)"), "36.125000 10.125000 ");
        }
      } else if (block.heading == "Load an OpenArena level" && line.rfind("SetSpectatorPO", 0) == 0) {
        // Still 3 behind the point: at x = 13.125.
        EXPECT_EQ(game->Ask("GetCamPos()"), "1.562500 36.125000 13.125000 ");
      } else if (block.heading == "Load an OpenArena level" && line.rfind("SetGlobalParameterf(20, 0", 0) == 0) {
        EXPECT_EQ(game->Ask("GetCamPos()"), "1.562500 36.125000 10.125000 ");
        // Inside the level: where the same view showed only the background, walls all round.
        Picture view;
        ASSERT_TRUE(game->Screenshot(view));
        ASSERT_EQ(view.width, kWidth);
        ASSERT_EQ(before_level.width, kWidth);
        EXPECT_GT(DifferingPixels(before_level, view, 0, 80, kWidth, kHeight), kWidth * (kHeight - 80) * 2 / 3)
            << "the camera does not see the level";
      } else if (line.rfind("PlaySoundAt", 0) == 0 || line.rfind("PlayMusic", 0) == 0) {
        // Heard soon after.
        const auto end = Clock::now() + seconds(10);
        std::vector<float> samples = sound.Samples();
        while (Clock::now() < end && WaveCapture::Loudest(samples, sound_mark, samples.size()) <= kAudible) {
          std::this_thread::sleep_for(milliseconds(100));
          samples = sound.Samples();
        }
        EXPECT_GT(WaveCapture::Loudest(samples, sound_mark, samples.size()), kAudible)
            << line << " was not heard";
      }
    }

    if (block.heading == "Load an OpenArena level") {
      EXPECT_EQ(blocks_seen[block.heading], 2);
    } else if (block.heading == "Import and place a model") {
      EXPECT_EQ(game->Ask("GetClassType(SearchClass(\"props#wuson\"))"), "1 ");
      EXPECT_TRUE(fs::exists(folder + "gamedata/models/WusonOBJ.obj#0")) << "the import is kept beside the model";
      // It stands in front of the camera, low in the middle of the picture.
      Picture after;
      ASSERT_TRUE(game->Screenshot(after));
      ASSERT_EQ(after.width, kWidth);
      ASSERT_EQ(before_model.width, kWidth);
      EXPECT_GT(DifferingPixels(before_model, after, 440, 400, 840, 680), 400 * 280 / 4);
    } else if (block.heading == "Play a sound and music") {
      // The music goes on after the effect: still playing three seconds on.
      std::this_thread::sleep_for(seconds(3));
      const std::vector<float> samples = sound.Samples();
      EXPECT_GT(WaveCapture::Loudest(samples, samples.size() - kSamplesPerSecond, samples.size()), kAudible)
          << "the music stopped";
    } else if (block.heading == "Save and load") {
      // The README's line brought the level back with its four doors, once each, and both rooms
      // with their models and lights.
      EXPECT_EQ(game->Ask("GetClassType(SearchClass(\"props#wuson\")), GetClassType(SearchClass(\"empty#_12\"))"),
                "1 1 ");
      EXPECT_EQ(game->Ask("GetClassType(SearchClass(\"empty#key\"))"), "2 ");
      EXPECT_EQ(game->Ask(kRooms), "props,empty, ");
      EXPECT_EQ(game->Ask(kActors), "BSP_door_8,BSP_door_5,BSP_door_2,BSP_door_4, ");
      // Loaded as it is, the save meets the rooms still there: every line of them fails.
      std::string conflicts;
      ASSERT_TRUE(game->Do("RunScriptFromFile(\"data://save_0000.lua\")", &conflicts));
      EXPECT_NE(conflicts.find("'SetRoomMatrix' : 1 parameter, class conflicts with CT_ROOM."), std::string::npos)
          << conflicts;
      EXPECT_GT(ErrorLines(conflicts).size(), 10u) << conflicts;
    } else if (block.heading == "Walk a level as the player") {
      WalkThroughTheDoor(*game);
      ASSERT_FALSE(load_line.empty()) << "no line under \"Save and load\"";
      LoadTheWalkInAFreshGame(game, folder, environment, block.text, load_line);
    } else if (block.heading == "A dialogue") {
      // S moves the selection down to "Right"; R chooses it.
      game->Press({"s"});
      game->Press({"r"});
      EXPECT_NE(game->Output().find("\nchosen: right\n"), std::string::npos);
      EXPECT_EQ(game->Output().find("\nchosen: left\n"), std::string::npos);
      // Choosing again ends it: its text (and its large fixed line) leaves the screen.
      Picture talking, ended;
      ASSERT_TRUE(game->Screenshot(talking));
      game->Press({"r"});
      ASSERT_TRUE(game->Screenshot(ended));
      EXPECT_GT(DifferingPixels(talking, ended, 0, 80, kWidth, kHeight), 5000);
    } else if (block.heading != "Start and look around") {
      ADD_FAILURE() << "no check for this Lua block:\n" << block.text;
    }

    if (block.heading == "Save and load") {
      // The keys of "Exposure and effects", which has no block of its own: 8 raises the
      // exposure f[28], 7 lowers it; F1 shows the information panel at the left.
      const float exposure = Exposure(*game, folder);
      game->Press({"8"}, 4);
      const float raised = Exposure(*game, folder);
      game->Press({"7"}, 2);
      const float lowered = Exposure(*game, folder);
      EXPECT_GT(raised, exposure);
      EXPECT_LT(lowered, raised);
      Picture plain, information;
      ASSERT_TRUE(game->Screenshot(plain));
      game->Press({"F1"});
      ASSERT_TRUE(game->Screenshot(information));
      game->Press({"F1"});
      EXPECT_GT(DifferingPixels(plain, information, 0, 80, 280, 600), 280 * 520 / 5);
    }
  }

  for (const char* heading : {"Start and look around", "Load an OpenArena level", "Import and place a model",
                              "Play a sound and music", "Save and load", "A dialogue",
                              "Walk a level as the player"})
    EXPECT_GT(blocks_seen[heading], 0) << "README.md has no block under \"" << heading << "\"";
}

}  // namespace
