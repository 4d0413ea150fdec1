/*
 * Exercises the SDL render window layer on a real display: the window and its OpenGL context,
 * drawing and presenting, size and focus events, the cursor, and teardown. Each test opens a
 * window through host_test::TestWindow or CreateRenderWindow. The event tests then build a
 * _direct_input from that window, because size and focus changes are handed to the layer as
 * PollInput drains the queue. Size changes are watched by pointing the global resize_callback at a
 * recorder that appends to resize_calls. Pixel checks read the back buffer with glReadPixels and
 * the window's shown contents with ShownPixel, so a swap is what moves a colour from one to the
 * other.
 */
#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "host/platform.h"
#include "host_test_support.h"
#include "shown_pixel.h"

using host_test::TestWindow;

namespace {

// One resize_callback call, with its four arguments in order; the size test expects the second
// pair to repeat the first.
struct ResizeCall {
  int width, height, width2, height2;
};
// Shared by the resize tests: ResizeRecorder empties it, and the tests read it after pumping
// events.
std::vector<ResizeCall> resize_calls;

void RecordResize(int width, int height, int width2, int height2) {
  resize_calls.push_back({width, height, width2, height2});
}

// Scope guard that installs RecordResize as resize_callback and clears earlier calls. Its
// destructor sets the callback back to null, so a later test's window events reach nothing.
class ResizeRecorder {
public:
  ResizeRecorder() {
    resize_calls.clear();
    resize_callback = RecordResize;
  }
  ~ResizeRecorder() { resize_callback = nullptr; }
};

// Pumps through the layer until the window has reported a size change (X delivers them
// asynchronously); bounded so a missing event fails instead of hanging.
void PollUntilResized(_direct_input& input) {
  // 200 tries with 5 ms between them bound the wait at about one second.
  for (int i = 0; i < 200 && resize_calls.empty(); ++i) {
    PollInput(input, input_state);
    if (resize_calls.empty()) SDL_Delay(5);
  }
}

// Reads one pixel of the current read buffer; GL counts rows from the bottom, which makes no
// difference at the centre pixel the tests use.
uint32_t ReadPixel(int x, int y) {
  uint8_t rgba[4] = {};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Packs the bytes as 0xRRGGBBAA, so opaque red reads 0xFF0000FF.
  return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
}

// Fixed-function drawing: only a compatibility context accepts it.
void DrawQuad(float r, float g, float b) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glColor4f(r, g, b, 1);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
}

}  // namespace

TEST(RenderWindow, OpensTitledWindowWithCompatibilityContextAndPixelFormat) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  ASSERT_NE(test.window.window, nullptr);
  ASSERT_NE(test.window.context, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(test.window.window), "tamber game");
  EXPECT_EQ(SDL_GL_GetCurrentContext(), test.window.context);
  EXPECT_TRUE(SDL_GetWindowFlags(test.window.window) & SDL_WINDOW_RESIZABLE);

  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // GL_CONTEXT_PROFILE_MASK exists only from OpenGL 3.2, so an older context has no profile to
  // check.
  if (major > 3 || (major == 3 && minor >= 2)) {
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << "profile mask " << profile;
    EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
  }

  GLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0, doublebuffer = 0;
  glGetIntegerv(GL_RED_BITS, &red);
  glGetIntegerv(GL_GREEN_BITS, &green);
  glGetIntegerv(GL_BLUE_BITS, &blue);
  glGetIntegerv(GL_ALPHA_BITS, &alpha);
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  glGetIntegerv(GL_DOUBLEBUFFER, &doublebuffer);
  // Eight bits per channel with alpha, at least 24 depth bits, and double buffering; the swap test
  // relies on the double buffering.
  EXPECT_EQ(red, 8);
  EXPECT_EQ(green, 8);
  EXPECT_EQ(blue, 8);
  EXPECT_EQ(alpha, 8);
  EXPECT_GE(depth, 24);
  EXPECT_EQ(doublebuffer, GL_TRUE);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(RenderWindow, FixedFunctionDrawingWorksAndSwapPresentsTheBackBuffer) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  // The viewport is 320 by 240, which makes (160, 120) its centre.
  glViewport(0, 0, 320, 240);

  DrawQuad(1, 0, 0);
  // Until the swap, the red quad exists only in the back buffer, so it is read from there.
  glReadBuffer(GL_BACK);
  EXPECT_EQ(ReadPixel(160, 120), 0xFF0000FFu);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  SwapRenderWindow(test.window);
  glFinish();
  // The shown pixel is compared as 0xRRGGBB, with no alpha byte.
  EXPECT_EQ(host_test::ShownPixel(test.window.window, 160, 120), 0xFF0000u);

  // Drawn but not swapped: the window still shows red until the swap.
  DrawQuad(0, 1, 0);
  glFinish();
  EXPECT_EQ(host_test::ShownPixel(test.window.window, 160, 120), 0xFF0000u);
  SwapRenderWindow(test.window);
  glFinish();
  EXPECT_EQ(host_test::ShownPixel(test.window.window, 160, 120), 0x00FF00u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(RenderWindow, SizeChangeReachesResizeCallback) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  // Built from this window so that PollInput drains its events; the resize reaches RecordResize
  // only through that poll.
  _direct_input input = InitDirectInput(test.window);
  ResizeRecorder recorder;

  SDL_SetWindowSize(test.window.window, 400, 300);
  PollUntilResized(input);
  ASSERT_EQ(resize_calls.size(), 1u);
  EXPECT_EQ(resize_calls[0].width, 400);
  EXPECT_EQ(resize_calls[0].height, 300);
  EXPECT_EQ(resize_calls[0].width2, 400);
  EXPECT_EQ(resize_calls[0].height2, 300);

  // Another window's size change is not ours.
  resize_calls.clear();
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  other.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  // An id 1000 past ours names no window of this test.
  other.window.windowID = test.window.window_id + 1000;
  other.window.data1 = 10;
  other.window.data2 = 10;
  SDL_PushEvent(&other);
  PollInput(input, input_state);
  EXPECT_TRUE(resize_calls.empty());

  // Without a callback (no engine yet) a size change is simply dropped.
  resize_callback = nullptr;
  // Queues a 500 by 400 size change for this window. The poll still succeeds with no callback set.
  test.PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 400);
  EXPECT_TRUE(PollInput(input, input_state));
  EXPECT_TRUE(resize_calls.empty());
}

