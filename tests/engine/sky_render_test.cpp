// Skies in the frame: a room's sky drawn by Render where no mesh is, the sky pass counted in
// the frame statistics, an emptied slot reported once, and the script functions LoadSky and
// DeleteSky with their save lines.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "core/script_api.h"
#include "core/stream.h"
#include "engine/simulate.h"
#include "render_scene.h"
#include "scene/image_codecs.h"
#include "scene/sky.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "world/room_graph.h"
#include "world/room_test_support.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using render_test::Near;
using render_test::Quad;
using render_test::ReadBack;
using render_test::Rgb;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Written into every face texture, so any pixel of this colour can only come from the sky.
const Rgb kSkyColour = {30, 200, 90};

// SetUp zeroes f[20..23] and sets f[24..26] to 90, 0.1 and 1000 before the frame is drawn. It also
// writes the six box faces into a temporary folder.
class SkyFrame : public render_test::FrameTest {
protected:
  void SetUp() override {
    room_graph.DeleteAllRooms();
    float* f = global_parameters.f;
    f[20] = f[21] = f[22] = f[23] = 0.0f;
    f[24] = 90.0f;
    f[25] = 0.1f;
    f[26] = 1000.0f;
    // One colour on every face of a "posneg" box ("posx.jpg" is found as "posx.png").
    for (const char* face : {"posx", "posy", "posz", "negx", "negy", "negz"}) {
      // A 4×4 RGB image takes 48 bytes, filled in steps of three.
      std::vector<uint8_t> pixels(4 * 4 * 3);
      for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = uint8_t(kSkyColour.r);
        pixels[i + 1] = uint8_t(kSkyColour.g);
        pixels[i + 2] = uint8_t(kSkyColour.b);
      }
      _stream out(("file://" + dir_.Path() + "sky_" + face + ".png").c_str(), IO_WRITE);
      ASSERT_TRUE(WritePNG(4, 4, 3, pixels.data(), &out, 1, false));
    }
  }
  // Rooms and skies are cleared and the spectator is returned to identity, so later tests start
  // from the same frame.
  void TearDown() override {
    room_graph.DeleteAllRooms();
    ClearSkies();
    const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    SetSpectatorPlacement(identity, 0.0f);
  }

  // This is only the file prefix. LoadSky with the "posneg" mapping appends each face name to it,
  // giving for example "sky_posx".
  std::string Texture() const { return "file://" + dir_.Path() + "sky_"; }

  tamber_test::TempDir dir_;
};

TEST_F(SkyFrame, ARoomShowsItsSkyWhereNoMeshIsDrawnAndAnEmptiedSlotIsReportedOnce) {
  ASSERT_EQ(Lua("LoadSky( 3, \"box\", \"posneg\", \"" + Texture() + "\", 1)"), "");
  ASSERT_NE(GetSky(3), nullptr);
  _room_graph_node* room = room_test::Box("sky_room", {-10, -10, -10}, {10, 10, 10});
  ASSERT_NE(room, nullptr);
  Lua("SetRoomSky( " + std::to_string(room->id) + ", 3)");
  Quad quad("sky_quad", {5, 0, 0}, 1.0f, Rgb{255, 0, 0}, false);

  // Simulate rebuilds the main render list, so the quad's mesh has to be appended after it and
  // before Render.
  auto frame = [&] {
    tamber_test::Engine().Simulate(0.0f);
    main_render_list.meshes.Append(quad.mesh);
    tamber_test::Engine().Render();
  };
  // The corners and the bottom middle show the sky within 1 per channel. The statistics count 2 +
  // 12 triangles and 1 + 6 draw calls.
  frame();
  EXPECT_EQ(main_render_list.sky_id, 3);
  // The lit red quad in the middle.
  const Rgb middle = ReadBack(kWidth / 2, kHeight / 2);
  EXPECT_TRUE(middle.r > 100 && middle.g < 10 && middle.b < 10) << middle.r << ", " << middle.g << ", " << middle.b;
  for (const auto& [x, y] : {std::pair{5, 5}, std::pair{kWidth - 5, kHeight - 5}, std::pair{kWidth / 2, kHeight - 5}})
    EXPECT_TRUE(Near(ReadBack(x, y), kSkyColour, 1)) << x << ", " << y;
  // The quad's two triangles and draw call, and the box's twelve and six.
  EXPECT_EQ(frame_statistics.triangles, 2u + 12u);
  EXPECT_EQ(frame_statistics.draw_calls, 1u + 6u);

  // After the slot is emptied, the room still asks for sky 3 on each of three frames, but the
  // error is logged only once. The background falls back to the clear colour, and only the quad's
  // draw call remains.
  LogCapture log;
  Lua("DeleteSky( 3)");
  EXPECT_EQ(GetSky(3), nullptr);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(main_render_list.sky_id, 3);
  EXPECT_EQ(log.Count("!!!error: sky 3 not available!"), 1u) << log.All();
  EXPECT_TRUE(Near(ReadBack(5, 5), Rgb{51, 102, 153}, 1));  // the clear colour
  EXPECT_EQ(frame_statistics.draw_calls, 1u);
}

