// Skies built from generated pictures: the box schemes, the panorama sphere, the cloud dome,
// missing images, reloads, the save lines and the sky pass.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/stream.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/sky.h"
#include "sky_view.h"
#include "support/engine.h"
#include "support/gl_readback.h"
#include "support/harness.h"

namespace {

using sky_test::Aimed;
using sky_test::DrawInto;
using sky_test::kSide;
using sky_test::Pixel;
using sky_test::Rgb;
using tamber_test::LogCapture;
using tamber_test::TempDir;

// One row per box mapping name: the face file suffixes by part number, each part's outward
// direction, and whether the part's vertices carry a per-part colour in their tangent.
struct Scheme {
  const char* mapping;
  // Face files (as the engine names them) by part number.
  const char* files[6];
  // Outward direction of each part's face.
  _vec3 directions[6];
  // When true, every vertex tangent must equal kPartColours for its part; when false it must be
  // all zeros.
  bool colours;
};

// The quake3 directions match kFaces in the OpenArena test. In posneg, part 2 ("posz") faces -Y
// and part 5 ("negz") faces +Y, so the suffix axis is not the face direction.
const Scheme kSchemes[] = {
    {"quake3",
     {"_ft.jpg", "_up.jpg", "_rt.jpg", "_bk.jpg", "_dn.jpg", "_lf.jpg"},
     {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
     false},
    {"posneg",
     {"posx.jpg", "posy.jpg", "posz.jpg", "negx.jpg", "negy.jpg", "negz.jpg"},
     {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
     false},
    {"spacescape",
     {"_right1.png", "_left2.png", "_top3.png", "_bottom4.png", "_front5.png", "_back6.png"},
     {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}},
     true},
};

// Expected tangent values per part for a scheme with colours set. They are compared exactly, so
// they must match what the engine stores bit for bit.
const float kPartColours[6][3] = {{1, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}};

// A distinct solid colour for each part.
Rgb PartColour(int part) { return Rgb{40 * part + 20, 200 - 30 * part, (part * 97) % 256}; }

// What the engine finds for a face name: a ".jpg" face is found as ".png" too.
std::string FileFor(const std::string& face) {
  // The pictures are written as PNG, so a ".jpg" face name is swapped for ".png": "_ft.jpg"
  // becomes "_ft.png", and "_right1.png" stays as it is. A name of exactly four characters is left
  // unchanged because the size must exceed 4.
  return face.size() > 4 && face.compare(face.size() - 4, 4, ".jpg") == 0 ? face.substr(0, face.size() - 4) + ".png"
                                                                            : face;
}

// The size check comes first, so compare never starts before the text when the ending is longer.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each channel may differ by at most tolerance. A tolerance of 0 demands an exact match.
bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Formats a colour for failure messages only.
std::string Text(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Gives a screen-up that is never parallel to d: +X when d is mostly vertical (|z| > 0.5),
// otherwise +Z. For the six axis directions the result is exactly perpendicular.
_vec3 Perpendicular(_vec3 d) { return std::fabs(d.z) > 0.5f ? _vec3{1, 0, 0} : _vec3{0, 0, 1}; }

// The engine starts once per suite. Each test overrides two global parameters, and TearDown clears
// every sky slot and restores the parameters so no state leaks into the next test.
class Sky : public ::testing::Test {
protected:
  static void SetUpTestSuite() { tamber_test::Engine(); }
  void SetUp() override {
    global_parameters.f[28] = 1.0f;
    global_parameters.f[29] = 1.0f;
  }
  void TearDown() override {
    ClearSkies();
    global_parameters = saved_;
  }

  // The base name without a suffix or extension; the box schemes append their face suffixes to it.
  std::string Base() const { return "file://" + dir_.Path() + "night"; }

  // This member initialiser runs before SetUp changes the parameters, so it holds the values from
  // before the test.
  _global_parameters saved_ = global_parameters;
  // A fresh temporary folder for each test, so files from one test are never found by another.
  TempDir dir_;
};

TEST_F(Sky, BoxSchemesLoadEachFaceAsItsPartAndDrawItAlongItsDirection) {
  // All schemes share one folder. Their file names never coincide, so earlier schemes' pictures do
  // not disturb later ones.
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(scheme.mapping);
    for (int part = 0; part < 6; ++part) {
      const Rgb colour = PartColour(part);
      // An 8 x 8 picture in a single colour, so any sampled pixel of a face should show exactly
      // its part's colour.
      ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "night" + FileFor(scheme.files[part]), 8, 8,
                                         [&](uint32_t, uint32_t) { return colour; }));
    }
    // A complete set of six files must load without any log line.
    LogCapture log;
    _sky2* sky = BuildSky(2, "box", scheme.mapping, Base().c_str(), 1.0f);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(GetSky(2), sky);
    // The sky's name is derived from the slot: slot 2 gives "__sky_2".
    EXPECT_STREQ(sky->name.text, "__sky_2");
    EXPECT_EQ(sky->type, CT_SKY);
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
    ASSERT_EQ(sky->parts.count, 6u);
    for (int part = 0; part < 6; ++part) {
      SCOPED_TRACE(part);
      const _mesh_descriptor* d = sky->parts[part];
      // Parts and materials are named by slot and part number and registered, so FindClassByName
      // returns the same descriptor.
      EXPECT_STREQ(d->name.text, ("tamber_sky_geometry_2_" + std::to_string(part)).c_str());
      EXPECT_EQ(FindClassByName(d->name.text), d);
      EXPECT_STREQ(d->material->name.text, ("tamber_sky_gmaterial_2_" + std::to_string(part)).c_str());
      // The layer keeps the name of the file actually found, e.g. "...nightposx.png" for the face
      // "posx.jpg".
      EXPECT_TRUE(EndsWith(d->material->layers[0]->file_name.text, "night" + FileFor(scheme.files[part])))
          << d->material->layers[0]->file_name.text;
      EXPECT_EQ(d->material->layers[0]->upload_flags, 5u);
      ASSERT_EQ(d->vertices.count, 4u);
      ASSERT_EQ(d->indices[0].count, 6u);
      // Two triangles per face fan from corner 0 over the four corners; the indices are 16-bit.
      const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
      EXPECT_EQ(std::memcmp(d->indices[0].data, order, sizeof order), 0);
      // Every corner lies on the face: directions (w 0) with the face's outward coordinate 1.
      const _vec3 n = scheme.directions[part];
      // w is 0, so each corner is a direction rather than a point. Its coordinate along the face's
      // outward direction is exactly 1: posneg part 2 faces -Y, so its corners have y = -1.
      for (const _mesh_vertex& v : d->vertices) {
        EXPECT_EQ(v.position[3], 0.0f);
        EXPECT_EQ(v.position[0] * n.x + v.position[1] * n.y + v.position[2] * n.z, 1.0f);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v.tangent[c], scheme.colours ? kPartColours[part][c] : 0.0f);
      }
    }