TEST(RenderWindow, FullscreenTakesTheDesktopModeAndReportsItsSize) {
  // The window opens at the asked size and then takes the desktop's: the engine must hear it.
  ResizeRecorder recorder;
  _window_settings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.fullscreen = true;
  bool ok = false;
  _render_window window = CreateRenderWindow(settings, ok);
  ASSERT_TRUE(ok);
  // Masked with the whole FULLSCREEN_DESKTOP value, which contains the plain fullscreen bit, so a
  // mode-switching fullscreen window would fail this check.
  EXPECT_EQ(SDL_GetWindowFlags(window.window) & SDL_WINDOW_FULLSCREEN_DESKTOP, Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP));
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  // CreateRenderWindow writes the desktop's refresh rate into the settings it was given.
  EXPECT_EQ(settings.refresh_rate, float(desktop.refresh_rate));

  _direct_input input = InitDirectInput(window);
  // The X server may report intermediate sizes first; wait (up to 2 s) for the desktop size.
  int width = 0, height = 0;
  // 400 polls with 5 ms between them give the 2 s limit. The loop stops once both the window and
  // the last recorded call show the desktop size.
  for (int i = 0; i < 400; ++i) {
    PollInput(input, input_state);
    SDL_GetWindowSize(window.window, &width, &height);
    if (width == desktop.w && height == desktop.h && !resize_calls.empty() &&
        resize_calls.back().width == desktop.w && resize_calls.back().height == desktop.h)
      break;
    SDL_Delay(5);
  }
  EXPECT_EQ(width, desktop.w);
  EXPECT_EQ(height, desktop.h);
  ASSERT_FALSE(resize_calls.empty());
  EXPECT_EQ(resize_calls.back().width, desktop.w);
  EXPECT_EQ(resize_calls.back().height, desktop.h);
  DestroyRenderWindow(window);
}

TEST(RenderWindow, FocusChangesAreReportedOnce) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  _direct_input input = InitDirectInput(test.window);
  PollInput(input, input_state);
  PollFocusChange(test.window);  // whatever the start was

  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PollInput(input, input_state);
  // Whether this gain shows up depends on the start, so the result is read only to clear it.
  PollFocusChange(test.window);

  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  ASSERT_TRUE(PollInput(input, input_state));
  // A change is reported once: -1 for a loss, then 0 until the next change.
  EXPECT_EQ(PollFocusChange(test.window), -1);
  EXPECT_EQ(PollFocusChange(test.window), 0);
  PollInput(input, input_state);
  EXPECT_EQ(PollFocusChange(test.window), 0);

  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PollInput(input, input_state);
  // A gain reports +1, likewise once.
  EXPECT_EQ(PollFocusChange(test.window), 1);
  EXPECT_EQ(PollFocusChange(test.window), 0);

  // Lost and regained within one poll: no change to report.
  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PollInput(input, input_state);
  EXPECT_EQ(PollFocusChange(test.window), 0);
}

TEST(RenderWindow, FirstFocusCallReportsAFocusedWindowAsGained) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  _direct_input input = InitDirectInput(test.window);
  test.PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PollInput(input, input_state);
  // On the first call, a window that is already focused counts as a gain.
  EXPECT_EQ(PollFocusChange(test.window), 1);
}

TEST(RenderWindow, RecenterCursorMovesThePointerToTheWindowCentre) {
  TestWindow test(320, 240);
  ASSERT_TRUE(test.ok);
  ShowCursor(true);
  // The pointer should land at half the window size, (160, 120) for this 320 by 240 window,
  // measured from the window's position in global coordinates.
  RecenterCursor(test.window);
  int window_x = 0, window_y = 0, x = -1, y = -1;
  SDL_GetWindowPosition(test.window.window, &window_x, &window_y);
  SDL_GetGlobalMouseState(&x, &y);
  EXPECT_EQ(x - window_x, 160);
  EXPECT_EQ(y - window_y, 120);
}

TEST(RenderWindow, HiddenCursorMeansRelativeMouseMode) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  // Hiding the cursor turns relative mouse mode on; showing it turns relative mode off and makes
  // the cursor visible.
  ShowCursor(false);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  // A switch, not a counter: one call shows it again however often it was hidden.
  ShowCursor(false);
  ShowCursor(true);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST(RenderWindow, DestroyReleasesEverythingAndIsSafeTwice) {
  // Video may already be running from an earlier test in this process, so the check at the end
  // compares with this starting state rather than with zero.
  const bool video_before = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  {
    TestWindow test;
    ASSERT_TRUE(test.ok);
    ShowCursor(false);
    DestroyRenderWindow(test.window);
    EXPECT_EQ(test.window.window, nullptr);
    EXPECT_EQ(test.window.context, nullptr);
    EXPECT_FALSE(test.window.video_started);
    // A second destroy, then a swap and a recenter on the emptied window, are all expected to
    // return without failing.
    DestroyRenderWindow(test.window);
    SwapRenderWindow(test.window);
    RecenterCursor(test.window);
  }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO) != 0, video_before);
}
