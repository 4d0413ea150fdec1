// Tests that work with GL objects directly: a fixture that starts and checks the GL state,
// texture read-back and one-colour textures.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tamber_test {

// Makes the GL context current and probes the capabilities (once a process, without log
// lines) before each test, drops GL errors left from earlier, and fails a test that leaves
// one behind.
class GlTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

// The texels of one level of a texture, tightly packed, `channels` bytes each in `format`.
// target is GL_TEXTURE_2D or a cube face (the cube map is bound for it).
std::vector<uint8_t> ReadTexels(GLenum target, GLuint texture, GLint level, GLenum format = GL_RGBA,
                                int channels = 4);
// A level parameter (GL_TEXTURE_WIDTH, ...) of a 2D texture or cube map (read on its +X face).
GLint TextureLevel(GLenum target, GLuint texture, GLint level, GLenum parameter);
// A texture parameter (GL_TEXTURE_MIN_FILTER, ...) of a texture.
GLint TextureParameter(GLenum target, GLuint texture, GLenum parameter);
// A new 1 x 1 RGBA8 texture of one colour, nearest filtered; the caller deletes it.
GLuint SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

}  // namespace tamber_test
