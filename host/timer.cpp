#include <time.h>

#include "host/platform.h"

namespace {

double origin = 0.0;

double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

// Counting from start-up keeps the full nanosecond resolution in the double.
void InitTimer() { origin = MonotonicSeconds(); }

double GetTimeSeconds() { return MonotonicSeconds() - origin; }
