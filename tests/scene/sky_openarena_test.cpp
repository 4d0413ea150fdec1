// OpenArena's anoice1 sky box in the "quake3" scheme: the six pictures meet without seams, and
// each one lies on its own side of the box.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/global_parameters.h"
#include "core/stream.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/sky.h"
#include "sky_view.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"

namespace {

using sky_test::Aimed;
using sky_test::Cross;
using sky_test::DrawInto;
using sky_test::kSide;
using sky_test::Rgb;

constexpr int32_t kSlot = 12;

// Outward directions of the quake3 parts.
const _vec3 kFaces[6] = {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}};

bool Opposite(const _vec3& a, const _vec3& b) { return a.x + b.x == 0 && a.y + b.y == 0 && a.z + b.z == 0; }

// Mean difference per channel between the two columns beside the vertical middle line of the
// square, over its middle half: the seam between two faces seen edge-on.
double SeamDifference() {
  const int x = kSide / 2, y0 = kSide / 4, y1 = 3 * kSide / 4;
  const std::vector<uint8_t> left = sky_test::Rect(x - 2, y0, x - 1, y1);
  const std::vector<uint8_t> right = sky_test::Rect(x + 1, y0, x + 2, y1);
  double sum = 0;
  for (size_t i = 0; i < left.size(); i += 4)
    for (int c = 0; c < 3; ++c) sum += std::abs(int(left[i + c]) - int(right[i + c]));
  return sum / (3.0 * (y1 - y0));
}

// For each of the 12 cube edges: a camera at the centre looks at the middle of the edge with
// the edge running up the screen; the mean seam difference of each edge.
std::vector<std::pair<std::string, double>> EdgeSeams() {
  std::vector<std::pair<std::string, double>> seams;
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      if (Opposite(kFaces[a], kFaces[b])) continue;
      const _vec3 n = kFaces[a], m = kFaces[b];
      DrawInto(kSlot, Aimed({n.x + m.x, n.y + m.y, n.z + m.z}, Cross(n, m)));
      seams.emplace_back("parts " + std::to_string(a) + " and " + std::to_string(b), SeamDifference());
    }
  return seams;
}

class OpenArenaSky : public ::testing::Test {
protected:
  static void SetUpTestSuite() { tamber_test::Engine(); }
  void SetUp() override {
    folder_ = tamber_test::OpenArenaFolder();
    ASSERT_FALSE(folder_.empty());
    global_parameters.f[28] = 1.0f;
    global_parameters.f[29] = 1.0f;
    tamber_test::LogCapture log;
    sky_ = BuildSky(kSlot, "box", "quake3", ("file://" + folder_ + "env/anoice1/anoice1").c_str(), 1.0f);
    ASSERT_NE(sky_, nullptr);
    ASSERT_EQ(log.Lines().size(), 0u) << log.All();
  }
  void TearDown() override {
    DeleteSkySlot(kSlot);
    global_parameters = saved_;
  }

  _global_parameters saved_ = global_parameters;
  std::string folder_;
  _sky2* sky_ = nullptr;
};

TEST_F(OpenArenaSky, TheTwelveEdgesShowNoSeams) {
  EXPECT_STREQ(sky_->parts[0]->material->layers[0]->file_name.text,
               ("file://" + folder_ + "env/anoice1/anoice1_ft.jpg").c_str());
  EXPECT_EQ(sky_->hdr, 0);
  // anoice1's four sides are one picture (white above a black lower half) with a white top and
  // a black bottom: only a top or bottom in the wrong place shows, on all eight edges around
  // them. sky001's clouds differ on every side: the front and back swapped break the four
  // upright edges.
  struct Case {
    const char* texture;
    int swapped[2];
    int broken;
  };
  for (const Case& c : {Case{"env/anoice1/anoice1", {1, 4}, 8}, Case{"env/sky1/sky001", {0, 3}, 4}}) {
    SCOPED_TRACE(c.texture);
    _sky2* sky = BuildSky(kSlot, "box", "quake3", ("file://" + folder_ + c.texture).c_str(), 1.0f);
    ASSERT_NE(sky, nullptr);
    const auto seams = EdgeSeams();
    ASSERT_EQ(seams.size(), 12u);
    for (const auto& [edge, difference] : seams) EXPECT_LT(difference, 8.0) << edge;

    // The check has teeth: with two pictures swapped the edges along them break.
    unsigned int& a = sky->parts[c.swapped[0]]->material->layers[0]->texture;
    unsigned int& b = sky->parts[c.swapped[1]]->material->layers[0]->texture;
    std::swap(a, b);
    int broken = 0;
    for (const auto& [edge, difference] : EdgeSeams())
      if (difference >= 8.0) ++broken;
    std::swap(a, b);
    EXPECT_EQ(broken, c.broken);
  }
}

TEST_F(OpenArenaSky, LookingUpShowsTheUpPicture) {
  // anoice1's top is plain white; sky001's has clouds to place.
  for (const char* texture : {"env/anoice1/anoice1", "env/sky1/sky001"}) {
    SCOPED_TRACE(texture);
    ASSERT_NE(BuildSky(kSlot, "box", "quake3", ("file://" + folder_ + texture).c_str(), 1.0f), nullptr);
    _stream in(("file://" + folder_ + texture + "_up.jpg").c_str(), IO_READ);
    ASSERT_TRUE(in.is_open);
    const _image up(&in, true);
    ASSERT_EQ(up.width, 512u);
    ASSERT_EQ(up.height, 512u);
    const uint32_t channels = up.pixels.channels;

    const _vec3 forward = {0, 0, 1}, screen_up = {1, 0, 0};
    DrawInto(kSlot, Aimed(forward, screen_up));
    // Points of the +Z face: direction (x, y, 1) shows the picture at u = (1 - y) / 2,
    // v = (1 + x) / 2, the picture's top row at v = 0 (upright looking up while facing +X).
    int matched = 0, compared = 0;
    for (float x = -0.75f; x <= 0.76f; x += 0.25f)
      for (float y = -0.75f; y <= 0.76f; y += 0.25f) {
        int px, py;
        ASSERT_TRUE(sky_test::PixelOf({x, y, 1}, forward, screen_up, px, py));
        const Rgb seen = sky_test::Pixel(px, py);
        const uint32_t column = uint32_t((1 - y) * 0.5f * 512), row = uint32_t((1 + x) * 0.5f * 512);
        const uint8_t* texel = &up.pixels.data[(size_t(row) * 512 + column) * channels];
        ++compared;
        if (std::abs(seen.r - texel[0]) <= 12 && std::abs(seen.g - texel[1]) <= 12 &&
            std::abs(seen.b - texel[2]) <= 12)
          ++matched;
      }
    // A point next to strong detail may differ after filtering; nearly all agree.
    EXPECT_GE(matched, compared - 2) << matched << " of " << compared;
  }
}

}  // namespace
