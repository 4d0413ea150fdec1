// Faults reported once per object and cause: what is remembered for that is bounded, the causes
// past a bound are counted and not logged, and reaching a bound is said once.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;

TEST(ReportOnce, OncePerCauseAndObject) {
  int a = 0, b = 0;
  EXPECT_TRUE(ReportOnce(&a, "x"));
  EXPECT_FALSE(ReportOnce(&a, "x"));
  EXPECT_TRUE(ReportOnce(&b, "x"));
  EXPECT_TRUE(ReportOnce(&a, "y"));
  ForgetReports(&a);
  EXPECT_TRUE(ReportOnce(&a, "x"));
  ForgetReports(&a);
  ForgetReports(&b);
}

TEST(ReportOnce, CausesOfOneObjectAreBounded) {
  int object = 0;
  LogCapture log;
  const uint64_t left_out = ReportsLeftOut();
  const size_t remembered = ReportsRemembered();
  int reported = 0;
  for (size_t i = 0; i < kReportsPerObject + 100; ++i)
    reported += ReportOnce(&object, ("cause " + std::to_string(i)).c_str()) ? 1 : 0;
  EXPECT_EQ(size_t(reported), kReportsPerObject);
  EXPECT_EQ(ReportsLeftOut() - left_out, 100u);
  EXPECT_EQ(ReportsRemembered() - remembered, kReportsPerObject);
  EXPECT_EQ(log.Count("different faults of one object are remembered"), 1u) << log.All();
  // What it reported stays reported once; another object is not held back.
  EXPECT_FALSE(ReportOnce(&object, "cause 0"));
  int another = 0;
  EXPECT_TRUE(ReportOnce(&another, "cause 0"));
  ForgetReports(&another);
  ForgetReports(&object);
  EXPECT_EQ(ReportsRemembered(), remembered);
  EXPECT_TRUE(ReportOnce(&object, "cause 100"));
  ForgetReports(&object);
}

TEST(ReportOnce, AllCausesAreBounded) {
  LogCapture log;
  const size_t remembered = ReportsRemembered();
  const uint64_t left_out = ReportsLeftOut();
  // Distinct objects, one cause each (addresses that are never dereferenced).
  static char objects[kReportsRemembered + 10];
  size_t reported = 0;
  for (char& c : objects) reported += ReportOnce(&c, "a cause") ? 1 : 0;
  EXPECT_EQ(reported, kReportsRemembered - remembered);
  EXPECT_EQ(ReportsLeftOut() - left_out, sizeof objects - reported);
  EXPECT_EQ(log.Count("different faults are remembered, the most the engine keeps"), 1u);
  for (char& c : objects) ForgetReports(&c);
  EXPECT_EQ(ReportsRemembered(), remembered);
  EXPECT_TRUE(ReportOnce(&objects[0], "a cause"));
  ForgetReports(&objects[0]);
}

}  // namespace
