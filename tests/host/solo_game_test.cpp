// End-to-end runs of the real game program: each test starts `game` in a temporary working
// directory holding a copy of gamedata/, types Lua into its standard input, presses keys with
// xdotool and reads what it prints and the screenshots it writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_process.h"
#include "support/harness.h"
#include "support/picture.h"

// Last: its macros (Bool, Status, None...) must not meet the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamber_test::ArgumentPointers;
using tamber_test::DifferingPixels;
using tamber_test::Picture;
using tamber_test::ReadPicture;
using tamber_test::RunProgram;
using tamber_test::SplitLines;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: start-up compiles every shader on a software renderer, and CI machines are slow.
constexpr seconds kStartTimeout{120};
constexpr seconds kStepTimeout{60};
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string GameProgram() {
  // CTest runs in the build folder; otherwise the program is beside this one's folder.
  std::error_code ec;
  if (access("host/game", X_OK) == 0) return fs::absolute("host/game", ec).string();
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "host" / "game").string();
}

// The environment of a child: ours with `drop` removed and the sound kept silent.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool keep = entry.rfind("ALSOFT_DRIVERS=", 0) != 0;
    for (const std::string& name : drop)
      if (entry.rfind(name + "=", 0) == 0) keep = false;
    if (keep) env.push_back(entry);
  }
  env.push_back("ALSOFT_DRIVERS=null");
  return env;
}

