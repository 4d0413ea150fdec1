// Runs alone: it changes SDL's video driver for the whole process.
#include <cstdlib>

#include "host/platform.h"
#include "host_test_support.h"

TEST(RenderWindowFailure, VideoStartFailureIsReportedAndNothingIsLeftOpen) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
  _window_settings settings;
  bool ok = true;
  host_test::StdoutCapture capture;
  _render_window window = CreateRenderWindow(settings, ok);
  EXPECT_EQ(capture.Finish(), "RegisterClass failed.\n");
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_FALSE(ok);
  EXPECT_EQ(window.window, nullptr);
  EXPECT_EQ(window.context, nullptr);
  EXPECT_FALSE(window.video_started);
  DestroyRenderWindow(window);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  // The same process opens a window once a driver exists.
  _render_window second = CreateRenderWindow(settings, ok);
  EXPECT_TRUE(ok);
  DestroyRenderWindow(second);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}