    // Each face is seen straight on along its direction.
    for (int part = 0; part < 6; ++part) {
      // Each face is viewed head-on. 12 triangles and 6 calls mean the whole box is drawn, two
      // triangles and one call per face.
      const _vec3 n = scheme.directions[part];
      const _sky_draw_counts counts = DrawInto(2, Aimed(n, Perpendicular(n)));
      EXPECT_EQ(counts.triangles, 12u);
      EXPECT_EQ(counts.draw_calls, 6u);
      // Even points 10 pixels from opposite corners must fall on the face being viewed, not on its
      // neighbours.
      for (const auto& [x, y] : {std::pair{kSide / 2, kSide / 2}, std::pair{10, 10}, std::pair{kSide - 10, kSide - 10}})
        EXPECT_TRUE(Near(Pixel(x, y), PartColour(part), 1))
            << "part " << part << " at " << x << ", " << y << ": " << Text(Pixel(x, y));
    }
  }
}

// Quake 3 sky pictures are seen from inside the box as the game shows them: "_rt" towards +X,
// "_bk" +Y, "_lf" -X, "_ft" -Y, upright and not mirrored; "_up" and "_dn" upright when looking
// up or down while facing +X. Each picture has four quadrants of their own colours.
TEST_F(Sky, Quake3PicturesLieAtTheirCompassDirectionsTheRightWayRound) {
  // The suffixes are in part order and written directly as PNG, so no name swapping is needed.
  const char* const suffixes[] = {"_ft", "_up", "_rt", "_bk", "_dn", "_lf"};
  // The picture sets red and blue; the quadrant sets green. For example, picture 2, quadrant 3
  // gives (100, 200, 60).
  auto quadrant_colour = [](int picture, int quadrant) {  // quadrant: 0 top left, 1 top right, 2, 3 below
    return Rgb{30 + 35 * picture, 60 * quadrant + 20, picture % 2 ? 200 : 60};
  };
  for (int p = 0; p < 6; ++p)
    ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "night" + suffixes[p] + ".png", 8, 8, [&](uint32_t x, uint32_t y) {
      // Rows 0 to 3 are the top half, so y < 4 selects quadrants 0 or 1 and x < 4 selects the left
      // one.
      return quadrant_colour(p, (y < 4 ? 0 : 2) + (x < 4 ? 0 : 1));
    }));
  ASSERT_NE(BuildSky(2, "box", "quake3", Base().c_str(), 1.0f), nullptr);
  // Each view gives a camera direction and screen-up, and which picture should fill the screen.
  struct View {
    const char* what;
    _vec3 forward, up;
    int picture;
  } views[] = {
      {"yaw 0", {1, 0, 0}, {0, 0, 1}, 2},  {"yaw 90", {0, 1, 0}, {0, 0, 1}, 3},
      {"yaw 180", {-1, 0, 0}, {0, 0, 1}, 5}, {"yaw 270", {0, -1, 0}, {0, 0, 1}, 0},
      {"up, facing +X", {0, 0, 1}, {-1, 0, 0}, 1},   {"down, facing +X", {0, 0, -1}, {1, 0, 0}, 4},
  };
  for (const View& v : views) {
    DrawInto(2, Aimed(v.forward, v.up));
    // Rows are read bottom first: the screen's top left quadrant is at (kSide / 4, 3 kSide / 4).
    const std::pair<int, int> at[4] = {
        {kSide / 4, 3 * kSide / 4}, {3 * kSide / 4, 3 * kSide / 4}, {kSide / 4, kSide / 4}, {3 * kSide / 4, kSide / 4}};
    // With a tolerance of 1, a mirrored or turned picture puts another quadrant's green value into
    // the sample and fails.
    for (int q = 0; q < 4; ++q)
      EXPECT_TRUE(Near(Pixel(at[q].first, at[q].second), quadrant_colour(v.picture, q), 1))
          << v.what << " quadrant " << q << ": " << Text(Pixel(at[q].first, at[q].second));
  }
}

