// The folders stand on floors: a file includes headers of its own floor and those below,
// never of a floor above (a lower module reaches a higher one through a hook record).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// world and import share floor 2, so they may include each other; an include is reported only when
// its folder's floor is strictly higher.
const std::map<std::string, int> kFloors = {
    {"core", 0}, {"scene", 1}, {"world", 2}, {"import", 2}, {"gameplay", 3}, {"engine", 4}, {"host", 5},
};

// "folder/file: #include "higher/x.h"" for every include of a higher floor in text.
std::vector<std::string> UpwardIncludes(const std::string& folder, const std::string& file, const std::string& text) {
  std::vector<std::string> found;
  // at() throws for a folder missing from the map; the callers pass only keys of kFloors.
  const int floor = kFloors.at(folder);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Leading spaces and tabs are skipped, so "  #  include" counts, while a line starting with
    // "//" fails the '#' test and a commented-out include is ignored.
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 1, "#") != 0) continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    // Only quoted includes are checked; an angle-bracket include has no quote and is skipped.
    const size_t open = line.find('"', word);
    if (open == std::string::npos) continue;
    const size_t slash = line.find('/', open);
    const size_t close = line.find('"', open + 1);
    // The slash must lie between the quotes, so a target with no folder ("x.h") is skipped; the
    // folder is the text from the opening quote to the first slash.
    if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
    const auto target = kFloors.find(line.substr(open + 1, slash - open - 1));
    // Folders not in kFloors are ignored, as are includes of the same or a lower floor.
    if (target != kFloors.end() && target->second > floor) found.push_back(folder + "/" + file + ": " + line);
  }
  return found;
}

TEST(LayerFloors, IncludesOfHigherFloorsAreFound) {
  struct Case {
    const char* folder;
    const char* text;
    size_t upward;
  };
  const Case cases[] = {
      {"core", "#include \"core/maths.h\"\n#include <strings.h>\n", 0},
      {"core", "#include \"scene/node.h\"\n", 1},
      {"core", "  #  include \"engine/render.h\"  // indented\n", 1},
      {"core", "// #include \"world/room_graph.h\" in a comment line\n", 0},
      {"scene", "#include \"world/influence.h\"\n#include \"import/obj_import.h\"\n#include \"core/log.h\"\n", 2},
      {"world", "#include \"import/shader_script.h\"\n#include \"scene/light.h\"\n", 0},
      {"import", "#include \"world/bsp_file.h\"\n#include \"gameplay/actor.h\"\n", 1},
      {"engine", "#include \"gameplay/actor.h\"\n#include \"host/platform.h\"\n", 1},
      {"host", "#include \"engine/tamber_sdk.h\"\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + ": " + c.text);
    EXPECT_EQ(UpwardIncludes(c.folder, "x.cpp", c.text).size(), c.upward);
  }
}

TEST(LayerFloors, NoFileIncludesAHigherFloor) {
  const fs::path root = tamber_test::SourceDir();
  std::vector<std::string> upward;
  size_t files = 0;
  // A floor folder missing from the source tree is skipped rather than failing the test.
  for (const auto& [folder, floor] : kFloors) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // Each report line names the file by its path relative to its folder.
      for (std::string& line : UpwardIncludes(folder, fs::relative(entry.path(), root / folder).string(), text.str()))
        upward.push_back(std::move(line));
    }
  }
  // Requiring more than 100 scanned files stops a wrong source root from passing with nothing
  // scanned.
  EXPECT_GT(files, 100u);
  // One failure is reported per upward include, each with its file and line.
  for (const std::string& line : upward) ADD_FAILURE() << line;
}

}  // namespace
