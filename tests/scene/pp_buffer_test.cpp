/*
 * Exercises _pp_buffer, an off-screen render target. Init builds a colour texture, an optional
 * depth renderbuffer or depth texture and a framebuffer of the given size. Bind makes the target
 * the current framebuffer with a viewport that covers it, and Release zeroes its names. Bind
 * changes the framebuffer binding and the viewport, so the fixture saves the viewport in SetUp and
 * restores both in TearDown. The cases cover each depth kind, a second Init at a new size, refused
 * sizes and depth kinds, an incomplete framebuffer, the mirror target table and the colour channel
 * precision.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scene/pp_buffer.h"
#include "support/engine.h"
#include "support/gl_readback.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TextureLevel;

// Restores the framebuffer binding and the viewport other tests draw with.
class PpBuffer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    glGetIntegerv(GL_VIEWPORT, viewport_);
    // Drains errors left by earlier tests, so the glGetError checks here see only errors raised in
    // this test.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  }
  GLint viewport_[4] = {};
};

// Reports the object type at the depth attachment of whatever framebuffer is bound now, or GL_NONE
// when nothing is attached, so a target must be bound before the call.
GLint DepthAttachmentType() {
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                        &type);
  return type;
}

TEST_F(PpBuffer, InitMakesACompleteTargetThatBindDrawsInto) {
  // Each depth kind is paired with the attachment type GL should report for it; only the
  // depth-texture case also asks for mipmaps.
  struct Case {
    int32_t depth_kind;
    bool mipmapped;
    GLint attachment;
  } cases[] = {
      {PP_DEPTH_NONE, false, GL_NONE},
      {PP_DEPTH_RENDERBUFFER, false, GL_RENDERBUFFER},
      {PP_DEPTH_TEXTURE, true, GL_TEXTURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth_kind);
    _pp_buffer target;
    // Captured per case, because a successful Init is expected to log nothing at all.
    LogCapture log;
    ASSERT_TRUE(target.Init(48, 20, c.depth_kind, c.mipmapped));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
    EXPECT_EQ(target.width, 48);
    EXPECT_EQ(target.height, 20);
    EXPECT_NE(target.framebuffer, 0u);
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, target.color_texture, 0, GL_TEXTURE_WIDTH), 48);
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, target.color_texture, 0, GL_TEXTURE_HEIGHT), 20);
    // Exactly one depth name is non-zero and it matches the kind; for PP_DEPTH_NONE both are zero.
    EXPECT_EQ(target.depth_renderbuffer != 0, c.depth_kind == PP_DEPTH_RENDERBUFFER);
    EXPECT_EQ(target.depth_texture != 0, c.depth_kind == PP_DEPTH_TEXTURE);
    // Init leaves no framebuffer bound.
    GLint bound = -1;
    // The binding is read back because Init must not leave the new framebuffer bound for later
    // drawing.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    ASSERT_TRUE(target.Bind());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target.framebuffer);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 48);
    EXPECT_EQ(viewport[3], 20);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(DepthAttachmentType(), c.attachment);

    // A magenta clear read back at the far corner (47, 19) shows that the colour attachment covers
    // the whole 48 x 20 area; clearing depth too shows each depth kind accepts the clear without
    // error.
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    uint8_t pixel[4] = {};
    glReadPixels(47, 19, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[3], 255);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The GL objects are freed explicitly, because the next case builds a new target.
    target.Release();
  }
}

TEST_F(PpBuffer, SecondInitReplacesTheObjectsWithOnesOfTheNewSize) {
  _pp_buffer target;
  ASSERT_TRUE(target.Init(32, 32, PP_DEPTH_TEXTURE, false));
  // The first names are kept so the test can check that the second Init deleted them.
  const unsigned int old_color = target.color_texture, old_depth = target.depth_texture;
  const unsigned int old_framebuffer = target.framebuffer;
  ASSERT_TRUE(target.Init(16, 8, PP_DEPTH_NONE, false));
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, target.color_texture, 0, GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, target.color_texture, 0, GL_TEXTURE_HEIGHT), 8);
  EXPECT_EQ(target.depth_texture, 0u);
  // The old names are gone unless GL handed them out again for the new objects.
  if (old_color != target.color_texture) {
    EXPECT_FALSE(glIsTexture(old_color));
  }
  // The only texture the second Init creates is the colour texture, so the old depth name is
  // excused only when GL reused it for that texture.
  EXPECT_FALSE(glIsTexture(old_depth) && old_depth != target.color_texture);
  if (old_framebuffer != target.framebuffer) {
    EXPECT_FALSE(glIsFramebuffer(old_framebuffer));
  }
  target.Release();
  // The names are unsigned, so the sum is zero only when Release has zeroed all four.
  EXPECT_EQ(target.framebuffer + target.color_texture + target.depth_texture + target.depth_renderbuffer, 0u);
  EXPECT_FALSE(target.Usable());
}

TEST_F(PpBuffer, NonPositiveSizesAreRefusedAndTheTargetStays) {
  _pp_buffer target;
  ASSERT_TRUE(target.Init(8, 8, PP_DEPTH_RENDERBUFFER, false));
  const unsigned int framebuffer = target.framebuffer;
  // Zero and negative widths and heights, one at a time and then both together.
  const int32_t sizes[][2] = {{0, 8}, {8, 0}, {-4, 8}, {8, -1}, {0, 0}};
  for (const auto& size : sizes) {
    LogCapture log;
    // Each refusal writes exactly one error line that names the size, and it leaves the earlier 8
    // x 8 renderbuffer target in place.
    EXPECT_FALSE(target.Init(size[0], size[1], PP_DEPTH_NONE, false));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "!!!error: _pp_buffer::Init: size " + std::to_string(size[0]) + " x " +
                                  std::to_string(size[1]) + " refused.\n");
    EXPECT_EQ(target.framebuffer, framebuffer);
    EXPECT_EQ(target.width, 8);
  }
  LogCapture log;
  // Depth kind 3 is outside the three kinds and is refused as well; the earlier target can still
  // be bound afterwards.
  EXPECT_FALSE(target.Init(8, 8, 3, false));
  EXPECT_TRUE(log.Contains("depth kind 3 refused")) << log.All();
  EXPECT_TRUE(target.Bind());
  target.Release();
}

TEST_F(PpBuffer, IncompleteFramebufferIsReportedAndNeverBound) {
  // The texture size limit is read so the width can be set to twice that limit, which forces the
  // incomplete path.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  ASSERT_GT(max_size, 0);
  _pp_buffer target;
  LogCapture log;
  // Wider than any texture may be: the colour texture gets no storage.
  EXPECT_FALSE(target.Init(max_size * 2, 4, PP_DEPTH_NONE, false));
  EXPECT_TRUE(log.Contains("_pp_buffer::Init")) << log.All();
  EXPECT_TRUE(log.Contains("is not complete and is not used")) << log.All();
  EXPECT_FALSE(target.Usable());
  EXPECT_EQ(target.framebuffer + target.color_texture, 0u);
  // Drains the errors raised by the oversized texture, so TearDown and later tests start clean.
  while (glGetError() != GL_NO_ERROR) {
  }

  log.Clear();
  // Two refused Binds produce a single log line, and the default framebuffer stays bound.
  EXPECT_FALSE(target.Bind());
  EXPECT_FALSE(target.Bind());
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  // A later good Init makes it usable again.
  EXPECT_TRUE(target.Init(4, 4, PP_DEPTH_NONE, false));
  EXPECT_TRUE(target.Bind());
  target.Release();
}

// MirrorTarget returns the address of a slot in the four-entry table for indices 0 to 3, and
// nullptr for 4 and for UINT32_MAX, so a large index does not wrap around.
TEST(MirrorTargets, OnlyFourExist) {
  EXPECT_EQ(kMirrorTargetCount, 4u);
  for (uint32_t i = 0; i < kMirrorTargetCount; ++i) EXPECT_EQ(MirrorTarget(i), &mirror_targets[i]);
  EXPECT_EQ(MirrorTarget(4), nullptr);
  EXPECT_EQ(MirrorTarget(UINT32_MAX), nullptr);
}

}  // namespace

namespace {

// Targets keep eight bits per channel, so a picture passing through one is not posterized.
TEST(PpBufferPrecision, ColourTargetsHoldEightBitsPerChannel) {
  // This suite has no fixture, so the test engine is brought up here before any GL call.
  tamber_test::Engine();
  _pp_buffer target;
  ASSERT_TRUE(target.Init(16, 16, PP_DEPTH_NONE, false));
  glBindTexture(GL_TEXTURE_2D, target.color_texture);
  GLint red_bits = 0;
  // The red size of level 0 gives the bits per channel of the colour texture.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &red_bits);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(red_bits, 8);
  target.Release();
}

}  // namespace
