/*
 * Checks that the test harness gives an OpenGL compatibility-profile context with GLEW entry
 * points and an OpenAL device, and that the data folder it names holds the expected files.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <AL/al.h>

#include <filesystem>

#include "support/harness.h"
#include "support/openarena_data.h"

namespace {

TEST(Harness, GlCompatibilityContextAndAlDevice) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  // Compatibility profile: fixed-function entry points still work.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // A null pointer here would mean GLEW left this shader entry point unloaded.
  EXPECT_NE(glIsProgram, nullptr);
  EXPECT_NE(alGetString(AL_VERSION), nullptr);
}

}  // namespace

namespace {

TEST(Harness, OpenArenaFolderHoldsTheLatestArchivesFiles) {
  const std::string folder = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(folder.empty());
  std::error_code ec;
  // With the error_code overload, a missing file gives a size of uintmax_t(-1) instead of
  // throwing, so the comparison fails rather than aborting the test.
  EXPECT_EQ(std::filesystem::file_size(folder + "maps/oa_dm1.bsp", ec), 1404976u);
  // pak6-patch088 replaces pak0's copy (17,468 bytes).
  EXPECT_EQ(std::filesystem::file_size(folder + "models/weapons2/bfg/bfg.md3", ec), 17580u);
  EXPECT_FALSE(std::filesystem::exists(folder + "vm"));
}

}  // namespace
