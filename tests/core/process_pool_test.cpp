// Used-file copying and the process pool, with a stand-in texture tool (a script) that logs
// its arguments and how many copies of it run at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "core/process_pool.h"
#include "core/stream.h"
#include "core/used_file_copy.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::LogCapture;
using tamber_test::TempDir;

// Each run writes its arguments to calls/<pid> and the number of runs alive at its start to
// counts/<pid>; it fails with 3 when an input name holds "fail", and makes the output file.
const char kTool[] =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "mkdir -p \"$d/running\" \"$d/calls\" \"$d/counts\"\n"
    "touch \"$d/running/$$\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/calls/$$\"\n"
    "ls \"$d/running\" | wc -l > \"$d/counts/$$\"\n"
    "sleep 0.2\n"
    "rm \"$d/running/$$\"\n"
    "case \"$2\" in *fail*) exit 3;; esac\n"
    "echo pvr > \"$4\"\n";

class CopyUsedFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Other tests of this program keep the roots and the list they set up once.
    for (int i = 0; i < kIoRootsPerProtocol; ++i) saved_roots_.push_back(GetIORoot("data://", i));
    // Files opened by the test would otherwise stay in the shared list for later tests.
    saved_used_ = used_files;
    ClearIORoots();
    used_files.clear();
    tool_ = dir_.Write("tool/PVRTexTool", kTool);
    // The script must be executable to be started as a process.
    chmod(tool_.c_str(), 0755);
    AddIORoot("data://", (dir_.Path() + "data/").c_str());
    // The current folder is saved before the change so TearDown can return to it.
    previous_ = fs::current_path();
    fs::create_directories(dir_.Path() + "work");
    fs::current_path(dir_.Path() + "work");
    // The copier starts the converter named by this variable; later tests point it at a missing
    // file.
    setenv("TAMBER_TEXTURE_TOOL", tool_.c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(previous_);
    unsetenv("TAMBER_TEXTURE_TOOL");
    ClearIORoots();
    // The saved roots are added back in their original order.
    for (const std::string& root : saved_roots_) AddIORoot("data://", root.c_str());
    used_files = saved_used_;
  }
  // Writes a data file and opens it, so it is used.
  void Use(const std::string& path, const std::string& content = "bytes") {
    dir_.Write("data/" + path, content);
    _stream s(("data://" + path).c_str(), IO_READ);
    ASSERT_TRUE(s.is_open) << path;
  }
  // There is one file per run, named by its process id, with one argument per line. Sorting makes
  // the result independent of ids and directory order.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls;
    if (!fs::exists(dir_.Path() + "tool/calls")) return calls;
    for (const auto& e : fs::directory_iterator(dir_.Path() + "tool/calls")) {
      std::ifstream in(e.path());
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      calls.push_back(args);
    }
    std::sort(calls.begin(), calls.end());
    return calls;
  }
  // Each count comes from listing the running folder as a run starts, so the count includes that
  // run itself.
  int MaxRunning() const {
    int most = 0;
    for (const auto& e : fs::directory_iterator(dir_.Path() + "tool/counts")) {
      std::ifstream in(e.path());
      int n = 0;
      in >> n;
      most = std::max(most, n);
    }
    return most;
  }
  std::string Work(const std::string& relative) const {
    std::ifstream in(dir_.Path() + "work/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;
  std::string tool_;
  std::vector<std::string> saved_roots_;
  std::set<std::string> saved_used_;
  fs::path previous_;
};

// Even with nothing used, the list file is written, with a count of 0, and is the only entry in
// out.
TEST_F(CopyUsedFilesTest, NothingUsedWritesOnlyTheList) {
  CopyUsedFiles("out/", "");
  EXPECT_EQ(Work("out/used_files.txt"), ".info: num files: 0\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path() + "work/out")) ++entries;
  EXPECT_EQ(entries, 1u);
}

// With no texture format, every file, textures included, is copied byte for byte, and the tool is
// never run. The list is sorted by path.
TEST_F(CopyUsedFilesTest, PlainCopiesKeepTheLayout) {
  Use("textures/a.png", std::string("\x89PNG\0\1\2", 7));
  Use("fonts/arial12.png", "font");
  Use("scripts/x.lua", "print(1)");
  CopyUsedFiles("out/", "");
  EXPECT_EQ(Work("out//textures/a.png"), std::string("\x89PNG\0\1\2", 7));
  EXPECT_EQ(Work("out//fonts/arial12.png"), "font");
  EXPECT_EQ(Work("out//scripts/x.lua"), "print(1)");
  EXPECT_EQ(Work("out/used_files.txt"),
            ".info: num files: 3\nfonts/arial12.png\nscripts/x.lua\ntextures/a.png\n");
  EXPECT_TRUE(Calls().empty());
}

// Only the .png and .jpg textures are converted, to .pvr files beside them. The .tga and the font
// .png are copied as they are. The tool gets the source's full path under whichever root held it,
// and a name with a space arrives as one argument.
TEST_F(CopyUsedFilesTest, TexturesGoThroughTheTool) {
  Use("textures/a.png");
  Use("textures/my tex.jpg");
  Use("fonts/arial12.png", "font");
  Use("textures/b.tga", "tga");
  // A texture found under the second root is converted from there.
  AddIORoot("data://", (dir_.Path() + "data2/").c_str());
  dir_.Write("data2/textures/z.png", "z");
  _stream z("data://textures/z.png", IO_READ);
  LogCapture log;
  CopyUsedFiles("out/", "PVRTC1_4");
  const std::string root = dir_.Path() + "data/";
  const std::vector<std::vector<std::string>> expected = {
      {"-i", root + "textures/a.png", "-o", "out//textures/a.pvr", "-m", "-f", "PVRTC1_4"},
      {"-i", root + "textures/my tex.jpg", "-o", "out//textures/my tex.pvr", "-m", "-f", "PVRTC1_4"},
      {"-i", dir_.Path() + "data2/textures/z.png", "-o", "out//textures/z.pvr", "-m", "-f", "PVRTC1_4"},
  };
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(Work("out//textures/a.pvr"), "pvr\n");
  EXPECT_EQ(Work("out//fonts/arial12.png"), "font");
  EXPECT_EQ(Work("out//textures/b.tga"), "tga");
  EXPECT_FALSE(fs::exists(dir_.Path() + "work/out/textures/a.png"));
  EXPECT_TRUE(log.Contains(".info: num apps: 1.")) << log.All();
}

// Twenty conversions must all finish, with no more than 16 running at once. At least 2 running
// together shows that runs overlap.
TEST_F(CopyUsedFilesTest, AtMostSixteenToolsAtOnce) {
  for (int i = 0; i < 20; ++i) Use("textures/t" + std::to_string(i) + ".png");
  CopyUsedFiles("out/", "ETC1");
  EXPECT_EQ(Calls().size(), 20u);
  EXPECT_LE(MaxRunning(), 16);
  EXPECT_GE(MaxRunning(), 2);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Work("out//textures/t" + std::to_string(i) + ".pvr"), "pvr\n") << i;
}

// Sorted, a.jpg comes before a.png and x.png before x.pvr. a.jpg and x.png therefore claim the
// .pvr outputs first, and the other two are skipped with warnings. The tool runs three times, for
// a.jpg, fail.png and x.png; the failure is reported and the rest still finish.
TEST_F(CopyUsedFilesTest, FailuresAreReportedAndCopyingGoesOn) {
  Use("textures/fail.png");
  Use("textures/a.png");
  Use("textures/a.jpg");
  Use("textures/x.pvr", "old");
  Use("textures/x.png");
  LogCapture log;
  CopyUsedFiles("out/", "ETC1");
  // In ascending order the first path wins: a.png and x.pvr would write the files that
  // a.jpg and x.png already write.
  EXPECT_TRUE(log.Contains("!warning: textures/a.png not copied, out//textures/a.pvr is written for textures/a.jpg.\n"))
      << log.All();
  EXPECT_TRUE(log.Contains("!warning: textures/x.pvr not copied, out//textures/x.pvr is written for textures/x.png.\n"));
  EXPECT_EQ(Work("out//textures/x.pvr"), "pvr\n");
  EXPECT_TRUE(log.Contains("!warning: textures/fail.png conversion failed (exit code 3).\n"));
  EXPECT_EQ(Calls().size(), 3u);

  // With the tool missing, each of the three starts fails with code 2. No call is logged, and the
  // list still counts all five files.
  setenv("TAMBER_TEXTURE_TOOL", (dir_.Path() + "no-such-tool").c_str(), 1);
  LogCapture missing;
  CopyUsedFiles("again/", "ETC1");
  EXPECT_EQ(missing.Count("!warning: CreateProcess failed (2)."), 3u) << missing.All();
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Work("again/used_files.txt").substr(0, 20), ".info: num files: 5\n");
}

