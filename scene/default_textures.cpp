// Start-up textures: five solid colours, the default RGBE cube map and the vignette mask.
#include "scene/default_textures.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>

#include "core/load_budget.h"
#include "core/planes.h"
#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

// CreateSolidColorTextures fills these. A nonzero entry is deleted before it is made again, so
// calling the creation functions again replaces the earlier textures.
unsigned int solid_color_textures[kSolidColorTextureCount];
unsigned int default_cube_map;
unsigned int vignette_texture;

namespace {

constexpr int kSide = kDefaultTextureSide;
// The spot is a square of (2 kSpotRadius + 1)^2 texels centred on texel (32, 32). It covers rows
// and columns 24 to 40, inside a 64-texel face.
constexpr int kSpotCentre = 32;
constexpr int kSpotRadius = 8;

void CreateSolidColorTextures() {
  static const uint8_t colours[kSolidColorTextureCount][3] = {
      {255, 255, 255}, {128, 128, 255}, {255, 128, 128}, {255, 255, 255}, {0, 0, 0}};
  // One buffer is refilled for each colour; being static keeps the 64 x 64 texels off the stack.
  static uint16_t texels[kSide * kSide];
  for (int i = 0; i < kSolidColorTextureCount; ++i) {
    const uint16_t packed = PackRGB5A1(colours[i][0], colours[i][1], colours[i][2], 0);
    for (uint16_t& texel : texels) texel = packed;
    if (solid_color_textures[i]) glDeleteTextures(1, &solid_color_textures[i]);
    glGenTextures(1, &solid_color_textures[i]);
    glBindTexture(GL_TEXTURE_2D, solid_color_textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Mip levels are built from the full picture so the trilinear minification filter set above
    // has a complete chain.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, texels);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void CreateDefaultCubeMap() {
  // +X, -X, +Y, -Y, +Z, -Z
  static const float spot_colours[6][3] = {{100, 25, 25}, {1, 1, 1}, {25, 100, 25},
                                           {1, 1, 1},     {25, 25, 100}, {1, 1, 1}};
  static uint8_t texels[kSide * kSide * 4];
  if (default_cube_map) glDeleteTextures(1, &default_cube_map);
  glGenTextures(1, &default_cube_map);
  glBindTexture(GL_TEXTURE_CUBE_MAP, default_cube_map);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  GLint alignment = 4;
  // The caller's alignment is saved so it can be put back after the six uploads.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int face = 0; face < 6; ++face) {
    uint8_t grey[4];
    // Every face starts as RGBE (1, 1, 1). A face whose spot colour is also (1, 1, 1) therefore
    // shows no spot.
    FloatToRGBE(grey, 1.0f, 1.0f, 1.0f);
    for (int i = 0; i < kSide * kSide; ++i)
      for (int k = 0; k < 4; ++k) texels[i * 4 + k] = grey[k];
    for (int dy = -kSpotRadius; dy <= kSpotRadius; ++dy) {
      for (int dx = -kSpotRadius; dx <= kSpotRadius; ++dx) {
        // Brightness falls as one over the distance from the centre. The centre takes weight 1,
        // which avoids a division by zero. For dx = 3, dy = 4 the weight is 0.2, so the +X texel
        // becomes (20, 5, 5).
        const float w = dx == 0 && dy == 0 ? 1.0f : 1.0f / std::sqrt(static_cast<float>(dx * dx + dy * dy));
        const float* c = spot_colours[face];
        uint8_t* texel = texels + ((kSpotCentre + dy) * kSide + kSpotCentre + dx) * 4;
        FloatToRGBE(texel, c[0] * w, c[1] * w, c[2] * w);
      }
    }
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 texels);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

}  // namespace

void CreateDefaultTextures() {
  CreateSolidColorTextures();
  CreateDefaultCubeMap();
}

bool LoadVignetteTexture() {
  const _load_scope load("data://textures/sm_vignette.png");
  _stream stream("data://textures/sm_vignette.png", IO_READ);
  _image image(&stream, true);
  if (vignette_texture) glDeleteTextures(1, &vignette_texture);
  // Cleared after deletion, so a path on which the upload leaves the name alone does not keep a
  // deleted name.
  vignette_texture = 0;
  // UPLOAD_CLAMP stops the mask edges from wrapping, and UPLOAD_TOP_LEVEL uploads only level 0
  // with no mip chain.
  return UploadTexture2D(vignette_texture, &image, UPLOAD_CLAMP | UPLOAD_TOP_LEVEL);
}
