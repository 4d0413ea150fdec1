/*
 * Checks the host timer against the system clock. After InitTimer, GetTimeSeconds starts below one
 * second and never drops over 100,000 back-to-back reads. A 20 ms sleep measures at least 0.020 s
 * but no more than CLOCK_MONOTONIC saw.
 */
#include <time.h>

#include "host/platform.h"
#include "gtest/gtest.h"

TEST(Timer, CountsFromInitAndNeverGoesBack) {
  InitTimer();
  double previous = GetTimeSeconds();
  EXPECT_GE(previous, 0.0);
  EXPECT_LT(previous, 1.0);
  bool advanced = false;
  for (int i = 0; i < 100000; ++i) {
    const double now = GetTimeSeconds();
    ASSERT_GE(now, previous);
    advanced = advanced || now > previous;
    previous = now;
  }
  EXPECT_TRUE(advanced);
}

TEST(Timer, FollowsTheMonotonicClock) {
  InitTimer();
  timespec a, b;
  // The clock reads bracket the timer reads, so the clock's span must be the wider one.
  clock_gettime(CLOCK_MONOTONIC, &a);
  const double start = GetTimeSeconds();
  const timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const double end = GetTimeSeconds();
  clock_gettime(CLOCK_MONOTONIC, &b);
  const double clock_span = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
  EXPECT_GE(end - start, 0.020);
  EXPECT_LE(end - start, clock_span);
}