// No files are written in this folder, so every face lookup fails.
TEST_F(Sky, MissingImagesGiveTheBlackDefaultWithOneWarningEach) {
  LogCapture log;
  _sky2* sky = BuildSky(4, "box", "quake3", Base().c_str(), 1.0f);
  ASSERT_NE(sky, nullptr);
  // The warning names the base name rather than the face file, so all six warnings are identical.
  const std::string warning = "!warning: sky (4) texture (" + Base() + ") not found.\n";
  EXPECT_EQ(log.Count(warning), 6u) << log.All();
  EXPECT_EQ(log.Lines().size(), 6u) << log.All();
  // Every part falls back to the same default texture, expected here to draw pure black.
  for (const _mesh_descriptor* d : sky->parts) EXPECT_EQ(d->material->layers[0]->texture, solid_color_textures[4]);
  DrawInto(4, Aimed({1, 0, 0}, {0, 0, 1}));
  EXPECT_TRUE(Near(Pixel(kSide / 2, kSide / 2), Rgb{0, 0, 0}, 0));

  // A mapping that is no scheme names no file at all: the same six warnings.
  log.Clear();
  // An unknown mapping still builds a six-part box; only the file lookups fail.
  ASSERT_NE(BuildSky(4, "box", "cubemap", Base().c_str(), 1.0f), nullptr);
  EXPECT_EQ(log.Count(warning), 6u) << log.All();
}

