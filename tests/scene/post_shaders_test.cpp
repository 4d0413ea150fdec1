// The post-processing and stereo programs drawn over textures with known contents, as the
// renderer wires them: the full-screen quad as attribute 0, the textures on the units and
// uniforms of each pass.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/gl_utils.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "shader_draw.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using shader_test::Bind;
using shader_test::Near;
using shader_test::Rgba;
using shader_test::Target;

const std::vector<int32_t> kPostPrograms = {PROGRAM_SAO,        PROGRAM_GLOW,         PROGRAM_GLOW_DOF,
                                            PROGRAM_DOWNSAMPLE, PROGRAM_GLOW_FILTER,  PROGRAM_GLOW_BLUR,
                                            PROGRAM_PP_ONLY_TEXTURING, PROGRAM_BARREL_DISTORTION,
                                            PROGRAM_ANAGLYPH,   PROGRAM_SIMPLE,       PROGRAM_SIMPLE_TEXTURED};

class PostShaders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { shader_test::HostDefinesBuild::Apply(kPostPrograms); }
  static void TearDownTestSuite() { shader_test::HostDefinesBuild::Restore(); }

  void SetUp() override {
    tamber_test::Engine();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
  }
  void TearDown() override {
    glUseProgram(0);
    for (int unit = 0; unit < 9; ++unit) Bind(unit, GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

std::vector<Rgba> Fill(int width, int height, Rgba (*f)(int, int)) {
  std::vector<Rgba> texels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) texels[y * width + x] = f(x, y);
  return texels;
}

// Program 49 copies the texture on unit 0 through the sampler the renderer sets, depth_map.
TEST_F(PostShaders, PlainCopyIsExact) {
  constexpr int kW = 37, kH = 23;
  std::vector<Rgba> texels = Fill(kW, kH, [](int x, int y) {
    const uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
    return Rgba{static_cast<float>(h >> 24) / 255, static_cast<float>((h >> 16) & 255) / 255,
                static_cast<float>((h >> 8) & 255) / 255, static_cast<float>(h & 255) / 255};
  });
  GLuint source = shader_test::MakeTexture(kW, kH, texels, GL_RGBA8);
  Target target(kW, kH);
  target.BindAndClear();
  const _glsl_program* p = shader_test::Use(PROGRAM_PP_ONLY_TEXTURING);
  ASSERT_NE(p, nullptr);
  glUniform1i(p->depth_map, 0);
  Bind(0, GL_TEXTURE_2D, source);
  shader_test::DrawFullScreenQuad();
  const std::vector<Rgba> out = target.Read();
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(std::lround(out[i].r * 255), std::lround(texels[i].r * 255)) << i;
    ASSERT_EQ(std::lround(out[i].g * 255), std::lround(texels[i].g * 255)) << i;
    ASSERT_EQ(std::lround(out[i].b * 255), std::lround(texels[i].b * 255)) << i;
    ASSERT_EQ(std::lround(out[i].a * 255), std::lround(texels[i].a * 255)) << i;
  }
  shader_test::DeleteTexture(source);
}

// Program 1 (loading-screen picture): the texture at attribute 1's coordinates times the
// colour of attribute 4.
TEST_F(PostShaders, TexturedSimpleProgramDrawsThePictureTintedByTheColour) {
  constexpr int kS = 8;
  const std::vector<Rgba> picture = Fill(kS, kS, [](int x, int y) {
    return Rgba{static_cast<float>(x) / 7, static_cast<float>(y) / 7, static_cast<float>((x + y) & 1), 1};
  });
  GLuint source = shader_test::MakeTexture(kS, kS, picture, GL_RGBA8);
  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  const float uvs[] = {0, 0, 1, 0, 0, 1, 1, 1};
  for (float tint : {1.0f, 0.5f}) {
    Target target(kS, kS, GL_RGBA32F);
    target.BindAndClear();
    const _glsl_program* p = shader_test::Use(PROGRAM_SIMPLE_TEXTURED);
    ASSERT_NE(p, nullptr);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, shader_test::kIdentity.m);
    glUniform1i(p->color_map, 0);
    Bind(0, GL_TEXTURE_2D, source);
    glVertexAttrib4f(4, tint, tint, tint, 1);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, uvs);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    const std::vector<Rgba> out = target.Read();
    for (size_t i = 0; i < out.size(); ++i) {
      const Rgba& e = picture[i];
      ASSERT_TRUE(Near(out[i], {e.r * tint, e.g * tint, e.b * tint, 1}, 0.5f / 255)) << i << " tint " << tint;
    }
  }
  glVertexAttrib4f(4, 1, 1, 1, 1);
  shader_test::DeleteTexture(source);
}