// A removed source and a plain file sitting where a folder must go are each warned about, and both
// still appear in the list.
TEST_F(CopyUsedFilesTest, MissingSourceAndBlockedFolder) {
  Use("textures/gone.txt");
  Use("blocked/file.txt");
  fs::remove(dir_.Path() + "data/textures/gone.txt");
  fs::create_directories(dir_.Path() + "work/out");
  std::ofstream(dir_.Path() + "work/out/blocked") << "a file where a folder should be";
  LogCapture log;
  CopyUsedFiles("out/", "");
  EXPECT_TRUE(log.Contains("!warning: textures/gone.txt not copied.\n")) << log.All();
  EXPECT_TRUE(log.Contains("!warning: blocked/file.txt not copied, its folder cannot be made.\n"));
  EXPECT_EQ(Work("out/used_files.txt"), ".info: num files: 2\nblocked/file.txt\ntextures/gone.txt\n");
}

// With room for one process, the second Run first waits for the first. The exit code of the second
// is reported by WaitAll.
TEST(ProcessPool, WaitsForTheOldestWhenFull) {
  _process_pool pool(1);
  LogCapture log;
  EXPECT_TRUE(pool.Run({"sh", "-c", "exit 0"}, "first"));
  EXPECT_TRUE(pool.Run({"sh", "-c", "exit 4"}, "second"));
  EXPECT_TRUE(log.Contains(".info: num apps: 1.")) << log.All();
  pool.WaitAll();
  EXPECT_TRUE(log.Contains("!warning: second failed (exit code 4).\n"));
  // No descriptor above 2 reaches the child, and standard input is empty.
  TempDir dir;
  const std::string out = dir.Path() + "fds";
  // The child lists its open descriptors into out, and cat copies its standard input into out.in.
  EXPECT_TRUE(pool.Run({"sh", "-c", "ls /proc/self/fd > '" + out + "'; cat > '" + out + ".in'"}, "fds"));
  pool.WaitAll();
  std::ifstream in(out);
  std::vector<std::string> fds;
  for (std::string line; std::getline(in, line);) fds.push_back(line);
  // 0, 1, 2 and the one ls opens for /proc/self/fd.
  EXPECT_LE(fds.size(), 4u);
  EXPECT_EQ(dir.Read("fds.in"), "");
}

}  // namespace
