// Frame-wide state of the facade module.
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

// GL and AL identity strings kept for the information text.
struct _device_identity {
  const char* gl_vendor;
  const char* gl_renderer;
  const char* gl_version;
  const char* al_vendor;
  const char* al_renderer;
  const char* al_version;
};
extern _device_identity device_identity;