TEST_F(Sky, UnknownGeometryAndSphereWithoutPanoramaEmptyTheSlotSilently) {
  ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "x.png", 4, 4, [](uint32_t, uint32_t) { return Rgb{9, 9, 9}; }));
  const std::string x = "file://" + dir_.Path() + "x.png";
  struct Case {
    const char* geometry;
    const char* mapping;
  };
  // Geometry names must match exactly: "Box" and "dome " with a trailing space are rejected, as is
  // an empty name. A sphere needs an equirectangular mapping.
  for (const Case& c : {Case{"sphere", "cube"}, Case{"Box", "quake3"}, Case{"", ""}, Case{"dome ", ""}}) {
    SCOPED_TRACE(std::string(c.geometry) + "/" + c.mapping);
    // The slot is refilled with a dome every round, so there is always an old sky for the failed
    // build to remove.
    ASSERT_NE(BuildSky(0, "dome", "", x.c_str(), 1.0f), nullptr);
    const size_t objects = class_registry.size();
    LogCapture log;
    // A failed build returns null, empties the slot and logs nothing.
    EXPECT_EQ(BuildSky(0, c.geometry, c.mapping, x.c_str(), 1.0f), nullptr);
    EXPECT_EQ(GetSky(0), nullptr);
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
    // The old sky went with its part, material and layers.
    EXPECT_EQ(class_registry.size(), objects - 1 - 1 - 1 - kGmaterialLayerCount);
  }
  // Slots outside the table hold nothing and take nothing.
  EXPECT_EQ(BuildSky(128, "dome", "", x.c_str(), 1.0f), nullptr);
  // Slots 128 and -1 are outside the table, while 127 is inside, as the save-lines test shows.
  EXPECT_EQ(BuildSky(-1, "dome", "", x.c_str(), 1.0f), nullptr);
  EXPECT_EQ(GetSky(128), nullptr);
  EXPECT_EQ(GetSky(-1), nullptr);
  // Deleting an out-of-range slot must return without any visible effect.
  DeleteSkySlot(128);
  DeleteSkySlot(-1);
}

TEST_F(Sky, ReloadingASlotReleasesTheOldPartsMaterialsAndTextures) {
  for (int part = 0; part < 6; ++part)
    ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "night" + FileFor(kSchemes[1].files[part]), 4, 4,
                                       [&](uint32_t, uint32_t) { return PartColour(part); }));
  // Slot 7 is built once with the posneg files before the registry is counted.
  ASSERT_NE(BuildSky(7, "box", "posneg", Base().c_str(), 1.0f), nullptr);
  const size_t objects = class_registry.size();
  const GLuint first_texture = GetSky(7)->parts[0]->material->layers[0]->texture;
  ASSERT_TRUE(glIsTexture(first_texture));
  LogCapture log;
  // After 100 rebuilds of the same slot the registry size is unchanged, so each rebuild releases
  // everything it replaces.
  for (int i = 0; i < 100; ++i) ASSERT_NE(BuildSky(7, "box", "posneg", Base().c_str(), 1.0f), nullptr);
  EXPECT_EQ(class_registry.size(), objects);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  const GLuint texture = GetSky(7)->parts[0]->material->layers[0]->texture;
  EXPECT_TRUE(glIsTexture(texture));
  // GL may reuse a texture name, so the old texture is checked as deleted only when the new name
  // differs.
  if (texture != first_texture) {
    EXPECT_FALSE(glIsTexture(first_texture));
  }

  // A part that somebody else still holds outlives the sky.
  _mesh_descriptor* kept = GetSky(7)->parts[3];
  // An extra reference stands for another holder of part 3.
  ++kept->reference_count;
  // Deleting the slot leaves part 3 registered, with its count back to 1. Part 2 stays findable by
  // name but is marked CT_INVALID.
  DeleteSkySlot(7);
  EXPECT_EQ(FindClassByName("tamber_sky_geometry_7_3"), kept);
  EXPECT_EQ(FindClassByName("tamber_sky_geometry_7_2")->type, CT_INVALID);
  EXPECT_EQ(kept->reference_count, 1u);
  _gmaterial2* material = kept->material;
  // The material is detached before the part is deleted, and then deleted on its own; here the
  // caller cleans up what the sky no longer owns.
  kept->ReplaceMaterial(nullptr);
  delete kept;
  delete material;
  // Each of the six parts takes itself, its material and that material's layers, and the sky takes
  // one more.
  EXPECT_EQ(class_registry.size(), objects - 6 * (2 + kGmaterialLayerCount) - 1);
}

