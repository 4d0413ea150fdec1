// Option values of odd kinds: a number for a text key, a fraction for an integer key, and an
// option text that fails half-way.
#include <gtest/gtest.h>

#include "engine/tamber_sdk.h"
#include "support/harness.h"

namespace {

TEST(FacadeOptions, KindsAndPartialFailure) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  tamber_test::LogCapture log;
  tamberSDK engine("datapath = 5\nwidth = 800.5\nheight = 600\nwidth2 = 512\nlocal stop = nil; stop.here = 1\nheight2 = 64\n",
                   nullptr, nullptr);
  EXPECT_TRUE(log.Contains("attempt to index local 'stop'"));
  EXPECT_TRUE(log.Contains(".info: datapath=5"));
  EXPECT_TRUE(log.Contains("!warning: global key width not found"));
  EXPECT_TRUE(log.Contains(".info: width=320"));
  EXPECT_TRUE(log.Contains(".info: height=600"));
  EXPECT_TRUE(log.Contains(".info: width2=512"));
  EXPECT_TRUE(log.Contains("!warning: global key height2 not found"));
  EXPECT_TRUE(log.Contains(".info: height2=320"));
}

}  // namespace