std::vector<Rgba> Downsample(int width, int height, const std::vector<Rgba>& texels) {
  GLuint source = shader_test::MakeTexture(width, height, texels);
  Target target(width / 2, height / 2, GL_RGBA32F);
  target.BindAndClear();
  const _glsl_program* p = shader_test::Use(PROGRAM_DOWNSAMPLE);
  if (!p) return {};
  glUniform1i(p->color_map, 0);
  glUniform2f(p->offset_2d, 2.0f / static_cast<float>(width), 2.0f / static_cast<float>(height));
  Bind(0, GL_TEXTURE_2D, source);
  shader_test::DrawFullScreenQuad();
  shader_test::DeleteTexture(source);
  return target.Read();
}

float MeanRed(const std::vector<Rgba>& pixels) {
  double sum = 0;
  for (const Rgba& p : pixels) sum += p.r;
  return static_cast<float>(sum / static_cast<double>(pixels.size()));
}

// Half the size, the same mean; single-texel detail averages out instead of aliasing.
TEST_F(PostShaders, DownsampleHalvesThePictureAndKeepsItsAverage) {
  constexpr int kS = 64;
  const std::vector<Rgba> checker =
      Fill(kS, kS, [](int x, int y) { return Rgba{static_cast<float>((x + y) & 1), 0, 0, 1}; });
  const std::vector<Rgba> half = Downsample(kS, kS, checker);
  ASSERT_EQ(half.size(), static_cast<size_t>(kS / 2 * kS / 2));
  for (int y = 1; y < kS / 2 - 1; ++y)
    for (int x = 1; x < kS / 2 - 1; ++x) ASSERT_NEAR(half[y * (kS / 2) + x].r, 0.5f, 1e-4f) << x << ", " << y;

  // A smooth ramp keeps its values where the halves meet and its mean overall.
  const std::vector<Rgba> ramp =
      Fill(kS, kS, [](int x, int) { return Rgba{(static_cast<float>(x) + 0.5f) / kS, 0, 0, 1}; });
  const std::vector<Rgba> ramp_half = Downsample(kS, kS, ramp);
  EXPECT_NEAR(MeanRed(ramp_half), MeanRed(ramp), 1e-3f);
  for (int x = 2; x < kS / 2 - 2; ++x) EXPECT_NEAR(ramp_half[10 * (kS / 2) + x].r, (2.0f * x + 1) / kS, 1e-4f) << x;
}

// One bright texel spreads evenly to both sides along offset_2d, and only along it.
TEST_F(PostShaders, BlurSpreadsASinglePixelSymmetrically) {
  constexpr int kS = 33, kC = 16;
  const std::vector<Rgba> dot =
      Fill(kS, kS, [](int x, int y) { return Rgba{x == kC && y == kC ? 1.0f : 0.0f, 0, 0, 1}; });
  GLuint source = shader_test::MakeTexture(kS, kS, dot);
  struct Case {
    float step;  // in texels
    bool vertical;
  } cases[] = {{1, false}, {1, true}, {1.2f, false}, {1.2f, true}};
  for (const Case& c : cases) {
    Target target(kS, kS, GL_RGBA32F);
    target.BindAndClear();
    const _glsl_program* p = shader_test::Use(PROGRAM_GLOW_BLUR);
    ASSERT_NE(p, nullptr);
    glUniform1i(p->color_map, 0);
    glUniform2f(p->offset_2d, c.vertical ? 0 : c.step / kS, c.vertical ? c.step / kS : 0);
    Bind(0, GL_TEXTURE_2D, source);
    shader_test::DrawFullScreenQuad();
    const std::vector<Rgba> out = target.Read();
    auto at = [&](int along, int across) {
      return c.vertical ? out[(kC + along) * kS + kC + across].r : out[(kC + across) * kS + kC + along].r;
    };
    float sum = 0;
    for (int k = -kC; k <= kC; ++k) sum += at(k, 0);
    EXPECT_NEAR(sum, 1.0f, 1e-3f) << c.step << " " << c.vertical;
    EXPECT_LT(at(0, 0), 0.5f);
    for (int k = 1; k <= 6; ++k) {
      EXPECT_NEAR(at(k, 0), at(-k, 0), 1e-5f) << k;
      EXPECT_LE(at(k, 0), at(k - 1, 0) + 1e-6f) << k;
    }
    EXPECT_GT(at(3, 0), 0.01f);
    for (int k = -kC; k <= kC; ++k) EXPECT_EQ(at(k, 1), 0.0f);
  }
  shader_test::DeleteTexture(source);
}