TEST_F(Sky, PanoramaSphereIsHdrAndShowsTheTexelAlongTheView) {
  // 48 x 24 panorama with smooth colours below 1.
  constexpr uint32_t w = 48, h = 24;
  std::vector<float> floats(w * h * 3);
  // Red follows u and green follows v, each from 0.1 to 0.9; blue is fixed at 0.5. Every value
  // stays below 1, so an 8-bit readback can match it.
  auto colour = [](float u, float v, float out[3]) {
    out[0] = 0.1f + 0.8f * u;
    out[1] = 0.1f + 0.8f * v;
    out[2] = 0.5f;
  };
  // Each texel holds the colour at its centre, e.g. (x + 0.5) / 48.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) colour((x + 0.5f) / w, (y + 0.5f) / h, &floats[(y * w + x) * 3]);
  {
    // The braces end the stream before the file is read back by BuildSky.
    _stream out(("file://" + dir_.Path() + "pano.hdr").c_str(), IO_WRITE);
    ASSERT_TRUE(WriteRGBE(w, h, 3, floats.data(), &out));
  }
  LogCapture log;
  _sky2* sky = BuildSky(9, "sphere", "equirectangular", ("file://" + dir_.Path() + "pano.hdr").c_str(), 3.0f);
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  // An RGBE panorama makes the sky HDR.
  EXPECT_EQ(sky->hdr, 1);
  ASSERT_EQ(sky->parts.count, 1u);
  const _mesh_descriptor* d = sky->parts[0];
  EXPECT_STREQ(d->name.text, "tamber_sky_geometry_9_0");
  // A 24 x 24 grid of quads needs 25 x 25 vertices and 6 indices per quad.
  EXPECT_EQ(d->vertices.count, 25u * 25u);
  EXPECT_EQ(d->indices[0].count, 6u * 24u * 24u);
  // Row 0 looks straight down, the last row straight up.
  EXPECT_FLOAT_EQ(d->vertices[0].position[2], -1.0f);
  // The vertex at row 24, column 0 has index 24 * 25.
  EXPECT_FLOAT_EQ(d->vertices[24 * 25].position[2], 1.0f);

  // Along vertex directions of the grid the drawn colour is the panorama at its coordinates.
  for (const auto& [j, i] : {std::pair{12, 6}, std::pair{8, 3}, std::pair{15, 17}, std::pair{10, 12}}) {
    // theta runs from 0 at row 0, looking straight down because z = -cos(theta), to pi at the last
    // row; phi goes once around. For j 12, i 6 the direction is (0, 1, 0).
    const float theta = 3.14159265f * j / 24, phi = 2 * 3.14159265f * i / 24;
    const _vec3 dir = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta)};
    DrawInto(9, Aimed(dir, Perpendicular(dir), 30.0f));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // Drawing an HDR sky must leave the HDR sky program bound.
    EXPECT_EQ(GLuint(current), GetGlslProgram(PROGRAM_SKY_HDR)->program);
    float expected[3];
    // Both coordinates run backwards: column i reads u = 1 - i/24 and row j reads v = 1 - j/24.
    // For j 12, i 6 that gives (0.7, 0.5, 0.5).
    colour(1.0f - i / 24.0f, 1.0f - j / 24.0f, expected);
    const Rgb seen = Pixel(kSide / 2, kSide / 2);
    const Rgb want = {int(std::lround(expected[0] * 255)), int(std::lround(expected[1] * 255)),
                      int(std::lround(expected[2] * 255))};
    EXPECT_TRUE(Near(seen, want, 6)) << "row " << j << " column " << i << ": " << Text(seen) << " instead of "
                                     << Text(want);
  }
}

