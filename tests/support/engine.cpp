/*
 * Keeps one data folder and one engine facade per process as function-local statics, each made on
 * first use: Folder copies the game data into a temporary directory, and Engine builds the facade
 * over that root, keeping the log lines of its construction for StartupLog.
 */
#include "support/engine.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/harness.h"

namespace tamber_test {

namespace {

std::vector<std::string> startup_log;

struct DataFolder {
  TempDir dir;
  DataFolder() { CopyGamedata(dir.Path()); }
};

DataFolder& Folder() {
  static DataFolder folder;
  return folder;
}

}  // namespace

const std::string& DataRoot() { return Folder().dir.Path(); }

tamberSDK& Engine() {
  static std::unique_ptr<tamberSDK> engine;
  if (!engine) {
    EnsureDevices();
    std::string options = "datapath = \"" + DataRoot() + "\"\nwidth = 640\nheight = 480\n";
    {
      LogCapture capture;
      engine = std::make_unique<tamberSDK>(options.c_str(), nullptr, nullptr);
      // The capture ends with its scope, so only construction's lines are kept.
      startup_log = capture.Lines();
    }
  }
  return *engine;
}

const std::vector<std::string>& StartupLog() {
  Engine();
  return startup_log;
}

std::string Lua(const std::string& lua) {
  tamberSDK& engine = Engine();
  // Through a %s-free format: the text itself is the format, so '%' must be doubled.
  std::string escaped;
  for (char c : lua) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  engine.ConsoleCommand(escaped.c_str());
  return engine.GetConsoleResultString();
}

}  // namespace tamber_test