// A display for the game: the one we run under (xvfb-run), else an Xvfb of our own.
class TestDisplay {
public:
  TestDisplay() {
    const char* current = std::getenv("DISPLAY");
    if (current && *current) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp"};
    std::vector<char*> args = ArgumentPointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~TestDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  pid_t pid_ = -1;
};

TestDisplay& TheDisplay() {
  static TestDisplay display;
  return display;
}

// Asks a window to close the way a window manager's close button does.
bool RequestWindowClose(unsigned long window) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open_display = reinterpret_cast<::Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(::Display*, const char*, Bool)>(dlsym(lib, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(::Display*, Window, Bool, long, XEvent*)>(dlsym(lib, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(::Display*, Bool)>(dlsym(lib, "XSync"));
  auto close_display = reinterpret_cast<int (*)(::Display*)>(dlsym(lib, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && sync && close_display) {
    if (::Display* display = open_display(nullptr)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = send_event(display, window, False, NoEventMask, &event) != 0;
      sync(display, False);
      close_display(display);
    }
  }
  dlclose(lib);
  return sent;
}

int BrightPixels(const Picture& picture, int cx, int cy, int half_width, int half_height) {
  int count = 0;
  for (int y = cy - half_height; y < cy + half_height; ++y)
    for (int x = cx - half_width; x < cx + half_width; ++x) {
      const uint8_t* p = picture.At(x, y);
      if (p[0] > 160 && p[1] > 160 && p[2] > 160) ++count;
    }
  return count;
}

// Rows of bright text in the middle of the picture below the credit lines: the help shows
// one row of text per line of it.
int TextRows(const Picture& picture) {
  int rows = 0;
  bool in_row = false;
  for (int y = 100; y < picture.height; ++y) {
    const bool bright = BrightPixels(picture, picture.width / 2, y, 300, 1) > 0;
    if (bright && !in_row) ++rows;
    in_row = bright;
  }
  return rows;
}

struct GameOptions {
  std::string config;  // "config.ini" in the working directory when not empty
  bool with_display = true;
  bool with_data = true;
};

// The folder the game runs in, made before it starts: a copy of gamedata/ and the settings.
struct GameFolder {
  explicit GameFolder(const GameOptions& options) {
    TheDisplay();
    if (options.with_data) tamber_test::CopyGamedata((fs::path(dir_.Path()) / "gamedata").string());
    if (!options.config.empty()) dir_.Write("config.ini", options.config);
  }
  tamber_test::TempDir dir_;
};

class Game : private GameFolder, public tamber_test::GameProcess {
public:
  explicit Game(const GameOptions& options)
      : GameFolder(options),
        GameProcess(GameProgram(), dir_.Path(),
                    ChildEnvironment(options.with_display ? std::vector<std::string>{}
                                                          : std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"})) {}

  std::string Path(const std::string& relative) const { return dir_.Path() + relative; }
  std::string Errors() const { return dir_.Read("stderr.txt"); }

  bool HasLine(const std::string& line) {
    for (const std::string& l : SplitLines(Output()))
      if (l == line) return true;
    return false;
  }

  bool WaitForLine(const std::string& line, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (HasLine(line)) return true;
      if (OutputClosed()) return HasLine(line);
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  void Send(const std::string& line) { ASSERT_TRUE(Write(line + "\n")); }

  // A console round trip: the line runs in a frame and its answer is printed at that frame's
  // end. A unique number marks the answer.
  bool RoundTrip(Clock::duration timeout = kStepTimeout) {
    const std::string marker = std::to_string(next_marker_++);
    Send("return " + marker);
    return WaitForLine(marker + " ", timeout);
  }

  // Sends a console line as typed and returns the first line printed after it: the answer,
  // as nothing else prints in a quiet frame.
  std::string Ask(const std::string& line) {
    const size_t before = Output().size();
    Send(line);
    const auto end = Clock::now() + kStepTimeout;
    while (Clock::now() < end) {
      const std::string added = Output().substr(before);
      const size_t newline = added.find('\n');
      if (newline != std::string::npos) return added.substr(0, newline);
      if (OutputClosed()) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return "<no answer>";
  }

  // Runs a Lua statement through the console and waits until it has run.
  bool Do(const std::string& statement) {
    const std::string marker = std::to_string(next_marker_++);
    Send(statement + " return " + marker);
    return WaitForLine(marker + " ", kStepTimeout);
  }

  unsigned long Window() { return GameProcess::Window(kStartTimeout); }

  // The game samples the keyboard once a frame, so a key must stay down until a whole frame
  // has seen it: two console round trips after each change guarantee that.
  void KeyDown(const std::string& key) { KeysDown({key}, kStartTimeout); }
  void KeyUp(const std::string& key) { KeysUp({key}); }
  // Presses and releases a key the given time apart, in one xdotool run: shorter than a frame,
  // both may fall between two polls of the game.
  void QuickTap(const std::string& key, const std::string& seconds) {
    RunProgram({"xdotool", "windowfocus", "--sync", std::to_string(Window())});
    RunProgram({"xdotool", "keydown", key, "sleep", seconds, "keyup", key});
  }
  bool Tap(const std::string& key) {
    KeyDown(key);
    const bool seen = RoundTrip() && RoundTrip();
    KeyUp(key);
    return seen && RoundTrip() && RoundTrip();
  }

  bool WaitForFile(const std::string& relative, Picture& picture) {
    const auto end = Clock::now() + kStepTimeout;
    while (Clock::now() < end) {
      if (ReadPicture(Path(relative), picture)) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::string LastLine() {
    const std::vector<std::string> lines = SplitLines(Output());
    return lines.empty() ? "" : lines.back();
  }

private:
  int next_marker_ = 424200;
};

bool ToolsPresent() {
  TheDisplay();  // xdotool needs a display even to say its version
  return RunProgram({"xdotool", "version"}) == 0;
}

TEST(Game, StartsTheDefaultSceneTakesScreenshotsAndQuitsFromThePause) {
  ASSERT_TRUE(ToolsPresent()) << "xdotool is needed (tools/deps.sh installs it)";
  Game game({});
  ASSERT_TRUE(game.Started());
  ASSERT_TRUE(game.RoundTrip(kStartTimeout)) << game.Output() << game.Errors();

  const std::string output = game.Output();
  EXPECT_EQ(output.rfind("main.\n", 0), 0u) << output.substr(0, 200);
  for (const char* line : {".info: datapath=gamedata/", ".info: width=1280", ".info: height=720",
                           ".info: num_threads=4"})
    EXPECT_TRUE(game.HasLine(line)) << line;
  EXPECT_EQ(output.find("!warning: global key"), std::string::npos);

  // The default scene's meshes stand in the room "empty"; '%' reaches Lua as the operator.
  EXPECT_EQ(game.Ask("return GetClassType(SearchClass(\"empty#_12\"))"), "1 ");
  EXPECT_EQ(game.Ask("return 7 % 4 * 100"), "300 ");

  Picture scene, empty, paused;
  ASSERT_TRUE(game.Tap("F11"));
  ASSERT_TRUE(game.WaitForFile("gamedata/shot_0000.png", scene));
  EXPECT_EQ(scene.width, kWidth);
  EXPECT_EQ(scene.height, kHeight);
  EXPECT_EQ(scene.bit_depth, 8);
  EXPECT_EQ(scene.colour_type, PNG_COLOR_TYPE_RGBA);

  // The scene's lights, baked into its lightmaps, suit the start-up exposure: the body below
  // the face is bright, not a dark silhouette.
  int sum = 0, count = 0;
  for (int y = 485; y < 525; ++y)
    for (int x = 610; x < 670; ++x, ++count) sum += std::max({scene.At(x, y)[0], scene.At(x, y)[1], scene.At(x, y)[2]});
  EXPECT_GT(sum / count, 120);  // unlit it is about 50

  // Without the room the same view shows only the background: the model was in the centre.
  ASSERT_TRUE(game.Do("DeleteRoom( SearchClass( \"empty\"))"));
  ASSERT_TRUE(game.Tap("F11"));
  ASSERT_TRUE(game.WaitForFile("gamedata/shot_0001.png", empty));
  ASSERT_EQ(empty.width, kWidth);
  ASSERT_EQ(empty.height, kHeight);
  const int box = 160;
  EXPECT_GT(DifferingPixels(scene, empty, kWidth / 2 - box, kHeight / 2 - box, kWidth / 2 + box, kHeight / 2 + box),
            box * box / 5);

  // Escape pauses: the centred "PAUSED" and its hint below appear. A black background
  // leaves the bright text as the only bright pixels there.
  ASSERT_TRUE(game.Do("SetGlobalParameterf( 0, 0, 0, 0)"));

  // H shows the help centred, one row of text per line of it, and hides it again.
  Picture help;
  ASSERT_TRUE(game.Tap("h"));
  ASSERT_TRUE(game.Tap("F11"));
  ASSERT_TRUE(game.WaitForFile("gamedata/shot_0002.png", help));
  ASSERT_TRUE(game.Tap("h"));
  ASSERT_EQ(help.width, kWidth);
  ASSERT_EQ(help.height, kHeight);
  const int text_rows = TextRows(help);
  EXPECT_GE(text_rows, 15);  // 18 lines; a tall letter may join two
  EXPECT_LE(text_rows, 18);

  ASSERT_TRUE(game.Tap("Escape"));
  ASSERT_TRUE(game.Tap("F11"));
  ASSERT_TRUE(game.WaitForFile("gamedata/shot_0003.png", paused));
  ASSERT_EQ(paused.width, kWidth);
  ASSERT_EQ(paused.height, kHeight);
  EXPECT_EQ(BrightPixels(paused, kWidth / 2, kHeight / 2 - 150, 150, 40), 0);
  EXPECT_GT(BrightPixels(paused, kWidth / 2, kHeight / 2, 90, 22), 150);
  EXPECT_GT(BrightPixels(paused, kWidth / 2, kHeight / 2 + 40, 90, 14), 50);
  // Screenshots land in the game's working copy, nowhere else.
  EXPECT_FALSE(fs::exists(fs::path(tamber_test::SourceDir()) / "gamedata" / "shot_0003.png"));
  if (const char* keep = std::getenv("TAMBER_KEEP_SHOTS"))
    for (const char* name : {"shot_0000.png", "shot_0001.png", "shot_0002.png", "shot_0003.png"})
      fs::copy_file(game.Path("gamedata/") + name, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);

  // Return held in the pause ends the game.
  game.KeyDown("Return");
  const int status = game.WaitForExit(kStepTimeout);
  game.KeyUp("Return");
  EXPECT_EQ(status, 0) << game.Errors();
  EXPECT_EQ(game.LastLine(), "return.");
}

TEST(Game, EveryPipedConsoleLineRunsInOrderAndAnErrorIsShownOnce) {
  Game game({});
  ASSERT_TRUE(game.Started());
  // All in one write before the game has even started, as when a file is piped into it: 200
  // numbered lines, a line over the console's limit, and lines after it.
  std::string text;
  for (int i = 1; i <= 200; ++i)
    text += "seen = (seen or 0) + 1 return seen == " + std::to_string(i) + " and " + std::to_string(i) + " or -1\n";
  text += "return \"" + std::string(1100, 'x') + "\"\n";
  text += "return 201\nnosuch()\nreturn 202\n";
  ASSERT_EQ(write(game.Input(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_TRUE(game.WaitForLine("202 ", kStartTimeout)) << game.Output() << game.Errors();

  std::vector<std::string> answers;
  int refusals = 0, errors = 0;
  for (const std::string& line : SplitLines(game.Output())) {
    if (line == "!error: console line of 1109 bytes refused, the limit is 1023.") {
      answers.push_back("refused");
      ++refusals;
    } else if (line.find("attempt to call global 'nosuch'") != std::string::npos) {
      answers.push_back("error");
      ++errors;
    } else if (!line.empty() && line.back() == ' ' && line.find_first_not_of("-0123456789 ") == std::string::npos) {
      answers.push_back(line.substr(0, line.size() - 1));
    }
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 200; ++i) expected.push_back(std::to_string(i));
  for (const char* next : {"refused", "201", "error", "202"}) expected.push_back(next);
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(errors, 1) << "a Lua error is shown once";
  ASSERT_TRUE(RequestWindowClose(game.Window()));
  EXPECT_EQ(game.WaitForExit(kStepTimeout), 0);
}

TEST(Game, AShortTapAndAHoldOfHBothToggleTheHelp) {
  ASSERT_TRUE(ToolsPresent()) << "xdotool is needed (tools/deps.sh installs it)";
  Game game({});
  ASSERT_TRUE(game.Started());
  ASSERT_TRUE(game.RoundTrip(kStartTimeout)) << game.Output() << game.Errors();
  // Black and empty behind the help: its letters are the only bright pixels.
  ASSERT_TRUE(game.Do("DeleteRoom( SearchClass( \"empty\")) SetGlobalParameterf( 0, 0, 0, 0)"));

  struct Case {
    const char* hold;
    bool help_after;
  } cases[] = {{"0.01", true}, {"0.01", false}, {"0.2", true}, {"0.2", false}};
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("hold ") + c.hold + (c.help_after ? " shows" : " hides"));
    game.QuickTap("h", c.hold);
    // The press is seen in one frame and the release in a later one: three frames after the
    // tap both have happened.
    ASSERT_TRUE(game.RoundTrip() && game.RoundTrip() && game.RoundTrip());
    ASSERT_TRUE(game.Tap("F11"));
    char name[64];
    std::snprintf(name, sizeof name, "gamedata/shot_%04d.png", shot++);
    Picture picture;
    ASSERT_TRUE(game.WaitForFile(name, picture));
    if (c.help_after)
      EXPECT_GE(TextRows(picture), 15);
    else
      EXPECT_EQ(TextRows(picture), 0);
  }
  ASSERT_TRUE(RequestWindowClose(game.Window()));
  EXPECT_EQ(game.WaitForExit(kStepTimeout), 0);
}

TEST(Game, F12SavesTheGameInItsDataFolder) {
  ASSERT_TRUE(ToolsPresent()) << "xdotool is needed (tools/deps.sh installs it)";
  Game game({});
  ASSERT_TRUE(game.Started());
  ASSERT_TRUE(game.RoundTrip(kStartTimeout)) << game.Output() << game.Errors();
  ASSERT_TRUE(game.Tap("F12"));
  // The script is renamed into place last, after its picture.
  const auto end = Clock::now() + kStepTimeout;
  while (Clock::now() < end && !fs::exists(game.Path("gamedata/save_0000.lua")))
    std::this_thread::sleep_for(milliseconds(20));
  std::ifstream file(game.Path("gamedata/save_0000.lua"), std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(script.rfind("--\nRenderProgressBar( 0.000000, \"data://save_0000.png\")\n", 0), 0u) << script.substr(0, 200);
  EXPECT_NE(script.find("SetUserControlledActor( \"en\")\n"), std::string::npos);
  Picture picture;
  ASSERT_TRUE(ReadPicture(game.Path("gamedata/save_0000.png"), picture));
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  EXPECT_FALSE(fs::exists(game.Path("gamedata/save_0001.lua"))) << "one save per release";
}

TEST(Game, ConfigIniOverridesTheOptionsResizesAndClosingTheWindowEndsTheGame) {
  // Well past the 1,023 characters an option text once held: the assignment at the end counts.
  Game game({"-- " + std::string(1500, 'x') + "\nwidth=800\n"});
  ASSERT_TRUE(game.Started());
  ASSERT_TRUE(game.RoundTrip(kStartTimeout)) << game.Output() << game.Errors();
  EXPECT_TRUE(game.HasLine(".info: width=800"));
  EXPECT_TRUE(game.HasLine(".info: height=720"));

  // Escape twice: paused and running again, so Return alone does not end it.
  ASSERT_TRUE(game.Tap("Escape"));
  ASSERT_TRUE(game.Tap("Escape"));
  ASSERT_TRUE(game.Tap("Return"));

  // A new window size reaches the engine: the next screenshot has it.
  RunProgram({"xdotool", "windowsize", "--sync", std::to_string(game.Window()), "640", "480"});
  ASSERT_TRUE(game.RoundTrip() && game.RoundTrip());
  ASSERT_TRUE(game.Tap("F11"));
  Picture shot;
  ASSERT_TRUE(game.WaitForFile("gamedata/shot_0000.png", shot));
  EXPECT_EQ(shot.width, 640);
  EXPECT_EQ(shot.height, 480);

  ASSERT_TRUE(RequestWindowClose(game.Window()));
  EXPECT_EQ(game.WaitForExit(kStepTimeout), 0) << game.Errors();
  EXPECT_EQ(game.LastLine(), "return.");
}

TEST(Game, WithoutGamedataInTheWorkingDirectoryTheFolderBesideTheProgramServes) {
  Game game({.config = "", .with_display = true, .with_data = false});
  ASSERT_TRUE(game.Started());
  ASSERT_TRUE(game.RoundTrip(kStartTimeout)) << game.Output() << game.Errors();
  const fs::path program = fs::canonical(GameProgram());
  EXPECT_TRUE(game.HasLine(".info: datapath=" + program.parent_path().string() + "/gamedata/"));
  ASSERT_TRUE(RequestWindowClose(game.Window()));
  EXPECT_EQ(game.WaitForExit(kStepTimeout), 0) << game.Errors();
}

TEST(Game, WithoutADisplayItReportsTheWindowAndEnds) {
  Game game({.config = "", .with_display = false, .with_data = true});
  ASSERT_TRUE(game.Started());
  // Standard input is a pipe, not a terminal: no wait for Enter.
  EXPECT_EQ(game.WaitForExit(kStepTimeout), 0);
  const std::vector<std::string> lines = SplitLines(game.Output());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "main.");
  EXPECT_TRUE(game.HasLine("!!!error: cannot create window (1280x720)!"));
  EXPECT_EQ(lines.back(), "return.");
}

}  // namespace