TEST_F(Sky, DomeTilesItsCloudImage) {
  // Red rises with x and green with y, so any placement of the image shows.
  ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "clouds.png", 16, 16,
                                     [](uint32_t x, uint32_t y) { return Rgb{int(x * 16), int(y * 16), 128}; }));
  // The dome accepts a mapping it does not use, here "anything".
  _sky2* sky = BuildSky(1, "dome", "anything", ("file://" + dir_.Path() + "clouds").c_str(), 0.5f);
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->hdr, 0);
  ASSERT_EQ(sky->parts.count, 1u);
  const _mesh_descriptor* d = sky->parts[0];
  // Six rings of 25 vertices form 5 bands of 24 quads, hence 6 * 24 * 5 indices.
  ASSERT_EQ(d->vertices.count, 6u * 25u);
  EXPECT_EQ(d->indices[0].count, 6u * 24u * 5u);
  for (const _mesh_vertex& v : d->vertices) {
    // The texture coordinates are four times the direction's x and y, so the image repeats across
    // the dome.
    EXPECT_FLOAT_EQ(v.uv0[0], 4 * v.position[0]);
    EXPECT_FLOAT_EQ(v.uv0[1], 4 * v.position[1]);
    EXPECT_EQ(v.position[3], 0.0f);
  }
  const _gmaterial2_layer* layer = d->material->layers[0];
  EXPECT_EQ(layer->upload_flags, 0u);
  // Repeat wrapping and mipmapped filtering let the tiled image repeat without clamping.
  EXPECT_EQ(tamber_test::TextureParameter(GL_TEXTURE_2D, layer->texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(tamber_test::TextureParameter(GL_TEXTURE_2D, layer->texture, GL_TEXTURE_MIN_FILTER),
            GL_LINEAR_MIPMAP_LINEAR);
  // Looking up: the dome covers the zenith, drawn at half brightness (the sky's scale).
  DrawInto(1, Aimed({0, 0, 1}, {1, 0, 0}));
  const Rgb top = Pixel(kSide / 2, kSide / 2);
  // Magenta is the clear colour seen where nothing is drawn, as the empty-slot test shows.
  EXPECT_FALSE(Near(top, Rgb{255, 0, 255}, 10)) << Text(top);
  // The picture's blue is 128; at half brightness that is about 64.
  EXPECT_LE(top.b, 70);
}

// A level's cloud layer: the zenith at a quarter turn, the horizon 0.55 of a picture away at
// height 700 (the layer's sphere of radius 4096 + 700 about a point 4096 below the eye), nearer
// the zenith for a higher layer; the direction's length does not count.
TEST_F(Sky, CloudCoordinatesFollowTheLayersSphere) {
  // acos(0) is pi / 2, the coordinate straight overhead.
  const float quarter = std::acos(0.0f);
  float s = 0, t = 0;
  CloudCoordinates(0, 0, 1, 700, s, t);
  EXPECT_FLOAT_EQ(s, quarter);
  EXPECT_FLOAT_EQ(t, quarter);
  CloudCoordinates(1, 0, 0, 700, s, t);
  // sqrt(4796² - 4096²) ≈ 2495, and 2495 / 4796 ≈ 0.520. acos of that ≈ 1.024, so the horizon sits
  // about 0.547 below the quarter turn.
  const double edge = std::sqrt(4796.0 * 4796.0 - 4096.0 * 4096.0) / 4796.0;
  EXPECT_NEAR(s, std::acos(edge), 1e-5);
  EXPECT_NEAR(quarter - s, 0.547, 1e-3);
  EXPECT_FLOAT_EQ(t, quarter);
  float s2 = 0, t2 = 0;
  // This direction has length 3, and -Y moves t to acos(-edge) ≈ 2.118 while s stays at the
  // quarter turn.
  CloudCoordinates(0, -3, 0, 700, s2, t2);
  EXPECT_FLOAT_EQ(s2, quarter);
  EXPECT_NEAR(t2, std::acos(-edge), 1e-5);
  CloudCoordinates(1, 0, 0, 2000, s2, t2);
  EXPECT_LT(s2, s);  // a higher layer reaches further out at the horizon
  // Straight down gives the same s as straight up, so below-horizon directions still get
  // coordinates.
  CloudCoordinates(0, 0, -1, 700, s, t);  // straight down meets the sphere too
  EXPECT_FLOAT_EQ(s, quarter);
}

// A cloud layer laid as a level's sky covers every direction: looking down, up and along the
// horizon shows the picture, never the frame's clear colour.
TEST_F(Sky, ALevelsCloudLayerCoversEveryDirection) {
  ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "layer.png", 8, 8,
                                     [](uint32_t, uint32_t) { return Rgb{40, 200, 40}; }));
  _sky_part_look look;
  _sky2* sky = AddSkyLayer(2, ("file://" + dir_.Path() + "layer.png").c_str(), 700.0f, 2.0f, 3.0f, look, 1.0f);
  ASSERT_NE(sky, nullptr);
  ASSERT_EQ(sky->parts.count, 1u);
  // The stage's scale multiplies the layer's coordinates.
  const _mesh_vertex& zenith = sky->parts[0]->vertices[0];
  // Vertex 0 is the zenith; the two scales 2.0 and 3.0 multiply s and t separately.
  EXPECT_FLOAT_EQ(zenith.uv0[0], 2.0f * std::acos(0.0f));
  EXPECT_FLOAT_EQ(zenith.uv0[1], 3.0f * std::acos(0.0f));
  // The views include points below the horizon and one oblique direction of length above 1.
  const _vec3 views[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, -0.4f}, {-1, 1, -2}};
  for (const _vec3& forward : views) {
    // Vertical views take +X as screen-up, because +Z would be parallel.
    DrawInto(2, Aimed(forward, forward.x == 0 && forward.y == 0 ? _vec3{1, 0, 0} : _vec3{0, 0, 1}));
    for (int y : {5, kSide / 2, kSide - 5})
      for (int x : {5, kSide / 2, kSide - 5}) {
        const Rgb seen = Pixel(x, y);
        // Green must dominate at nine spots, ruling out both magenta and black.
        EXPECT_TRUE(seen.g > 100 && seen.r < 90 && seen.b < 90)
            << forward.x << " " << forward.y << " " << forward.z << " at " << x << ", " << y << ": " << Text(seen);
      }
  }
  DeleteSkySlot(2);
}