// Only bright pixels reach the glow chain; saturated bright colours count as bright.
TEST_F(PostShaders, GlowFilterKeepsOnlyBrightPixels) {
  const Rgba input[] = {{0.3f, 0.3f, 0.3f, 1}, {0.55f, 0.5f, 0.5f, 1}, {1, 1, 1, 1},
                        {1, 0, 0, 1},          {0.95f, 0.95f, 0.95f, 1}, {0, 0, 0, 1}};
  // 0.95 lies on the ramp from 0.8 to 1: smoothstep gives 0.84375 of it.
  const float ramp = 0.95f * 0.84375f;
  const Rgba expected[] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}, {ramp, ramp, ramp, 1}, {0, 0, 0, 1}};
  constexpr int kN = 6;
  GLuint source = shader_test::MakeTexture(kN, 1, std::vector<Rgba>(input, input + kN));
  Target target(kN, 1, GL_RGBA32F);
  target.BindAndClear();
  const _glsl_program* p = shader_test::Use(PROGRAM_GLOW_FILTER);
  ASSERT_NE(p, nullptr);
  glUniform1i(p->color_map, 0);
  Bind(0, GL_TEXTURE_2D, source);
  shader_test::DrawFullScreenQuad();
  for (int i = 0; i < kN; ++i) EXPECT_TRUE(Near(target.At(i, 0), expected[i], 1e-3f)) << i;
  // A mid-bright pixel passes partly.
  shader_test::DeleteTexture(source);
  GLuint mid = shader_test::MakeTexture(1, 1, {{0.9f, 0.9f, 0.9f, 1}});
  Target one(1, 1, GL_RGBA32F);
  one.BindAndClear();
  shader_test::Use(PROGRAM_GLOW_FILTER);
  Bind(0, GL_TEXTURE_2D, mid);
  shader_test::DrawFullScreenQuad();
  const Rgba partial = one.At(0, 0);
  EXPECT_GT(partial.r, 0.05f);
  EXPECT_LT(partial.r, 0.7f);
  shader_test::DeleteTexture(mid);
}

struct Composite {
  GLuint scene = 0, glow[4] = {}, mask = 0, depth = 0;
};

void BindComposite(const _glsl_program& p, const Composite& c) {
  glUniform1i(p.color_map, 0);
  Bind(0, GL_TEXTURE_2D, c.scene);
  const int32_t glow_uniforms[4] = {p.glow_map0, p.glow_map1, p.glow_map2, p.glow_map3};
  for (int i = 0; i < 4; ++i) {
    glUniform1i(glow_uniforms[i], 1 + i);
    Bind(1 + i, GL_TEXTURE_2D, c.glow[i]);
  }
  glUniform1i(p.mask_map, 7);
  Bind(7, GL_TEXTURE_2D, c.mask);
  if (p.depth_map >= 0) {
    glUniform1i(p.depth_map, 5);
    Bind(5, GL_TEXTURE_2D, c.depth);
  }
}

Rgba DrawComposite(int32_t id, const Composite& c, int x, int y) {
  Target target(16, 16, GL_RGBA32F);
  target.BindAndClear();
  const _glsl_program* p = shader_test::Use(id);
  if (!p) return {};
  BindComposite(*p, c);
  shader_test::DrawFullScreenQuad();
  return target.At(x, y);
}

