#include "core/load_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/log.h"
#include "core/stream.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;

TEST(LoadBudget, OutsideALoadEverythingIsAllowed) {
  EXPECT_FALSE(InLoad());
  EXPECT_TRUE(ChargeLoad(_load_cost::geometry_bytes, UINT64_MAX));
  EXPECT_FALSE(LoadOverBudget());
  EXPECT_EQ(LoadAllowance(_load_cost::actors), 0u);
}

// Allowances grow with the bytes of the files a load reads, each file once; a load inside a
// load shares its budget.
TEST(LoadBudget, AllowancesGrowWithEachFileReadOnce) {
  TempDir dir;
  const std::string a = dir.Write("a.bin", std::string(10000, 'a'));
  const std::string b = dir.Write("b.bin", std::string(3000, 'b'));
  _load_scope load("outer");
  const uint64_t floor = LoadAllowance(_load_cost::geometry_bytes);
  EXPECT_EQ(floor, LoadAllowanceFor(_load_cost::geometry_bytes, 0));
  {
    _stream in(("file://" + a).c_str(), IO_READ);
    ASSERT_TRUE(in.is_open);
  }
  {
    _load_scope inner("inner");
    _stream again(("file://" + a).c_str(), IO_READ);
    _stream other(("file://" + b).c_str(), IO_READ);
    ASSERT_TRUE(again.is_open && other.is_open);
    EXPECT_TRUE(ChargeLoad(_load_cost::actors, 3));
  }
  EXPECT_EQ(LoadAllowance(_load_cost::geometry_bytes), LoadAllowanceFor(_load_cost::geometry_bytes, 13000));
  EXPECT_GT(LoadAllowance(_load_cost::geometry_bytes), floor);
  EXPECT_EQ(LoadCharged(_load_cost::actors), 3u);
}

// Past an allowance: refused, one line naming the load and the limit, and the load is over
// its budget; what stays within another allowance still goes.
TEST(LoadBudget, ARefusalLogsOneLineAndStopsTheLoad) {
  LogCapture log;
  {
    _load_scope load("data://maps/many.bsp");
    const uint64_t actors = LoadAllowance(_load_cost::actors);
    EXPECT_TRUE(ChargeLoad(_load_cost::actors, actors - 1));
    EXPECT_TRUE(ChargeLoad(_load_cost::actors, 1));
    EXPECT_FALSE(LoadOverBudget());
    EXPECT_FALSE(ChargeLoad(_load_cost::actors, 1));
    EXPECT_FALSE(ChargeLoad(_load_cost::actors, 1));
    EXPECT_TRUE(LoadOverBudget());
    EXPECT_TRUE(ChargeLoad(_load_cost::geometry_bytes, 96));
    EXPECT_EQ(log.Count("data://maps/many.bsp makes more than " + std::to_string(actors) + " actors"), 1u)
        << log.All();
  }
  // The next load starts afresh.
  _load_scope next("next");
  EXPECT_FALSE(LoadOverBudget());
  EXPECT_TRUE(ChargeLoad(_load_cost::actors, 1));
}

// A load's log lines past its allowance are counted and told in one line at its end; the
// refusal lines of the budget always get through.
TEST(LoadBudget, LogLinesPastTheAllowanceBecomeOneLine) {
  LogCapture log;
  uint64_t allowed = 0;
  {
    _load_scope load("data://noisy.vox");
    allowed = LoadAllowance(_load_cost::log_lines);
    for (uint64_t i = 0; i < allowed + 500; ++i) engine_log("!warning: voxel %llu refused.\n", (unsigned long long)i);
    EXPECT_FALSE(ChargeLoad(_load_cost::bytes_written, UINT64_MAX));
  }
  EXPECT_EQ(log.Count("!warning: voxel "), allowed);
  EXPECT_TRUE(log.Contains("data://noisy.vox: 500 more log lines left out, the limit of a load is " +
                           std::to_string(allowed) + "."))
      << log.Lines().back();
  EXPECT_TRUE(log.Contains("data://noisy.vox makes more than")) << log.All();
  engine_log("after\n");
  EXPECT_TRUE(log.Contains("after"));
}