TEST_F(Sky, WriteSkiesWritesUsedSlotsInOrderWithEscapedTexts) {
  ASSERT_NE(BuildSky(5, "dome", "", "data://t/c", 2.0f), nullptr);
  // Quotes and backslashes are escaped in the output: a "b"\c becomes a \"b\"\\c.
  ASSERT_NE(BuildSky(3, "box", "quake3", "data://a \"b\"\\c", 1.0f), nullptr);
  ASSERT_NE(BuildSky(127, "sphere", "equirectangular", "data://p.hdr", 0.25f), nullptr);
  const std::string path = dir_.Path() + "skies.lua";
  // Slots are written in ascending order (3, 5, 127) whatever order they were built in; the scale
  // is printed with six decimals.
  ASSERT_TRUE(WriteSkies(("file://" + path).c_str(), false));
  EXPECT_EQ(dir_.Read("skies.lua"),
            "LoadSky( 3, \"box\", \"quake3\", \"data://a \\\"b\\\"\\\\c\", 1.000000)\n"
            "LoadSky( 5, \"dome\", \"\", \"data://t/c\", 2.000000)\n"
            "LoadSky( 127, \"sphere\", \"equirectangular\", \"data://p.hdr\", 0.250000)\n");
  // Appending adds to what is there.
  DeleteSkySlot(3);
  DeleteSkySlot(127);
  // With append true, the one remaining slot follows the earlier contents.
  ASSERT_TRUE(WriteSkies(("file://" + path).c_str(), true));
  EXPECT_TRUE(EndsWith(dir_.Read("skies.lua"), "0.250000)\nLoadSky( 5, \"dome\", \"\", \"data://t/c\", 2.000000)\n"));
  // A folder that does not exist makes the write fail and return false.
  EXPECT_FALSE(WriteSkies(("file://" + dir_.Path() + "no/such/folder/skies.lua").c_str(), false));
}

