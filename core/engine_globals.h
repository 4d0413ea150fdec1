// Frame-wide state: the window size and the frame clock.
#pragma once

#include <cstdint>

struct _screen_size {
  int32_t width;
  int32_t height;
};

struct _frame_clock {
  uint32_t frame;
  float step;      // seconds of the last frame
  double seconds;  // total
};

// Window size; 1280 x 800 until the first Resize.
extern _screen_size screen_size;
extern _frame_clock frame_clock;
