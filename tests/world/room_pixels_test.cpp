// Portal visibility seen in the picture: a green quad in the third of three rooms in a row is
// drawn by Simulate + Render only while the eye in the first room sees it through both doorways.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "engine/render_scene.h"
#include "engine/simulate.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_test_support.h"

namespace {

using render_test::FrameState;
using render_test::kHeight;
using render_test::kWidth;
using render_test::Quad;
using render_test::Rgb;
using room_test::Box;
using room_test::SetPortal;
using room_test::Square;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Pixels of the rectangle [x0, x1) x [y0, y1) that are plainly the quad's green.
int GreenPixels(int x0, int y0, int x1, int y1) {
  const std::vector<uint8_t> pixels = render_test::ReadRect(x0, y0, x1, y1);
  int green = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] < 40 && pixels[i + 1] > 200 && pixels[i + 2] < 40) ++green;
  return green;
}

// Rooms a [0, 10], b [10, 20] and c [20, 30] along x, 12 wide in y and z; doorway portals 2 x 2
// in the middle of the walls x = 10 and x = 20. In c, 5 units past the second doorway, a quad of
// half size 5 facing the eye, its material a plain green texture.
class RoomPixels : public room_test::RoomFixture {
protected:
  static void SetUpTestSuite() { Engine().Resize(kWidth, kHeight, kWidth, kHeight); }

  void SetUp() override {
    RoomFixture::SetUp();
    frame_ = std::make_unique<FrameState>();
    float* f = global_parameters.f;
    f[20] = f[21] = f[22] = f[23] = 0.0f;  // the eye is the spectator's position, unshaken
    f[24] = 90.0f;
    f[25] = 0.1f;
    f[26] = 1000.0f;
    global_parameters.u[6] = 0;
    global_parameters.u[17] = 0;

    a = Box("px_a", {0, -6, -6}, {10, 6, 6});
    b = Box("px_b", {10, -6, -6}, {20, 6, 6});
    c = Box("px_c", {20, -6, -6}, {30, 6, 6});
    ab = room_graph.CreateRoomConnection(a, b);
    bc = room_graph.CreateRoomConnection(b, c);
    SetPortal(ab, Square(0, 10.0f, -1.0f, 1.0f, -1.0f, 1.0f));
    SetPortal(bc, Square(0, 20.0f, -1.0f, 1.0f, -1.0f, 1.0f));

    source_ = std::make_unique<Quad>("px_quad", _vec3{0, 0, 0}, 5.0f, Rgb{0, 255, 0}, false);
    LogCapture log;
    const std::string c_id = std::to_string(c->id);
    // At c's position, its centre (25, 0, 0).
    Lua("AddMesh('quad', " + c_id + ", SearchClass('px_quad_md'))");
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
    quad = AsMesh(FindClassByName("px_c#quad"));
  }

  void TearDown() override {
    room_graph.DeleteAllRooms();  // before the quad's descriptor and material go
    source_.reset();
    frame_.reset();
    const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    SetSpectatorPlacement(identity, 0.0f);
    RoomFixture::TearDown();
  }

  // One frame with the eye at (1, 0, 0) turned by yaw degrees from +x towards +y.
  void Frame(float yaw) {
    const float r = yaw * 3.14159265f / 180.0f, cs = std::cos(r), sn = std::sin(r);
    const _mat4 placement = {{cs, sn, 0, 0, -sn, cs, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}};
    SetSpectatorPlacement(placement, 0.0f);
    Engine().Simulate(0.0f);
    Engine().Render();
  }

  bool QuadListed() const {
    for (const _mesh* m : main_render_list.meshes)
      if (m == quad) return true;
    return false;
  }

  _room_graph_node *a = nullptr, *b = nullptr, *c = nullptr;
  _room_graph_edge *ab = nullptr, *bc = nullptr;
  _mesh* quad = nullptr;

private:
  std::unique_ptr<FrameState> frame_;
  std::unique_ptr<Quad> source_;
};

TEST_F(RoomPixels, TheQuadBehindTwoDoorwaysIsDrawnOnlyWhileTheEyeSeesThroughBoth) {
  ASSERT_NE(quad, nullptr);
  ASSERT_GT(c->hull.planes.count, 0u);

  // Straight through both doorways: the quad fills the middle of the picture. From (1, 0, 0)
  // its half size 5 at distance 24 is 67 pixels.
  Frame(0.0f);
  EXPECT_EQ(room_graph.camera_room, a);
  EXPECT_EQ(room_test::RoomNames(main_render_list), (std::vector<std::string>{"px_a", "px_b", "px_c"}));
  EXPECT_TRUE(QuadListed());
  EXPECT_EQ(GreenPixels(kWidth / 2 - 60, kHeight / 2 - 60, kWidth / 2 + 60, kHeight / 2 + 60), 120 * 120);
  EXPECT_EQ(GreenPixels(kWidth / 2 + 80, 0, kWidth, kHeight), 0);

  // Turned 54 degrees left the doorways leave the view (the far one at 48) while the quad's
  // right-hand edge (out to 56.8) stays in it: a green strip at the right border unless the
  // portals hide c. With every connection open (the bake's switch) the strip is there.
  Frame(54.0f);
  EXPECT_EQ(room_test::RoomNames(main_render_list), (std::vector<std::string>{"px_a"}));
  EXPECT_FALSE(QuadListed());
  EXPECT_EQ(GreenPixels(0, 0, kWidth, kHeight), 0);
  global_parameters.u[4] = 1;
  Frame(54.0f);
  EXPECT_TRUE(QuadListed());
  EXPECT_GT(GreenPixels(kWidth - 20, kHeight / 2 - 40, kWidth, kHeight / 2 + 40), 20 * 80 / 2);
  global_parameters.u[4] = 0;

  // Looking back into a: nothing of c.
  Frame(180.0f);
  EXPECT_FALSE(QuadListed());
  EXPECT_EQ(GreenPixels(0, 0, kWidth, kHeight), 0);

  // Straight again, but the middle connection is gone: c is no longer reached, though the quad
  // sits in the middle of the view.
  Lua("DeleteRoomConnection(" + std::to_string(bc->id) + ")");
  bc = nullptr;
  Frame(0.0f);
  EXPECT_EQ(room_test::RoomNames(main_render_list), (std::vector<std::string>{"px_a", "px_b"}));
  EXPECT_FALSE(QuadListed());
  EXPECT_EQ(GreenPixels(0, 0, kWidth, kHeight), 0);
}

}  // namespace