// The dome's texture is not found, and that logs one warning, yet the sky is still created and
// saved. WriteSkies writes one LoadSky line per slot, in slot order, with the parameter printed
// with six decimals.
TEST_F(SkyFrame, SaveLinesOfTheSkiesRebuildThem) {
  LogCapture log;
  Lua("LoadSky( 5, \"dome\", \"\", \"data://t/c\", 2)");
  Lua("LoadSky( 9, \"box\", \"posneg\", \"" + Texture() + "\", 0.5)");
  EXPECT_EQ(log.Count("!warning: sky (5) texture (data://t/c) not found.\n"), 1u) << log.All();
  ASSERT_TRUE(WriteSkies(("file://" + dir_.Path() + "skies.lua").c_str(), false));
  const std::string text = dir_.Read("skies.lua");
  EXPECT_EQ(text, "LoadSky( 5, \"dome\", \"\", \"data://t/c\", 2.000000)\nLoadSky( 9, \"box\", \"posneg\", \"" +
                      Texture() + "\", 0.500000)\n");

  // Running the saved text again rebuilds both slots: the dome with its texts and parameter, and
  // the box with six parts and a parameter of 0.5.
  ClearSkies();
  ASSERT_EQ(GetSky(5), nullptr);
  EXPECT_EQ(Lua(text), "");
  const _sky2* dome = GetSky(5);
  ASSERT_NE(dome, nullptr);
  EXPECT_STREQ(dome->geometry.text, "dome");
  EXPECT_STREQ(dome->texture.text, "data://t/c");
  EXPECT_EQ(dome->parameter, 2.0f);
  ASSERT_NE(GetSky(9), nullptr);
  EXPECT_EQ(GetSky(9)->parts.count, 6u);
  EXPECT_EQ(GetSky(9)->parameter, 0.5f);
}

// Every misuse is refused with exactly the listed line: a wrong count, a slot of 128 or -1, a
// non-number slot, nil, or a table where text belongs. In each case slot 1 keeps the same sky
// object.
TEST_F(SkyFrame, LoadSkyAndDeleteSkyRefuseMisuseWithOneLineAndChangeNothing) {
  Lua("LoadSky( 1, \"box\", \"posneg\", \"" + Texture() + "\", 1)");
  const _sky2* kept = GetSky(1);
  ASSERT_NE(kept, nullptr);
  struct Case {
    const char* call;
    const char* line;
  };
  const Case cases[] = {
      {"LoadSky( 1, 'box', 'quake3', 'x')", "'LoadSky' : function does not take 4 arguments,\n"},
      {"LoadSky( 1, 'box', 'quake3', 'x', 1, 2)", "'LoadSky' : function does not take 6 arguments,\n"},
      {"LoadSky( 128, 'dome', '', 'x', 1)", "'LoadSky' : invalid argument 1.\n"},
      {"LoadSky( -1, 'dome', '', 'x', 1)", "'LoadSky' : invalid argument 1.\n"},
      {"LoadSky( 'one', 'dome', '', 'x', 1)", "'LoadSky' : invalid argument 1.\n"},
      {"LoadSky( 1, nil, '', 'x', 1)", "'LoadSky' : invalid argument 2.\n"},
      {"LoadSky( 1, 'dome', nil, nil, 1)", "'LoadSky' : invalid argument 3.\n"},
      {"LoadSky( 1, 'dome', '', {}, 1)", "'LoadSky' : invalid argument 4.\n"},
      {"LoadSky( 1, 'dome', '', 'x', 'big')", "'LoadSky' : invalid argument 5.\n"},
      {"DeleteSky()", "'DeleteSky' : function does not take 0 arguments,\n"},
      {"DeleteSky( 1, 2)", "'DeleteSky' : function does not take 2 arguments,\n"},
      {"DeleteSky( 128)", "'DeleteSky' : invalid argument 1.\n"},
      {"DeleteSky( -1)", "'DeleteSky' : invalid argument 1.\n"},
      {"DeleteSky( nil)", "'DeleteSky' : invalid argument 1.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(tamber_test::RefusedWithLine(Lua, c.call, c.line)) << c.call;
    EXPECT_EQ(GetSky(1), kept) << c.call;
  }
  // Numbers count as texts.
  LogCapture log;
  // The numbers 7 and 8 are accepted as texts, so the mapping reads "7".
  Lua("LoadSky( 2, 'dome', 7, 8, 1)");
  ASSERT_NE(GetSky(2), nullptr);
  EXPECT_STREQ(GetSky(2)->mapping.text, "7");
  Lua("DeleteSky( 2)");
  EXPECT_EQ(GetSky(2), nullptr);
  Lua("DeleteSky( 2)");  // an empty slot stays empty
  // Every refusal line begins with a quote, so a count of zero shows that neither the accepted
  // load nor the delete of an empty slot was refused.
  EXPECT_EQ(log.Count("'"), 0u) << log.All();
}

}  // namespace
