// The offline exports in a program that never makes a facade: they take the log function,
// register the folder given and work on it even when other data roots come first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "engine/tamber_sdk.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;

const char kScene[] =
    "<COLLADA><library_lights><light id=\"Lamp\"><technique_common><point/></technique_common></light>"
    "</library_lights><library_visual_scenes><visual_scene id=\"Scene\"><node id=\"xEnvmapA\">"
    "<instance_light url=\"#Lamp\"/></node></visual_scene></library_visual_scenes></COLLADA>";

TEST(ToolExports, ConverterWorksOnTheFolderGiven) {
  TempDir data;
  data.Write("other/scene.dae", kScene);
  AddIORoot("data://", (data.Path() + "other/").c_str());
  {
    LogCapture log;
    converter(nullptr, (data.Path() + "empty").c_str());
    EXPECT_TRUE(log.Contains("scene.dae not found")) << log.All();
    EXPECT_FALSE(data.Exists("empty/export_bin/rooms.txt"));
    EXPECT_FALSE(data.Exists("other/export_bin/rooms.txt"));
  }
  {
    data.Write("bad/scene.dae", "<COLLADA><node>");
    LogCapture log;
    converter(nullptr, (data.Path() + "bad/").c_str());
    EXPECT_TRUE(log.Contains("!!!error: could not load")) << log.All();
    EXPECT_TRUE(log.Contains(".info: end parsing.\n"));
    EXPECT_FALSE(data.Exists("bad/export_bin/rooms.txt"));
  }
  {
    data.Write("good/scene.dae", kScene);
    LogCapture log;
    converter(nullptr, (data.Path() + "good").c_str());
    EXPECT_TRUE(log.Contains(".info: start parsing " + data.Path() + "good/scene.dae.\n")) << log.All();
    EXPECT_EQ(data.Read("good/export_bin/lights/Lamp"), "type omni\ncolor 1.00 1.00 1.00\nintensity 1.00\n");
    EXPECT_EQ(data.Read("good/export_bin/envmaps.txt").substr(0, 9), "xEnvmapA ");
    EXPECT_TRUE(data.Exists("good/export_bin/meshes"));
    EXPECT_TRUE(data.Exists("good/export_bin/materials"));
    EXPECT_FALSE(data.Exists("other/export_bin/rooms.txt"));
  }
}

void WriteHdr(const std::string& path, float r, float g, float b) {
  const float pixels[6] = {r, g, b, r, g, b};
  _stream out(("file://" + path).c_str(), IO_WRITE);
  ASSERT_TRUE(WriteRGBE(2, 1, 3, pixels, &out));
}

TEST(ToolExports, RadiancePicturesBecomePngFiles) {
  TempDir data;
  data.Write("hdr/notes.txt", "x");
  WriteHdr(data.Path() + "hdr/a.hdr", 1.0f, 0.5f, 0.25f);
  WriteHdr(data.Path() + "hdr/b.hdr", 1.0f, 0.5f, 0.25f);
  for (int run = 0; run < 2; ++run) {
    LogCapture log;
    RGBE2PNG(nullptr, (data.Path() + "hdr").c_str());
    EXPECT_TRUE(log.Contains(".info: 2 .hdr images found.\n")) << log.All();
    EXPECT_TRUE(log.Contains(".info: file://" + data.Path() + "hdr/a.png written.\n")) << log.All();
    for (const char* name : {"hdr/a.png", "hdr/b.png"}) {
      _stream in(("file://" + data.Path() + name).c_str(), IO_READ);
      _image image(&in, true);
      ASSERT_EQ(image.kind, IMAGE_PNG) << name;
      ASSERT_EQ(image.width, 2u);
      ASSERT_EQ(image.pixels.channels, 4u);
      const uint8_t* p = image.pixels.data;
      EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{128, 64, 32, 129, 128, 64, 32, 129}));
    }
  }
  EXPECT_FALSE(data.Exists("hdr/a.png.part"));
}

TEST(ToolExports, BrokenRadiancePicturesWriteNothing) {
  TempDir data;
  data.Write("hdr/broken.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 99999\n");
  data.Write("hdr/png_inside.hdr", "not a picture");
  data.Write("hdr/png_inside.png", "old");
  LogCapture log;
  RGBE2PNG(nullptr, (data.Path() + "hdr/").c_str());
  EXPECT_TRUE(log.Contains(".info: 2 .hdr images found.\n")) << log.All();
  EXPECT_EQ(log.Count("is no Radiance picture, not converted"), 2u) << log.All();
  EXPECT_FALSE(data.Exists("hdr/broken.png"));
  EXPECT_EQ(data.Read("hdr/png_inside.png"), "old");
  LogCapture empty;
  RGBE2PNG(nullptr, (data.Path() + "nothing/").c_str());
  EXPECT_TRUE(empty.Contains(".info: 0 .hdr images found.\n"));
}

}  // namespace
