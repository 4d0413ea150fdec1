// The navigation mesh seen from scripts and in the picture: the rebuild script function, the
// counts of the information text and the debug view of u[5].
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/render_scene.h"
#include "support/harness.h"
#include "world/navigation_test_support.h"

namespace {

using nav_test::Floor;
using nav_test::PathPtr;
using render_test::kHeight;
using render_test::kWidth;
using render_test::Rgb;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

class NavigationView : public nav_test::NavFixture {
protected:
  static void SetUpTestSuite() { Engine().Resize(kWidth, kHeight, kWidth, kHeight); }
  void SetUp() override {
    NavFixture::SetUp();
    frame_ = std::make_unique<render_test::FrameState>();
  }
  void TearDown() override {
    frame_.reset();
    NavFixture::TearDown();
  }

  // The back-buffer pixel where a point lands for the main camera.
  static void Pixel(const _vec3& p, int& x, int& y) {
    const float* m = main_camera.view_projection.m;
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    x = static_cast<int>((cx / w * 0.5f + 0.5f) * kWidth);
    y = static_cast<int>((cy / w * 0.5f + 0.5f) * kHeight);
  }
  static std::vector<uint8_t> Frame() {
    Engine().Render();
    return render_test::ReadRect(0, 0, kWidth, kHeight);
  }
  static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) {
    const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }

private:
  std::unique_ptr<render_test::FrameState> frame_;
};

TEST_F(NavigationView, ScriptRebuildsAndTheInformationTextCountsTheMesh) {
  Room("nav_view_room", {Floor(2, -6, 20, 6, -2)});
  LogCapture log;
  EXPECT_EQ(Lua("UpdateNavigationMesh()"), "");
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  ASSERT_EQ(GetNavMeshPolygonArrayCount(), 1);
  ASSERT_EQ(GetNavMeshVertexArrayCount(), 4);
  char text[4096];
  FormatInformationText(text, sizeof text);
  EXPECT_NE(std::string(text).find("\nRooms=1\nNavigation mesh polygons=1\nNavigation mesh vertices=4\n\n"),
            std::string::npos)
      << text;

  Lua("UpdateNavigationMesh(1)");
  EXPECT_EQ(log.Count("'UpdateNavigationMesh' : function does not take 1 arguments,\n"), 1u) << log.All();
}

TEST_F(NavigationView, PolygonsTurnTheFloorBluerAndPathsDrawRed) {
  // Below the eye, which looks along +x from the origin.
  Room("nav_view_room", {Floor(2, -6, 20, 6, -2)});
  room_graph.UpdateNavigationMesh();
  ASSERT_EQ(GetNavMeshPolygonArrayCount(), 1);

  const std::vector<uint8_t> plain = Frame();
  global_parameters.u[5] = 1;
  const std::vector<uint8_t> viewed = Frame();

  // Inside the polygon (well away from its white outline) the clear colour takes a quarter
  // of (0, 0, 1); everything above the floor's far edge is left as it was.
  int x, y;
  for (const _vec3& p : {_vec3{6, 0, -1.9f}, _vec3{10, -3, -1.9f}, _vec3{15, 3, -1.9f}}) {
    Pixel(p, x, y);
    const Rgb before = At(plain, x, y), after = At(viewed, x, y);
    EXPECT_TRUE(render_test::Near(after, {before.r * 3 / 4, before.g * 3 / 4, before.b * 3 / 4 + 64}, 3))
        << p.x << " " << p.y;
  }
  int horizon_x, horizon_y;
  Pixel({19.6f, 0, -1.9f}, horizon_x, horizon_y);
  for (int row = horizon_y + 2; row < kHeight; ++row)
    for (int column = 0; column < kWidth; column += 7)
      ASSERT_TRUE(render_test::Near(At(viewed, column, row), At(plain, column, row), 0)) << column << " " << row;

  // A live path above the floor: red along its middle, gone with the path.
  {
    PathPtr path(NavFindPath({4, -4, -1.5f}, {16, 4, -1.5f}));
    ASSERT_NE(path, nullptr);
    const std::vector<uint8_t> with_path = Frame();
    Pixel({10, 0, -1.5f}, x, y);
    // Half of (1, 0, 0) over the blue floor: red up by about 108, blue halved.
    int red_gain = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const Rgb c = At(with_path, x + dx, y + dy), under = At(viewed, x + dx, y + dy);
        if (c.b < under.b) red_gain = std::max(red_gain, c.r - under.r);
      }
    EXPECT_GT(red_gain, 90);
  }
  const std::vector<uint8_t> after_path = Frame();
  EXPECT_TRUE(render_test::Near(At(after_path, x, y), At(viewed, x, y), 0));
}

}  // namespace