// The composite adds every glow level to the scene and multiplies by the vignette.
TEST_F(PostShaders, CompositeAddsGlowAndAppliesTheVignette) {
  GLuint black = shader_test::MakeSolidTexture({0, 0, 0, 1}, GL_RGBA32F);
  GLuint glow = shader_test::MakeSolidTexture({0.5f, 0.25f, 0, 1}, GL_RGBA32F);
  GLuint white = shader_test::MakeSolidTexture({1, 1, 1, 1}, GL_RGBA32F);
  GLuint half = shader_test::MakeSolidTexture({0.5f, 0.5f, 0.5f, 1}, GL_RGBA32F);
  GLuint scene = shader_test::MakeSolidTexture({0.2f, 0.3f, 0.4f, 1}, GL_RGBA32F);
  Composite c;
  c.scene = scene;
  for (GLuint& g : c.glow) g = black;
  c.mask = white;
  const Rgba plain = DrawComposite(PROGRAM_GLOW, c, 8, 8);
  EXPECT_TRUE(Near(plain, {0.2f, 0.3f, 0.4f, 1}, 1e-4f));

  float previous_gain = 1e9f;
  for (int level = 0; level < 4; ++level) {
    c.glow[level] = glow;
    const Rgba with_glow = DrawComposite(PROGRAM_GLOW, c, 8, 8);
    c.glow[level] = black;
    const float gain = (with_glow.r - plain.r) / 0.5f;
    EXPECT_GT(gain, 0.05f) << level;
    EXPECT_NEAR((with_glow.g - plain.g) / 0.25f, gain, 1e-3f) << level;  // added in proportion
    EXPECT_NEAR(with_glow.b, plain.b, 1e-4f) << level;
    EXPECT_LE(gain, previous_gain) << level;  // coarser levels are fainter
    previous_gain = gain;
  }

  c.glow[0] = glow;
  const Rgba bright = DrawComposite(PROGRAM_GLOW, c, 8, 8);
  c.mask = half;
  const Rgba dimmed = DrawComposite(PROGRAM_GLOW, c, 8, 8);
  EXPECT_TRUE(Near(dimmed, {bright.r * 0.5f, bright.g * 0.5f, bright.b * 0.5f, 1}, 1e-4f));

  // The mask is read at the pixel's own place: bright left, dark right.
  std::vector<Rgba> sides(16 * 16);
  for (int i = 0; i < 16 * 16; ++i) sides[i] = (i % 16) < 8 ? Rgba{1, 1, 1, 1} : Rgba{0.25f, 0.25f, 0.25f, 1};
  GLuint vignette = shader_test::MakeTexture(16, 16, sides);
  c.mask = vignette;
  EXPECT_TRUE(Near(DrawComposite(PROGRAM_GLOW, c, 3, 8), bright, 1e-4f));
  EXPECT_TRUE(Near(DrawComposite(PROGRAM_GLOW, c, 12, 8), {bright.r * 0.25f, bright.g * 0.25f, bright.b * 0.25f, 1}, 1e-4f));
  shader_test::DeleteTexture(vignette);
  for (GLuint t : {black, glow, white, half, scene}) shader_test::DeleteTexture(t);
}

// Depth of field: bands of the picture at growing distances from the focus plane lose more
// and more of a four-texel checkerboard; the focused band stays exact, and program 44 blurs
// nothing.
TEST_F(PostShaders, DepthOfFieldBlursMoreAwayFromTheFocus) {
  constexpr int kS = 64;
  const std::vector<Rgba> checker =
      Fill(kS, kS, [](int x, int y) {
        const float v = static_cast<float>((((x + 1) / 4) + ((y + 1) / 4)) & 1);
        return Rgba{v, v, v, 1};
      });
  Composite c;
  c.scene = shader_test::MakeTexture(kS, kS, checker, GL_RGBA8, true);  // the main target keeps mipmaps
  GLuint black = shader_test::MakeSolidTexture({0, 0, 0, 1});
  GLuint white = shader_test::MakeSolidTexture({1, 1, 1, 1});
  for (GLuint& g : c.glow) g = black;
  c.mask = white;

  const shader_test::View view = shader_test::SideView(0, 0, 0, 90, 0.1f, 100);
  const float a = view.depth_terms[0], b = view.depth_terms[1];
  const float focus = 5;
  const float band_distance[4] = {focus, 5.4f, 5.9f, 60};
  std::vector<float> depth(kS * kS);
  for (int y = 0; y < kS; ++y)
    for (int x = 0; x < kS; ++x) depth[y * kS + x] = a + b / band_distance[x / 16];  // z = A + B / d
  CreateDepthTexture(c.depth, kS, kS, 24, false, true);
  glBindTexture(GL_TEXTURE_2D, c.depth);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kS, kS, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  glBindTexture(GL_TEXTURE_2D, 0);

  auto contrast = [&](int32_t id) {
    Target target(kS, kS, GL_RGBA32F);
    target.BindAndClear();
    const _glsl_program* p = shader_test::Use(id);
    std::vector<float> bands(4, 0.0f);
    if (!p) return bands;
    BindComposite(*p, c);
    if (p->depth_parameters >= 0) glUniform2f(p->depth_parameters, a, b);
    if (p->focus_distance >= 0) glUniform1f(p->focus_distance, focus);
    shader_test::DrawFullScreenQuad();
    const std::vector<Rgba> out = target.Read();
    for (int band = 0; band < 4; ++band) {
      float sum = 0;
      int n = 0;
      for (int y = 8; y < kS - 8; ++y)
        for (int x = band * 16 + 4; x < band * 16 + 12; ++x, ++n) sum += std::fabs(out[y * kS + x].r - 0.5f);
      bands[band] = sum / static_cast<float>(n);
    }
    return bands;
  };
  const std::vector<float> sharp = contrast(PROGRAM_GLOW);
  for (float v : sharp) EXPECT_NEAR(v, 0.5f, 1e-3f);
  const std::vector<float> dof = contrast(PROGRAM_GLOW_DOF);
  EXPECT_NEAR(dof[0], 0.5f, 1e-3f);
  EXPECT_LT(dof[1], dof[0] - 0.05f);
  EXPECT_LT(dof[2], dof[1] - 0.05f);
  EXPECT_LT(dof[3], dof[2] - 0.05f);
  EXPECT_LT(dof[3], 0.05f);
  for (GLuint t : {c.scene, black, white, c.depth}) shader_test::DeleteTexture(t);
}

