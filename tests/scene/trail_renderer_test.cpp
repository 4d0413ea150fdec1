/*
 * Exercises trail_renderer, which collects segments on layers 0 and 1 and billboards on layers 2
 * and 3 into fixed-size buckets per layer and issues one draw call for each non-empty bucket.
 * Bucket counts, draw and triangle counters and log lines are checked against worked numbers. A GL
 * primitives query confirms the triangles GL really produced. Pixel reads from a 64 x 64 offscreen
 * target check placement, blending, tone mapping (global_parameters f[28] and f[29]) and the GL
 * state left after Draw. Every test starts from Init(50) with empty buckets and zeroed counters.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/global_parameters.h"
#include "core/matrix_stacks.h"
#include "core/log.h"
#include "scene/camera.h"
#include "scene/default_textures.h"
#include "scene/trail_renderer.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

constexpr int kSide = 64;
const _mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Pixel {
  int r, g, b;
};

// A 64 x 64 colour + depth target and a camera at the origin looking along +X (Z up, Y
// left) with a 90 degree field of view: a point (10, y, z) lands on NDC (-y / 10, z / 10).
struct TrailRenderer : ::testing::Test {
  // The target's colour and depth renderbuffers, freed again in TearDown.
  GLuint framebuffer = 0, colour = 0, depth = 0;
  _camera camera;

  // Init(50) gives 50 bucket entries per bucket. A segment takes 2 entries and a billboard 1, as
  // the cases below show.
  void SetUp() override {
    tamber_test::Engine();
    ResetGlobalParameters();
    trail_renderer.Init(50);
    trail_renderer.Clear();
    trail_renderer.ResetCounters();

    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSide, kSide);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSide, kSide);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kSide, kSide);

    // Aspect ratio 1 with a near plane of 0.1 and a far plane of 100. At x = 10 the tan(45) of the
    // 90-degree view gives the divide by 10 described above.
    ASSERT_TRUE(camera.SetPerspective(90.0f, 1.0f, 0.1f, 100.0f, -1));
    camera.SetOrientationPosition(kIdentity, 0.0f, 0.0f, 0.0f);
    // The view-projection without touching the engine's matrix stacks.
    MultiplyMatrix4(camera.projection, camera.view, camera.view_projection);
  }

  void TearDown() override {
    trail_renderer.Clear();
    trail_renderer.ResetCounters();
    ResetGlobalParameters();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &framebuffer);
  }

  // Enabling depth testing against a depth of 1.0 lets the tests see whether the pass writes
  // depth.
  void ClearTarget() {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  }

  // Draws the batch and returns the primitives GL really produced.
  GLuint DrawCounted() {
    // GL_PRIMITIVES_GENERATED counts the triangles from every draw in the pass, and
    // GL_QUERY_RESULT waits until that count is ready.
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    trail_renderer.Draw(camera);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return primitives;
  }

  // x and y are GL window coordinates with row 0 at the bottom, the same frame that ToPixel maps
  // into.
  static Pixel Read(int x, int y) {
    unsigned char rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
  }
  static float Depth(int x, int y) {
    float value = 0.0f;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
    return value;
  }
};

::testing::AssertionResult PixelNear(const Pixel& p, const Pixel& expected, int tolerance = 2) {
  // Each channel may differ by at most the tolerance, 2 by default.
  if (std::abs(p.r - expected.r) <= tolerance && std::abs(p.g - expected.g) <= tolerance &&
      std::abs(p.b - expected.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << p.r << ", " << p.g << ", " << p.b << ") vs (" << expected.r << ", "
                                       << expected.g << ", " << expected.b << ")";
}

bool IsBlack(const Pixel& p) { return p.r == 0 && p.g == 0 && p.b == 0; }

// Pixel centre of NDC (x, y) in the 64 x 64 target.
int ToPixel(float ndc) { return static_cast<int>((ndc * 0.5f + 0.5f) * kSide); }

const _vec4 kWhite = {1, 1, 1, 1};

// Each segment runs 0.05 up Z at (10, -5), which lands at NDC x = +0.5. The fourth component, 0.1,
// is the half width.
void AddSegments(int layer, int count) {
  for (int i = 0; i < count; ++i)
    trail_renderer.AddSegment(layer, {10, -5, static_cast<float>(i) * 0.1f, 0.1f}, kWhite,
                              {10, -5, static_cast<float>(i) * 0.1f + 0.05f, 0.1f}, kWhite);
}

// The billboards sit at (10, 5), which lands at NDC x = -0.5.
void AddBillboards(int layer, int count) {
  for (int i = 0; i < count; ++i)
    trail_renderer.AddBillboard(layer, {10, 5, static_cast<float>(i) * 0.1f, 0.1f}, kWhite);
}

std::vector<uint32_t> BucketCounts(int layer) {
  std::vector<uint32_t> counts;
  for (const _trail_bucket& bucket : trail_renderer.buckets[layer]) counts.push_back(bucket.count);
  return counts;
}

// A full bucket opens an empty next one, and only non-empty buckets are drawn. Segments give 1
// triangle per entry, 2 per segment, and billboards give 2 per entry.
TEST_F(TrailRenderer, BucketsFillToTheLimitAndDrawOneCallEach) {
  struct Case {
    const char* what;
    int layer;
    int segments;
    int billboards;
    std::vector<uint32_t> buckets;
    uint32_t draw_calls, triangles, lines, billboards_drawn;
  };
  // For example 26 segments make 52 entries, that is {50, 2}, which gives 2 calls and 52
  // triangles. 25 segments make exactly 50, that is {50, 0}, which gives 1 call.
  const Case cases[] = {
      {"cleared", 0, 0, 0, {0}, 0, 0, 0, 0},
      {"26 segments: 150 and 6 indices", 0, 26, 0, {50, 2}, 2, 50 + 2, 26, 0},
      {"25 segments on layer 1", 1, 25, 0, {50, 0}, 1, 50, 25, 0},
      {"50 billboards: full bucket, empty second", 3, 0, 50, {50, 0}, 1, 100, 0, 50},
      {"51 billboards", 2, 0, 51, {50, 1}, 2, 102, 0, 51},
      {"one billboard", 2, 0, 1, {1}, 1, 2, 0, 1},
  };
  for (const Case& c : cases) {
    trail_renderer.Clear();
    trail_renderer.ResetCounters();
    AddSegments(c.layer, c.segments);
    AddBillboards(c.layer, c.billboards);
    EXPECT_EQ(BucketCounts(c.layer), c.buckets) << c.what;
    // Adding to one layer must leave every other layer at a single empty bucket.
    for (int other = 0; other < kTrailLayerCount; ++other) {
      if (other != c.layer) {
        EXPECT_EQ(BucketCounts(other), std::vector<uint32_t>{0}) << c.what;
      }
    }

    ClearTarget();
    const GLuint primitives = DrawCounted();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    EXPECT_EQ(trail_renderer.draw_calls, c.draw_calls) << c.what;
    EXPECT_EQ(trail_renderer.triangles, c.triangles) << c.what;
    EXPECT_EQ(primitives, c.triangles) << c.what;  // what GL drew, not just what we counted
    EXPECT_EQ(trail_renderer.lines_drawn, c.lines) << c.what;
    EXPECT_EQ(trail_renderer.billboards_drawn, c.billboards_drawn) << c.what;
  }
}

// Clear keeps each layer's bucket array and its capacity and resets the counts, so refilling
// reuses the same storage.
TEST_F(TrailRenderer, ClearKeepsOneBucketPerLayerAndReusesStorage) {
  AddSegments(1, 130);  // 260 vertices: five full buckets and one of 10
  AddBillboards(2, 549);  // eleven buckets: the array grows from 10 to 20
  EXPECT_EQ(BucketCounts(1), (std::vector<uint32_t>{50, 50, 50, 50, 50, 10}));
  // This capacity is the size of the bucket array, not of a bucket: six buckets fit in 10.
  EXPECT_EQ(trail_renderer.buckets[1].capacity, 10u);
  EXPECT_EQ(trail_renderer.buckets[2].count, 11u);
  EXPECT_EQ(trail_renderer.buckets[2].capacity, 20u);
  // The address is kept to check after Clear that refilling does not reallocate.
  const _trail_bucket* storage = trail_renderer.buckets[1].data;

  trail_renderer.Clear();
  for (int layer = 0; layer < kTrailLayerCount; ++layer)
    EXPECT_EQ(BucketCounts(layer), std::vector<uint32_t>{0}) << layer;
  EXPECT_EQ(trail_renderer.buckets[2].capacity, 20u);

  AddSegments(1, 100);
  EXPECT_EQ(trail_renderer.buckets[1].data, storage);
  // 100 segments make 200 entries: four full buckets and the open empty fifth.
  EXPECT_EQ(BucketCounts(1), (std::vector<uint32_t>{50, 50, 50, 50, 0}));

  trail_renderer.Clear();
  ClearTarget();
  EXPECT_EQ(DrawCounted(), 0u);
  EXPECT_EQ(trail_renderer.draw_calls, 0u);
}

// ForgetReports lets this test see reports that earlier tests may already have logged.
TEST_F(TrailRenderer, WrongLayersAreLoggedOnceAndAddNothing) {
  ForgetReports(&trail_renderer);
  tamber_test::LogCapture log;
  // Layers 2 and up, and negative ones, are refused for segments. Billboards are refused on layers
  // 0 and 1.
  for (int layer : {-1, 2, 3, 4, 1000}) {
    trail_renderer.AddSegment(layer, {0, 0, 0, 1}, kWhite, {1, 0, 0, 1}, kWhite);
    trail_renderer.AddSegment(layer, {0, 0, 0, 1}, kWhite, {1, 0, 0, 1}, kWhite);
  }
  for (int layer : {-7, 0, 1, 4})
    for (int i = 0; i < 3; ++i) trail_renderer.AddBillboard(layer, {0, 0, 0, 1}, kWhite);
  for (int layer = 0; layer < kTrailLayerCount; ++layer)
    EXPECT_EQ(BucketCounts(layer), std::vector<uint32_t>{0}) << layer;
  // A single line is logged for each kind of misuse, naming the first bad layer; all later bad
  // adds are dropped without a log line.
  const std::vector<std::string> expected = {
      "!!!error: trail renderer: segments go to layers 0 and 1, not -1; nothing added.\n",
      "!!!error: trail renderer: billboards go to layers 2 and 3, not -7; nothing added.\n"};
  EXPECT_EQ(log.Lines(), expected);
}

// A layer takes at most 1024 buckets in a frame. Entries past that are dropped, while other layers
// keep accepting.
TEST_F(TrailRenderer, ALayerTakesAtMost1024BucketsAFrame) {
  ForgetReports(&trail_renderer);
  tamber_test::LogCapture log;
  // 25 segments fill a bucket of 50; the layer's cap is reached after 1024 x 25 and the rest
  // is dropped, logged once; the other line layer still takes vertices.
  AddSegments(0, 1024 * 25 + 30);
  AddBillboards(2, 1024 * 50 + 1);
  AddSegments(1, 3);
  const std::vector<uint32_t> full0 = BucketCounts(0), full2 = BucketCounts(2);
  ASSERT_EQ(full0.size(), 1024u);
  ASSERT_EQ(full2.size(), 1024u);
  // The last kept bucket is full, and no empty bucket is opened once the cap is reached.
  EXPECT_EQ(full0.back(), 50u);
  EXPECT_EQ(full2.back(), 50u);
  EXPECT_EQ(BucketCounts(1), std::vector<uint32_t>{6});
  // Layers 0 and 2 both overflow, yet only one line is expected.
  EXPECT_EQ(log.Count("is full (1024 buckets in one frame), further vertices are dropped."), 1u) << log.All();
  trail_renderer.ResetCounters();
  DrawCounted();
  // 1024 buckets each on layers 0 and 2, plus the one bucket on layer 1.
  EXPECT_EQ(trail_renderer.draw_calls, 2048u + 1u) << "one call per bucket";
  // The next frame starts empty and takes vertices again.
  trail_renderer.Clear();
  AddSegments(0, 1);
  EXPECT_EQ(BucketCounts(0), std::vector<uint32_t>{2});
}

// Init keeps the limit even and between 2 and 50, and logs when it has to change the value asked
// for.
TEST_F(TrailRenderer, LimitIsKeptEvenAndWithinTheUniformArrays) {
  struct Case {
    uint32_t limit;
    uint32_t used;
    bool logged;
  };
  // 7 becomes 6, 51 and 400 become 50, and 0 becomes 2. The values 50 and 8 are taken as they are,
  // with no log line.
  const Case cases[] = {{50, 50, false}, {8, 8, false}, {7, 6, true}, {51, 50, true}, {400, 50, true}, {0, 2, true}};
  for (const Case& c : cases) {
    tamber_test::LogCapture log;
    trail_renderer.Init(c.limit);
    EXPECT_EQ(trail_renderer.bucket_limit, c.used) << c.limit;
    EXPECT_EQ(log.Contains("!!!error: trail renderer: bucket limit"), c.logged) << c.limit;
    AddSegments(0, 5);
    // Segments never straddle two buckets.
    for (uint32_t n : BucketCounts(0)) {
      EXPECT_EQ(n % 2, 0u) << c.limit;
      EXPECT_LE(n, c.used) << c.limit;
    }
    // Five segments make 10 entries, so the first bucket holds 10 or the whole limit if that is
    // smaller.
    EXPECT_EQ(BucketCounts(0)[0], std::min<uint32_t>(10, c.used)) << c.limit;
  }
  // A bucket filled under a large limit must not survive into a smaller one.
  trail_renderer.Init(50);
  AddSegments(0, 20);
  // Init empties the buckets, so no bucket larger than the new limit remains.
  trail_renderer.Init(4);
  EXPECT_EQ(BucketCounts(0), std::vector<uint32_t>{0});
  trail_renderer.Init(50);
}

// Init loads one image per layer and sets each to clamp at its edges.
TEST_F(TrailRenderer, LayerImagesLoadAndAMissingOneGivesTheBuiltInPicture) {
  const int widths[kTrailLayerCount] = {64, 128, 64, 64};
  for (int layer = 0; layer < kTrailLayerCount; ++layer) {
    ASSERT_NE(trail_renderer.layer_textures[layer], 0u) << layer;
    glBindTexture(GL_TEXTURE_2D, trail_renderer.layer_textures[layer]);
    GLint width = 0, wrap = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(width, widths[layer]) << layer;
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE) << layer;
  }

  const std::string path = tamber_test::DataRoot() + "textures/smoke.png";
  const std::string moved = path + ".away";
  // Moving smoke.png away makes Init fall back to the 16-wide built-in picture for layer 3. The
  // file is moved back afterwards and Init runs again.
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  trail_renderer.Init(50);
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, trail_renderer.layer_textures[3]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 16);
  ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
  trail_renderer.Init(50);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A billboard at the left and a vertical segment at the right, both with a plain white layer
// texture so the colours come through exactly.
TEST_F(TrailRenderer, BillboardAndSegmentLandWhereProjected) {
  // The layer textures are swapped for a plain texture and put back at the end of the test.
  unsigned int saved[kTrailLayerCount];
  for (int layer = 0; layer < kTrailLayerCount; ++layer) {
    saved[layer] = trail_renderer.layer_textures[layer];
    trail_renderer.layer_textures[layer] = solid_color_textures[0];
  }
  // With exposure 1 and white point 1 the curve x * (1 + x) / (1 + x) equals x, so colours pass
  // through unchanged.
  global_parameters.f[28] = 1.0f;  // no tone mapping
  global_parameters.f[29] = 1.0f;

  // Billboard at NDC (-0.5, 0), half size 1 -> +-0.1 NDC (3.2 pixels).
  trail_renderer.AddBillboard(2, {10, 5, 0, 1}, {0.25f, 0.5f, 0.75f, 1.0f});
  // Segment at NDC x = +0.5 from y = -0.3 to 0.3, half width 0.5 -> +-0.05 NDC (1.6 pixels).
  // Premultiplied colour with alpha 0.5 over black.
  trail_renderer.AddSegment(0, {10, -5, -3, 0.5f}, {0.5f, 0.25f, 0.0f, 0.5f}, {10, -5, 3, 0.5f},
                            {0.5f, 0.25f, 0.0f, 0.5f});
  ClearTarget();
  // Two triangles for the billboard and two for the segment.
  EXPECT_EQ(DrawCounted(), 4u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // ToPixel gives 16 for -0.5, 48 for +0.5 and 32 for 0.
  const int bx = ToPixel(-0.5f), lx = ToPixel(0.5f), cy = ToPixel(0.0f);
  EXPECT_TRUE(PixelNear(Read(bx, cy), {64, 128, 191}));
  EXPECT_TRUE(PixelNear(Read(bx + 2, cy - 2), {64, 128, 191}));
  // The premultiplied colour over black gives 0.5 and 0.25 of 255, that is 128 and 64.
  EXPECT_TRUE(PixelNear(Read(lx, cy), {128, 64, 0}));
  EXPECT_TRUE(PixelNear(Read(lx, ToPixel(0.25f)), {128, 64, 0}));
  EXPECT_TRUE(PixelNear(Read(lx, ToPixel(-0.25f)), {128, 64, 0}));
  // Outside both shapes, and past the ends of the segment.
  for (const auto& [x, y] : {std::pair{bx + 6, cy}, {bx, cy + 6}, {lx + 4, cy}, {lx - 4, cy}, {lx, ToPixel(0.45f)},
                             {lx, ToPixel(-0.45f)}, {32, 32}, {0, 0}, {63, 63}})
    EXPECT_TRUE(IsBlack(Read(x, y))) << x << ", " << y;
  // No depth writes; the state the pass leaves behind.
  EXPECT_EQ(Depth(bx, cy), 1.0f);
  // After the pass the depth writes are on again, even though the pass itself wrote no depth.
  GLboolean depth_writes = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
  EXPECT_EQ(depth_writes, GL_TRUE);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);

  // Billboards add up.
  trail_renderer.AddBillboard(3, {10, 5, 0, 1}, {0.25f, 0.25f, 0.0f, 1.0f});
  ClearTarget();
  trail_renderer.Draw(camera);
  // The two billboards add up: 0.25 + 0.25 and 0.5 + 0.25 give 128 and 191.
  EXPECT_TRUE(PixelNear(Read(bx, cy), {128, 191, 191}));

  for (int layer = 0; layer < kTrailLayerCount; ++layer) trail_renderer.layer_textures[layer] = saved[layer];
}

TEST_F(TrailRenderer, ExposureAndWhitePointShapeTheColour) {
  const unsigned int saved = trail_renderer.layer_textures[2];
  trail_renderer.layer_textures[2] = solid_color_textures[0];
  struct Case {
    float exposure, white;
    int expected;
  };
  // x = c * exposure; x * (1 + x / white^2) / (1 + x)
  const Case cases[] = {{1, 1, 255}, {0.5f, 1, 128}, {1, 12, 128}, {0.5f, 12, 85}, {4, 2, 255}};
  // For example exposure 0.5 with white point 12: x = 0.5, and 0.5 * (1 + 0.5 / 144) / 1.5 is
  // about 0.334, which gives 85. Exposure 4 with white point 2 gives 1.6, which is clamped to 255.
  for (const Case& c : cases) {
    global_parameters.f[28] = c.exposure;
    global_parameters.f[29] = c.white;
    trail_renderer.Clear();
    trail_renderer.AddBillboard(2, {10, 0, 0, 1}, kWhite);
    ClearTarget();
    trail_renderer.Draw(camera);
    const Pixel p = Read(32, 32);
    // A white billboard at (10, 0, 0) covers the centre pixel (32, 32).
    EXPECT_TRUE(PixelNear(p, {c.expected, c.expected, c.expected})) << c.exposure << " " << c.white;
  }
  trail_renderer.layer_textures[2] = saved;
}

TEST_F(TrailRenderer, RealLayerTexturesShapeTheSprites) {
  global_parameters.f[28] = 1.0f;
  global_parameters.f[29] = 1.0f;
  // Flare of half size 3 at the centre: +-0.3 NDC, 9.6 pixels.
  trail_renderer.AddBillboard(2, {10, 0, 0, 3}, kWhite);
  ClearTarget();
  trail_renderer.Draw(camera);
  // At 9.6 pixels from the centre, points 5 pixels out lie inside the flare and (40, 40) lies near
  // its edge.
  const Pixel core = Read(32, 32), ring = Read(32 + 5, 32), corner = Read(32 + 8, 32 + 8);
  EXPECT_GE(core.r, 220);  // mipmapped: the hot core blurs a little
  EXPECT_GT(ring.r, 5);
  EXPECT_LT(ring.r, core.r);
  EXPECT_LE(corner.r, 2);  // the flare is black before its edge

  // A horizontal line from the line layer: bright on its axis, fading across.
  trail_renderer.Clear();
  trail_renderer.AddSegment(0, {10, 5, 0, 1.5f}, kWhite, {10, -5, 0, 1.5f}, kWhite);
  ClearTarget();
  trail_renderer.Draw(camera);
  // With a half width of 1.5 the line spans 0.15 NDC, or 4.8 pixels, on each side of its axis, so
  // 8 pixels away is outside it.
  const Pixel axis = Read(32, 31), side = Read(32, 31 + 4), outside = Read(32, 31 + 8);
  EXPECT_GE(axis.r, 200);
  EXPECT_LT(side.r, axis.r);
  EXPECT_TRUE(IsBlack(outside));
}

// Projected unclipped, the near end (-5, 0, -2) would land at z / x = +0.4. The test expects the
// drawn part to stay at or below the far end's image at y = -0.2.
TEST_F(TrailRenderer, SegmentReachingBehindTheEyeIsCutAtTheView) {
  const unsigned int saved = trail_renderer.layer_textures[0];
  trail_renderer.layer_textures[0] = solid_color_textures[0];
  global_parameters.f[28] = 1.0f;
  global_parameters.f[29] = 1.0f;
  // From behind the eye to a point ahead and below: on screen it runs from the bottom edge up
  // to NDC y = -0.2 at x = 0 (the far end's image).
  trail_renderer.AddSegment(0, {-5, 0, -2, 0.2f}, kWhite, {10, 0, -2, 0.2f}, kWhite);
  ClearTarget();
  trail_renderer.Draw(camera);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The part of the segment below the far end's image is drawn white.
  EXPECT_TRUE(PixelNear(Read(32, ToPixel(-0.5f)), {255, 255, 255}));
  EXPECT_TRUE(PixelNear(Read(32, ToPixel(-0.25f)), {255, 255, 255}));
  // Nothing is drawn above the centre or past the far end, and nothing off the x = 0 column.
  EXPECT_TRUE(IsBlack(Read(32, ToPixel(0.5f))));
  EXPECT_TRUE(IsBlack(Read(32, ToPixel(-0.1f))));
  EXPECT_TRUE(IsBlack(Read(8, ToPixel(-0.5f))));
  trail_renderer.layer_textures[0] = saved;
}

}  // namespace