TEST_F(Sky, TheSkyPassDrawsOnlyWhereNothingWasDrawnAndPutsTheDepthStateBack) {
  ASSERT_TRUE(sky_test::WritePicture(dir_.Path() + "c.png", 2, 2, [](uint32_t, uint32_t) { return Rgb{0, 255, 0}; }));
  ASSERT_NE(BuildSky(6, "dome", "", ("file://" + dir_.Path() + "c.png").c_str(), 1.0f), nullptr);
  const _camera camera = Aimed({0, 0, 1}, {1, 0, 0});
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, kSide, kSide);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  // Magenta marks anything the sky did not cover.
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Something nearer than the sky over the left half.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, kSide / 2, kSide);
  // Depth 0.5 over the left half stands for nearer geometry; the sky draws only where the depth is
  // still the cleared 1.0.
  glClearDepth(0.5);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  glDisable(GL_SCISSOR_TEST);
  // DrawSky draws into the bound default framebuffer with the test's own depth state.
  DrawSky(6, camera);
  EXPECT_TRUE(Near(Pixel(kSide / 4, kSide / 2), Rgb{255, 0, 255}, 0));
  EXPECT_TRUE(Near(Pixel(3 * kSide / 4, kSide / 2), Rgb{0, 255, 0}, 1));

  GLint func = 0, mask = 0;
  GLfloat range[2] = {};
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
  glGetFloatv(GL_DEPTH_RANGE, range);
  // The sky pass must leave the depth function, write mask and range as they were set before it
  // ran.
  EXPECT_EQ(func, GL_LESS);
  EXPECT_EQ(mask, GL_TRUE);
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 1.0f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // The sky wrote no depth.
  float depth = 0.0f;
  // The right half still reads depth 1.0, so the sky wrote no depth.
  glReadPixels(3 * kSide / 4, kSide / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_EQ(depth, 1.0f);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Sky, AnEmptySlotIsReportedOnceUntilItIsFilledAgain) {
  const _camera camera = Aimed({1, 0, 0}, {0, 0, 1});
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // Three draws of an empty slot issue no calls and produce a single error line.
    const _sky_draw_counts counts = DrawInto(11, camera);
    EXPECT_EQ(counts.draw_calls, 0u);
  }
  // Slot 300 is reported once, while -5 is never reported: the log holds only the two lines
  // listed.
  DrawInto(300, camera);
  DrawInto(-5, camera);
  DrawInto(-5, camera);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!!!error: sky 11 not available!",
                                                   "!!!error: sky 300 not available!"}));
  // Nothing was drawn, so the centre keeps the clear colour.
  EXPECT_TRUE(Near(Pixel(kSide / 2, kSide / 2), Rgb{255, 0, 255}, 0));

  log.Clear();
  // A dome builds even with an empty file name.
  ASSERT_NE(BuildSky(11, "dome", "", "", 1.0f), nullptr);
  DrawInto(11, camera);
  DeleteSkySlot(11);
  DrawInto(11, camera);
  DrawInto(11, camera);
  // Filling the slot resets the report, so emptying it again gives exactly one new error.
  EXPECT_EQ(log.Count("!!!error: sky 11 not available!"), 1u) << log.All();
}

}  // namespace