// Ambient occlusion over the depth of a real draw: a floor meeting a wall. Open floor and the
// wall's open middle stay lit; the floor just in front of the wall and the wall's foot darken.
TEST_F(PostShaders, AmbientOcclusionDarkensAConcaveCornerNotAFlatFloor) {
  constexpr int kS = 256;
  Target scene(kS, kS, GL_RGBA8, true);
  ASSERT_TRUE(scene.Complete());
  // Eye 1.5 above the floor z = 0, looking along +X at the wall x = 3, 5 units away; the wall
  // is 3 high, so the sky shows above it.
  const shader_test::View view = shader_test::SideView(-2, 0, 1.5f, 90, 0.1f, 100);
  scene.BindAndClear();
  glEnable(GL_DEPTH_TEST);
  const _glsl_program* simple = shader_test::Use(PROGRAM_SIMPLE);
  ASSERT_NE(simple, nullptr);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, view.view_projection.m);
  glVertexAttrib4f(4, 1, 1, 1, 1);
  const float floor_and_wall[] = {-2, -10, 0, 3, -10, 0, -2, 10, 0, 3, 10, 0,  // floor strip
                                  3, -10, 0, 3, -10, 3, 3, 10, 0, 3, 10, 3};   // wall strip
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, floor_and_wall);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
  glDisableVertexAttribArray(0);
  glDisable(GL_DEPTH_TEST);

  Target occlusion(kS, kS, GL_RGBA8);
  occlusion.BindAndClear();
  const _glsl_program* p = shader_test::Use(PROGRAM_SAO);
  ASSERT_NE(p, nullptr);
  glUniform1i(p->depth_map, 0);
  glUniform2f(p->depth_parameters, view.depth_terms[0], view.depth_terms[1]);
  glUniform4fv(p->corners, 4, &view.corners[0][0]);
  Bind(0, GL_TEXTURE_2D, scene.DepthTexture());
  shader_test::DrawFullScreenQuad();

  auto visibility = [&](const _vec3& world) {
    int column = 0, row = 0;
    shader_test::ProjectToPixel(view, world, kS, kS, column, row);
    return occlusion.At(column, row).r;
  };
  const float open_floor = visibility({1.0f, 0.5f, 0});
  const float open_wall = visibility({3, 0.5f, 1.5f});
  const float floor_at_wall = visibility({2.85f, 0.5f, 0});
  const float wall_foot = visibility({3, 0.5f, 0.12f});
  EXPECT_GT(open_floor, 0.9f);
  EXPECT_GT(open_wall, 0.9f);
  EXPECT_LT(floor_at_wall, open_floor - 0.15f);
  EXPECT_LT(wall_foot, open_wall - 0.15f);
  // The sky (cleared depth) is never occluded.
  EXPECT_GT(occlusion.At(kS / 2, kS - 8).r, 0.99f);
}

