// tools/compare_peer_views.sh picks its views from a map's entities and says when it compares
// less than it was asked to. Run on crafted maps with both programs' pictures taken as kept
// (KEEP_PEER, KEEP_OURS), so neither game runs: only the choice of views and the verdict.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bsp_writer.h"
#include "support/game_process.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

std::string Entity(const std::string& classname, const std::string& origin, const std::string& angle) {
  return "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + origin + "\"\n\"angle\" \"" + angle + "\"\n}\n";
}

class ComparePeerViews : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string root = tamber_test::SourceDir();
    script_ = root + "/tools/compare_peer_views.sh";
    // What the script checks before it looks at a map.
    for (const std::string& program : {root + "/build/host/game", std::string("/usr/games/openarena")})
      if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    for (const char* tool : {"xdotool", "convert", "import"})
      if (tamber_test::RunProgram({"sh", "-c", std::string("command -v ") + tool}) != 0) GTEST_SKIP() << "no " << tool;
    const std::string maps = data_.Path() + "openarena/maps/";
    fs::create_directories(maps);
    // Single-player starts only, as am_underworks2 has.
    Write(maps + "starts_only.bsp", "{\n\"classname\" \"worldspawn\"\n}\n" +
                                        Entity("info_player_start", "64 128 24", "90") +
                                        Entity("info_player_intermission", "0 0 300", "0") +
                                        Entity("info_player_start", "-32 16 8", "180"));
    Write(maps + "no_start.bsp", "{\n\"classname\" \"worldspawn\"\n}\n" +
                                     Entity("info_player_intermission", "0 0 300", "0"));
    // Taken as the peer's eyes already found, so the peer does not run.
    std::ofstream(out_.Path() + "eyes.txt") << "starts_only_s0 64 128 50 90\n";
  }

  static void Write(const std::string& path, const std::string& entities) {
    tamber_test::BspDescription level = tamber_test::SmallLevel();
    level.entities = entities;
    std::ofstream(path, std::ios::binary) << tamber_test::WriteIBSP(level);
  }

  // The exit status; output gets what it printed.
  int Run(const std::string& maps, std::string& output) {
    const std::string command = "DISPLAY= KEEP_PEER=1 KEEP_OURS=1 TAMBER_TEST_DATA_CACHE='" + data_.Path() +
                                "' MAPS='" + maps + "' bash '" + script_ + "' '" + out_.Path() + "'";
    const int status = tamber_test::RunProgram({"sh", "-c", command}, "", &output, true);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string script_;
  tamber_test::TempDir data_, out_;
};

TEST_F(ComparePeerViews, AMapWithoutDeathmatchStartsIsSeenFromItsPlayerStarts) {
  std::string output;
  // Its pictures were never taken: the views are named, and not passed.
  EXPECT_EQ(Run("starts_only", output), 1) << output;
  EXPECT_EQ(out_.Read("views.txt"),
            "starts_only_s0 starts_only 64 128 24 90 spawn\nstarts_only_s1 starts_only -32 16 8 180 spawn\n");
  EXPECT_NE(output.find("0 of 2 views pass"), std::string::npos) << output;
  EXPECT_NE(output.find("2 views not compared: a picture is missing"), std::string::npos) << output;
}

TEST_F(ComparePeerViews, AMapItCannotCompareFailsAsAMissingOneDoes) {
  const struct {
    const char* maps;
    const char* line;
  } cases[] = {
      {"no_start", "maps without a player start, not compared: no_start"},
      {"not_there", "missing maps, not compared: not_there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maps);
    std::string output;
    EXPECT_EQ(Run(c.maps, output), 1) << output;
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_NE(output.find("0 of 0 views pass"), std::string::npos) << output;
  }
}

}  // namespace
