// tamberSDK::RenderStereo read back from the window, and tamberSDK::Resize with its targets
// and the switches it turns off when a target cannot be made.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/engine_globals.h"
#include "render_scene.h"
#include "scene/pp_buffer.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using render_test::Near;
using render_test::Quad;
using render_test::ReadBack;
using render_test::Rgb;
using tamber_test::Engine;
using tamber_test::LogCapture;

class Stereo : public render_test::FrameTest {};

// What both eyes see alike keeps its colour.
TEST_F(Stereo, AnaglyphOfTheEmptyScene) {
  Engine().RenderStereo(0);
  EXPECT_TRUE(Near(ReadBack(kWidth / 2, kHeight / 2), {51, 102, 153}, 1));
  EXPECT_TRUE(Near(ReadBack(3, 3), {51, 102, 153}, 1));
}

// A white quad nearer than the focal distance stands at different places in the two eyes'
// halves: where only one eye sees it, the anaglyph takes red from eye 0 (the left half) and
// green and blue from eye 1 (the right half), each at the same place within its half.
TEST_F(Stereo, AnaglyphTakesRedFromEyeZeroAndGreenAndBlueFromEyeOne) {
  Quad quad("anaglyph_quad", {1.0f, 0.0f, 0.0f}, 0.15f, {255, 255, 255});
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  Engine().RenderStereo(0);
  std::vector<uint8_t> screen(kWidth * 4), eyes(kWidth * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(0, kHeight / 2, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
  main_target.Bind();
  glReadPixels(0, kHeight / 2, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, eyes.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(main_target.width, kWidth);
  auto eye = [&](int half, int x) {
    const uint8_t* p = &eyes[size_t(half * kWidth / 2 + x) * 4];
    return Rgb{p[0], p[1], p[2]};
  };
  // Screen column x reads column x / 2 of each half; only columns whose neighbours match are
  // compared, so filtering at the quad's edges does not count.
  auto settled = [&](int half, int x) {
    return x >= 1 && x + 1 < kWidth / 2 && Near(eye(half, x - 1), eye(half, x), 0) &&
           Near(eye(half, x + 1), eye(half, x), 0);
  };
  int compared = 0, eyes_differ = 0;
  for (int x = 0; x < kWidth; ++x) {
    const int at = x / 2;
    if (!settled(0, at) || !settled(1, at)) continue;
    const Rgb left = eye(0, at), right = eye(1, at);
    const Rgb shown = {screen[size_t(x) * 4], screen[size_t(x) * 4 + 1], screen[size_t(x) * 4 + 2]};
    ++compared;
    if (!Near(left, right, 8)) ++eyes_differ;
    EXPECT_TRUE(Near(shown, {left.r, right.g, right.b}, 2)) << "column " << x;
  }
  EXPECT_GT(compared, kWidth / 2);
  // The quad must stand apart in the two halves, or swapped eyes would give the same picture.
  EXPECT_GT(eyes_differ, 8);
}

// The lens correction keeps each half's centre; the corners fall outside the picture.
TEST_F(Stereo, LensHalvesKeepTheirCentres) {
  Engine().RenderStereo(1);
  EXPECT_TRUE(Near(ReadBack(kWidth / 4, kHeight / 2), {51, 102, 153}, 1));
  EXPECT_TRUE(Near(ReadBack(3 * kWidth / 4, kHeight / 2), {51, 102, 153}, 1));
  EXPECT_TRUE(Near(ReadBack(1, 1), {0, 0, 0}, 0));
}

// The lens correction minifies towards the edges: what it reads must be this frame alone, not
// mip levels left from an earlier frame.
TEST_F(Stereo, LensHalvesShowNothingOfTheLastPlainFrame) {
  {
    Quad wall("stereo_wall", {3, 0, 0}, 10.0f, {255, 255, 255});
    global_parameters.u[18] = 1;
    Engine().Render();
    main_render_list.Clear();
  }
  Engine().RenderStereo(1);
  std::vector<uint8_t> row(kWidth * 4);
  glReadPixels(0, kHeight / 2, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  int inside = 0, stale = 0;
  for (int x = 0; x < kWidth; ++x) {
    const Rgb p = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    if (p.r == 0 && p.g == 0 && p.b == 0) continue;  // outside the lens picture
    ++inside;
    if (!Near(p, {51, 102, 153}, 2)) ++stale;
  }
  EXPECT_GT(inside, kWidth / 2);
  EXPECT_EQ(stale, 0);
}

TEST_F(Stereo, EachEyeSeesTheSceneFromItsOwnSide) {
  Quad quad("stereo_quad", {3, 0, 0}, 0.5f, {255, 255, 255});
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  Engine().RenderStereo(3);
  // Both halves of the target show the quad, near the middle of their half.
  main_target.Bind();
  auto white_at = [](int x) {
    uint8_t p[4];
    glReadPixels(x, kHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return p[0] > 240 && p[1] > 240 && p[2] > 240;
  };
  EXPECT_TRUE(white_at(kWidth / 4));
  EXPECT_TRUE(white_at(3 * kWidth / 4));
  EXPECT_FALSE(white_at(kWidth / 2));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(frame_statistics.draw_calls, 2u);
}

TEST_F(Stereo, OtherModesLeaveTheScreenButEmptyTheTextQueue) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  QueueText("both eyes", "verdana16.fnt", 1.0f, false, 0, 0, 0, 0);
  ASSERT_EQ(text_queue_count, 1u);
  Engine().RenderStereo(2);
  EXPECT_TRUE(Near(ReadBack(kWidth / 2, kHeight / 2), {0, 255, 0}, 0));
  EXPECT_EQ(text_queue_count, 0u);
}

class Resize : public Stereo {
protected:
  void TearDown() override {
    LogCapture quiet;
    Engine().Resize(kWidth, kHeight, kWidth, kHeight);
  }
};

TEST_F(Resize, MakesEveryTargetAtTheInternalSize) {
  Engine().Resize(1920, 1080, 1920, 1080);
  EXPECT_EQ(screen_size.width, 1920);
  EXPECT_EQ(screen_size.height, 1080);
  EXPECT_EQ(main_target.width, 1920);
  EXPECT_NE(main_target.depth_texture, 0u);
  for (const _pp_buffer& t : mirror_targets) {
    EXPECT_EQ(t.width, 1920);
    EXPECT_NE(t.depth_renderbuffer, 0u);
  }
  for (const _pp_buffer& t : ssao_targets) {
    EXPECT_EQ(t.width, 960);
    EXPECT_EQ(t.height, 960);
  }
  EXPECT_EQ(glow_filter_target.height, 1080);
  const int sizes[4][2] = {{960, 540}, {480, 270}, {240, 135}, {120, 67}};
  for (int level = 0; level < 4; ++level)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(glow_targets[3 * level + k].width, sizes[level][0]) << level;
      EXPECT_EQ(glow_targets[3 * level + k].height, sizes[level][1]) << level;
    }
}

TEST_F(Resize, NonPositiveSizesAreIgnoredAndFramesGoOn) {
  const GLuint before = main_target.framebuffer;
  global_parameters.u[13] = 2;
  global_parameters.u[18] = 1;
  LogCapture log;
  Engine().Resize(0, 0, 0, 0);
  Engine().Resize(640, -1, 640, 480);
  EXPECT_EQ(log.Count("ignored, sizes must be positive"), 2u) << log.All();
  EXPECT_EQ(screen_size.width, kWidth);
  EXPECT_EQ(screen_size.height, kHeight);
  EXPECT_EQ(main_target.framebuffer, before);
  EXPECT_EQ(global_parameters.u[13], 2u);
  Engine().Simulate(0.01f);
  Engine().Render();
  Engine().RenderStereo(0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each target that cannot be made switches its feature off; frames still draw.
TEST_F(Resize, FailedTargetsSwitchTheirFeaturesOff) {
  struct Case {
    const char* what;
    int width2, height2;
    uint32_t glow, ambient_occlusion, mirrors_off;
  };
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  const Case cases[] = {
      {"1 x 1: no room for the half-size targets", 1, 1, 0, 0, 0},
      {"16 x 2: glow levels of height 0", 16, 2, 0, 1, 0},
      {"wider than any texture", 2 * largest, 4, 0, 0, 1},
  };
  for (const Case& c : cases) {
    global_parameters.u[13] = 2;
    global_parameters.u[18] = 1;
    global_parameters.u[16] = 0;
    {
      LogCapture log;
      Engine().Resize(kWidth, kHeight, c.width2, c.height2);
    }
    EXPECT_EQ(global_parameters.u[13], c.glow) << c.what;
    EXPECT_EQ(global_parameters.u[18], c.ambient_occlusion) << c.what;
    EXPECT_EQ(global_parameters.u[16], c.mirrors_off) << c.what;
    // Switched on again by a script: the frame falls back instead of drawing into nothing.
    global_parameters.u[13] = 2;
    global_parameters.u[18] = 1;
    LogCapture log;
    Engine().Render();
    Engine().RenderStereo(0);
    if (!main_target.Usable()) {
      EXPECT_TRUE(Near(ReadBack(kWidth / 2, kHeight / 2), {51, 102, 153}, 1)) << c.what;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
  }
}

}  // namespace
