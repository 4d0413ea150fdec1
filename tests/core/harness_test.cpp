#include <gtest/gtest.h>

#include <GL/glew.h>
#include <AL/al.h>

#include "support/harness.h"

namespace {

TEST(Harness, GlCompatibilityContextAndAlDevice) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  // Compatibility profile: fixed-function entry points still work.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_NE(glIsProgram, nullptr);
  EXPECT_NE(alGetString(AL_VERSION), nullptr);
}

}  // namespace