// Anaglyph: eye 0 (left half of the stereo target) reaches the red channel, eye 1 (right half)
// green and blue.
TEST_F(PostShaders, AnaglyphPutsEyeZeroInRedAndEyeOneInGreenAndBlue) {
  struct Case {
    Rgba left, right, expected;
  } cases[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}},
      {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 1}},
      {{0, 0, 0, 1}, {0.9f, 0.2f, 0.6f, 1}, {0, 0.2f, 0.6f, 1}},
      {{0.5f, 0.25f, 0.75f, 1}, {0.9f, 0.3f, 0.1f, 1}, {0.5f, 0.3f, 0.1f, 1}},
      {{0.2f, 0.9f, 0.9f, 1}, {0, 0, 0, 1}, {0.2f, 0, 0, 1}},
  };
  constexpr int kW = 64, kH = 32;
  for (const Case& c : cases) {
    std::vector<Rgba> texels(kW * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) texels[y * kW + x] = x < kW / 2 ? c.left : c.right;
    GLuint source = shader_test::MakeTexture(kW, kH, texels);
    Target screen(48, 40, GL_RGBA32F);
    screen.BindAndClear();
    ASSERT_NE(shader_test::Use(PROGRAM_ANAGLYPH), nullptr);
    Bind(0, GL_TEXTURE_2D, source);
    // The stereo quad: three floats per corner.
    static const float kCorners[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, kCorners);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    for (int x : {2, 24, 45}) EXPECT_TRUE(Near(screen.At(x, 20), c.expected, 2e-3f)) << x;
    shader_test::DeleteTexture(source);
  }
}

// Barrel distortion: each half shows its own eye; at the eye's centre the picture keeps its
// place and scale, away from it every point shows the picture from further out (edges pulled
// in) by the same factor in x and y for the same radius, and corners beyond the picture are
// black. The source encodes its own texture coordinates in red and green.
TEST_F(PostShaders, BarrelDistortionKeepsTheCentreAndPullsTheEdges) {
  constexpr int kW = 256, kH = 128;
  const std::vector<Rgba> coordinates = Fill(kW, kH, [](int x, int y) {
    return Rgba{(static_cast<float>(x) + 0.5f) / kW, (static_cast<float>(y) + 0.5f) / kH, 1, 1};
  });
  GLuint source = shader_test::MakeTexture(kW, kH, coordinates);
  for (int eye_width : {64, 80}) {  // square eyes and wider ones
    const int screen_w = 2 * eye_width, screen_h = 64;
    Target screen(screen_w, screen_h, GL_RGBA32F);
    screen.BindAndClear();
    ASSERT_NE(shader_test::Use(PROGRAM_BARREL_DISTORTION), nullptr);
    Bind(0, GL_TEXTURE_2D, source);
    // Two quads: x in -1..0 and 0..1, attribute 1 = (u, v, offset of the eye's half).
    const float positions[] = {-1, -1, 0, 0, -1, 0, -1, 1, 0, 0, 1, 0, 0, -1, 0, 1, -1, 0, 0, 1, 0, 1, 1, 0};
    const float texcoords[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0.5f, 1, 0, 0.5f, 0, 1, 0.5f, 1, 1, 0.5f};
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, texcoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);

    for (int eye = 0; eye < 2; ++eye) {
      const int cx = eye * eye_width + eye_width / 2, cy = screen_h / 2;
      // Sampled point relative to the eye's picture centre, in pixels of the eye.
      auto sampled = [&](int x, int y, float& sx, float& sy) {
        const Rgba p = screen.At(x, y);
        sx = ((p.r - 0.5f * static_cast<float>(eye)) * 2 - 0.5f) * static_cast<float>(eye_width);
        sy = (p.g - 0.5f) * static_cast<float>(screen_h);
      };
      float sx = 0, sy = 0;
      sampled(cx, cy, sx, sy);
      EXPECT_NEAR(sx, 0.5f, 0.1f) << eye;  // the pixel centre itself: kept
      EXPECT_NEAR(sy, 0.5f, 0.1f) << eye;
      float previous_gain = 1;
      for (int d : {8, 16, 24}) {
        float hx = 0, hy = 0, vx = 0, vy = 0;
        sampled(cx + d, cy, hx, hy);
        sampled(cx, cy + d, vx, vy);
        const float gain = hx / (static_cast<float>(d) + 0.5f);
        // Pulled in: each point shows the picture from further out, more so further out.
        EXPECT_GT(gain, previous_gain + 0.01f) << eye << " " << d;
        previous_gain = gain;
        EXPECT_NEAR(hx, vy, 0.15f) << eye << " " << d;  // round, whatever the eye's aspect
      }
      EXPECT_TRUE(Near(screen.At(eye * eye_width + 1, 1), {0, 0, 0, 1}, 0.0f)) << eye;
    }
  }
  shader_test::DeleteTexture(source);
}

}  // namespace
