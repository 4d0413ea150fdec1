/*
 * Support for tests that handle GL objects directly. The fixture makes sure a context exists and
 * the capabilities were probed, clears the GL error flag before each test and checks it
 * afterwards. Each read-back helper binds the texture, queries it and then binds 0 again.
 */
#include "support/gl_readback.h"

#include "core/gl_utils.h"
#include "support/harness.h"

namespace tamber_test {

void GlTest::SetUp() {
  ASSERT_TRUE(EnsureGlContext());
  // Shared by all tests in the process. A failed probe leaves it false, so the next SetUp probes
  // again.
  static bool probed = false;
  if (!probed) {
    LogCapture quiet;
    probed = ProbeGlCapabilities();
  }
  ASSERT_TRUE(probed);
  // glGetError reports one flag per call, so it is called until none remain.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GlTest::TearDown() { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

std::vector<uint8_t> ReadTexels(GLenum target, GLuint texture, GLint level, GLenum format, int channels) {
  const GLenum bind_target = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
  glBindTexture(bind_target, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * channels);
  // Rows come back unpadded: a 3-texel RGB row takes 9 bytes, not 12. This setting stays in effect
  // after the call.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!out.empty()) glGetTexImage(target, level, format, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(bind_target, 0);
  return out;
}

GLint TextureLevel(GLenum target, GLuint texture, GLint level, GLenum parameter) {
  glBindTexture(target, texture);
  GLint value = -1;
  // A cube map's level parameters are read from a face, here +X.
  glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, level, parameter,
                           &value);
  glBindTexture(target, 0);
  return value;
}

GLint TextureParameter(GLenum target, GLuint texture, GLenum parameter) {
  glBindTexture(target, texture);
  GLint value = -1;
  glGetTexParameteriv(target, parameter, &value);
  glBindTexture(target, 0);
  return value;
}

GLuint SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint8_t texel[4] = {r, g, b, a};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace tamber_test