// Only the thread of a load is held to its budget: another thread's lines go out meanwhile.
TEST(LoadBudget, AnotherThreadsLinesAreNotTheLoads) {
  LogCapture log;
  {
    _load_scope load("data://quiet.bsp");
    const _load_allowance kept = LoadBudgetRule(_load_cost::log_lines);
    SetLoadBudgetRule(_load_cost::log_lines, {0, 0, 1});
    engine_log("from the load\n");
    std::thread([] { engine_log("from another thread\n"); }).join();
    SetLoadBudgetRule(_load_cost::log_lines, kept);
  }
  EXPECT_FALSE(log.Contains("from the load"));
  EXPECT_TRUE(log.Contains("from another thread")) << log.All();
  EXPECT_TRUE(log.Contains("data://quiet.bsp: 1 more log lines left out")) << log.All();
}

// A file the budget cuts short is removed when it closes: nothing half written stays.
TEST(LoadBudget, AFileCutShortIsNotLeftBehind) {
  TempDir dir;
  LogCapture log;
  const std::string kept = dir.Path() + "kept.txt";
  const std::string cut = dir.Path() + "cut.txt";
  {
    _load_scope load("data://big.dae");
    const uint64_t allowance = LoadAllowance(_load_cost::bytes_written);
    {
      _stream out(("file://" + kept).c_str(), IO_WRITE);
      out.Printf("small\n");
    }
    ASSERT_TRUE(ChargeLoad(_load_cost::bytes_written, allowance - LoadCharged(_load_cost::bytes_written) - 4));
    _stream out(("file://" + cut).c_str(), IO_WRITE);
    EXPECT_EQ(out.Write("abc", 1, 3), 3u);
    EXPECT_EQ(out.Write("defgh", 1, 5), 0u);
    EXPECT_EQ(out.Write("i", 1, 1), 0u);  // nothing after the first refusal
  }
  EXPECT_TRUE(dir.Exists("kept.txt"));
  EXPECT_FALSE(dir.Exists("cut.txt"));
  EXPECT_TRUE(log.Contains(cut + " not written")) << log.All();
}

// An append the budget cuts short leaves what the file held before; a file the append made is
// removed like any new file cut short.
TEST(LoadBudget, AnAppendCutShortLeavesTheFileAsItWas) {
  struct _row {
    const char* before;  // nullptr: no file before the append
    bool fits;           // the append stays within the budget
    const char* after;   // nullptr: no file after
  };
  const _row rows[] = {
      {"kept line\n", false, "kept line\n"},
      {"", false, ""},
      {nullptr, false, nullptr},
      {"kept line\n", true, "kept line\nabcdefghi"},
  };
  for (const _row& row : rows) {
    TempDir dir;
    LogCapture log;
    if (row.before) dir.Write("save.lua", row.before);
    const std::string path = dir.Path() + "save.lua";
    {
      _load_scope load("data://level.bsp");
      const uint64_t allowance = LoadAllowance(_load_cost::bytes_written);
      ASSERT_TRUE(ChargeLoad(_load_cost::bytes_written, allowance - (row.fits ? 9 : 4)));
      _stream out(("file://" + path).c_str(), IO_APPEND);
      ASSERT_TRUE(out.is_open);
      EXPECT_EQ(out.Write("abc", 1, 3), 3u);
      EXPECT_EQ(out.Write("defghi", 1, 6), row.fits ? 6u : 0u);
    }
    const std::string what = std::string(row.before ? "existing" : "new") + (row.fits ? ", fits" : ", cut");
    EXPECT_EQ(dir.Exists("save.lua"), row.after != nullptr) << what;
    if (row.after) {
      EXPECT_EQ(dir.Read("save.lua"), row.after) << what;
    }
    const char* line = row.fits ? nullptr : row.before ? " not appended to" : " not written";
    if (line) {
      EXPECT_TRUE(log.Contains(path + line)) << what << log.All();
    } else {
      EXPECT_FALSE(log.Contains(path + " not")) << what << log.All();
    }
  }
}

}  // namespace
