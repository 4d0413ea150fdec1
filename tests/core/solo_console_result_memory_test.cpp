// A console line whose result text is larger than the memory the engine can still get
// ends as one error line, and the next line runs. A process of its own: malloc is wrapped here to
// refuse large requests, as a machine without the memory would; Lua's own strings are made
// through realloc, which the wrap leaves alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/engine_strings.h"
#include "core/script.h"
#include "support/harness.h"
#include "support/malloc_wrapped.h"

namespace {

constexpr size_t kRefusedFrom = size_t(1) << 20;
std::atomic<bool> refusing{false};

}  // namespace

#if TAMBER_MALLOC_WRAPPED
extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) {
  if (size >= kRefusedFrom && refusing.load(std::memory_order_relaxed)) return nullptr;
  return __libc_malloc(size);
}
#endif

namespace {

using tamber_test::LogCapture;

// A 2 MB string built by doubling.
const std::string kBig = "local s = 'x' for i = 1, 21 do s = s .. s end ";

TEST(ConsoleMemory, ATextTooLargeToHoldIsAnErrorLineAndTheNextLineRuns) {
  if (!TAMBER_MALLOC_WRAPPED) GTEST_SKIP() << "malloc belongs to the sanitizer";
  CreateGlobalScript();
  const std::string lines[] = {kBig + "return s", kBig + "return 1, s", kBig + "return s, 1"};
  for (const std::string& line : lines) {
    LogCapture log;
    _string output;
    bool failed = false;
    refusing = true;
    const uintptr_t result = RunLuaText(line.c_str(), output, &failed);
    refusing = false;
    EXPECT_TRUE(failed) << line;
    EXPECT_EQ(result, 0u) << line;
    EXPECT_STREQ(output.text, "!error: no memory for the text of the result; nothing shown.") << line;
    EXPECT_EQ(log.Count("no memory for the text of the result"), 1u) << log.All();
    _string next;
    RunLuaText("return 1 + 1", next, &failed);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(next.text, "2 ");
  }
  // A global as large is not found rather than a crash.
  _string ignored;
  RunLuaText((kBig + "big = s").c_str(), ignored);
  LogCapture log;
  _string value("kept");
  refusing = true;
  EXPECT_FALSE(GetGlobalString(value, "big"));
  refusing = false;
  EXPECT_STREQ(value.text, "kept");
  EXPECT_TRUE(log.Contains("!error: no memory for the text of global key big.")) << log.All();
  DeleteGlobalScript();
}

}  // namespace
