#include <gtest/gtest.h>

#include <GL/glew.h>

#include <string>
#include <vector>

#include "core/gl_utils.h"
#include "core/stream.h"
#include "image_samples.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "support/gl_readback.h"
#include "support/harness.h"

namespace {

using tamber_test::ReadTexels;
using tamber_test::TextureParameter;

// Adds nothing of its own, so setup and teardown come from tamber_test::GlTest.
class DefaultTextures : public tamber_test::GlTest {};

// Data roots replaced for one test and put back afterwards.
class ScopedDataRoot {
public:
  explicit ScopedDataRoot(const std::string& root) {
    for (int i = 0; i < kIoRootsPerProtocol; ++i) {
      const char* saved = GetIORoot("data://", i);
      // Null or empty slots are skipped, so the destructor never adds a blank root back.
      if (saved && *saved) saved_.push_back(saved);
    }
    ClearIORoots();
    AddIORoot("data://", root.c_str());
  }
  ~ScopedDataRoot() {
    ClearIORoots();
    // Restores the saved roots in the order they were read.
    for (const auto& root : saved_) AddIORoot("data://", root.c_str());
  }

private:
  std::vector<std::string> saved_;
};

std::vector<uint8_t> At(const std::vector<uint8_t>& texels, int side, int column, int row) {
  // Texels are row-major with four bytes each. For example, (column 63, row 40) of a 64-wide image
  // starts at (40 x 64 + 63) x 4 = 10492.
  const size_t i = (static_cast<size_t>(row) * side + column) * 4;
  return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

TEST_F(DefaultTextures, SolidColoursArePackedFiveFiveFiveOne) {
  CreateDefaultTextures();
  // 128 packs to 15 of 31, which reads back as 123; the alpha bit is 0.
  const std::vector<uint8_t> expected[kSolidColorTextureCount] = {
      {255, 255, 255, 0}, {123, 123, 255, 0}, {255, 123, 123, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < kSolidColorTextureCount; ++i) {
    SCOPED_TRACE(i);
    const GLuint texture = solid_color_textures[i];
    ASSERT_NE(texture, 0u);
    const auto texels = ReadTexels(GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(texels.size(), 64u * 64 * 4);
    EXPECT_EQ(At(texels, 64, 0, 0), expected[i]);
    EXPECT_EQ(At(texels, 64, 63, 40), expected[i]);
    // Level 6 of a 64 x 64 texture is 1 x 1, so a full mip chain gives exactly 4 bytes there.
    EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 6).size(), 4u);  // mipmaps down to 1 x 1
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_WRAP_T), GL_REPEAT);
  }
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // Creation must leave no 2D texture bound.
  EXPECT_EQ(bound, 0);
}

TEST_F(DefaultTextures, CubeMapHasColouredSpotsOnTheRgbEFaces) {
  CreateDefaultTextures();
  ASSERT_NE(default_cube_map, 0u);
  const std::vector<uint8_t> grey = {128, 128, 128, 129};  // RGBE(1, 1, 1)
  struct Face {
    std::vector<uint8_t> centre;
    std::vector<uint8_t> off_centre;  // dx 3, dy 4: w = 1/5
  } faces[6] = {
      {{200, 50, 50, 135}, {160, 40, 40, 133}},  // +X (100, 25, 25)
      {grey, {204, 204, 204, 126}},              // -X (1, 1, 1) x 0.2
      {{50, 200, 50, 135}, {40, 160, 40, 133}},  // +Y
      {grey, {204, 204, 204, 126}},              // -Y
      {{50, 50, 200, 135}, {40, 40, 160, 133}},  // +Z
      {grey, {204, 204, 204, 126}},              // -Z
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // POSITIVE_X + i steps through +X, -X, +Y, -Y, +Z, -Z in GL's face order, matching the table.
    const auto texels = ReadTexels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, default_cube_map, 0);
    ASSERT_EQ(texels.size(), 64u * 64 * 4);
    EXPECT_EQ(At(texels, 64, 32, 32), faces[i].centre);
    EXPECT_EQ(At(texels, 64, 35, 36), faces[i].off_centre);
    EXPECT_EQ(At(texels, 64, 0, 0), grey);
    EXPECT_EQ(At(texels, 64, 41, 32), grey);  // just outside the 17 x 17 block
    // A 17 x 17 block centred on 32 spans rows 24 to 40, so row 23 is the first outside it above.
    EXPECT_EQ(At(texels, 64, 32, 23), grey);
    // Level 1 of every face is 32 x 32, so each face has a mip chain.
    EXPECT_EQ(ReadTexels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, default_cube_map, 1).size(), 32u * 32 * 4);
  }
  EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, default_cube_map, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, default_cube_map, wrap), GL_CLAMP_TO_EDGE);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
  EXPECT_EQ(bound, 0);
}

TEST_F(DefaultTextures, VignetteMaskIsBrightInTheMiddleAndDarkInTheCorners) {
  ScopedDataRoot root(tamber_test::SourceDir() + "/gamedata/");
  ASSERT_TRUE(LoadVignetteTexture());
  ASSERT_NE(vignette_texture, 0u);
  const auto texels = ReadTexels(GL_TEXTURE_2D, vignette_texture, 0);
  ASSERT_EQ(texels.size(), 256u * 256 * 4);
  // The centre is full white and opaque.
  EXPECT_EQ(At(texels, 256, 128, 128), (std::vector<uint8_t>{255, 255, 255, 255}));
  for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}}) {
    const auto corner = At(texels, 256, x, y);
    EXPECT_NEAR(corner[0], 106, 3);
    // Corners sit within 3 of 106, with the same value in alpha as in red.
    EXPECT_EQ(corner[0], corner[3]);
  }
  const auto edge = At(texels, 256, 0, 128);
  EXPECT_GT(edge[0], 150);
  // The middle of the left edge lies between the corner and centre brightness.
  EXPECT_LT(edge[0], 200);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, vignette_texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, vignette_texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  // A base level of 0 and a max level of 0 mean one level and no mipmaps.
  EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, vignette_texture, GL_TEXTURE_MAX_LEVEL), 0);
}

TEST_F(DefaultTextures, MissingVignetteFileGivesTheBuiltInPicture) {
  tamber_test::TempDir empty;
  // The only data root is an empty directory, so the vignette file cannot be found.
  ScopedDataRoot root(empty.Path());
  // A missing file still counts as success, because the built-in picture is used.
  EXPECT_TRUE(LoadVignetteTexture());
  const auto texels = ReadTexels(GL_TEXTURE_2D, vignette_texture, 0);
  // The fallback is 16 x 16, unlike the 256 x 256 file.
  ASSERT_EQ(texels.size(), 16u * 16 * 4);
  EXPECT_EQ(At(texels, 16, 0, 0), (std::vector<uint8_t>{245, 245, 245, 255}));
  EXPECT_EQ(At(texels, 16, 1, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
}

}  // namespace
