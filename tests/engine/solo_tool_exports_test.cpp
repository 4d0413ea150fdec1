// The offline exports in a program that never makes a facade: they take the log function,
// register the folder given and work on it even when other data roots come first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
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

// Runs the offline exports converter, RGBE2PNG and displacer straight from the program, with a log
// capture, and checks what each writes into the folder it is given and what it logs. The converter
// test first points the data root at another folder that also holds a scene, so any output there
// would show the wrong folder was used. The picture tests write Radiance files with WriteRGBE and
// read the PNG files back. The displacer test bakes one triangle and checks each inner texel
// against its barycentric weights.
const char kScene[] =
    "<COLLADA><library_lights><light id=\"Lamp\"><technique_common><point/></technique_common></light>"
    "</library_lights><library_visual_scenes><visual_scene id=\"Scene\"><node id=\"xEnvmapA\">"
    "<instance_light url=\"#Lamp\"/></node></visual_scene></library_visual_scenes></COLLADA>";

TEST(ToolExports, ConverterWorksOnTheFolderGiven) {
  TempDir data;
  data.Write("other/scene.dae", kScene);
  // Every case below checks that other/export_bin is never made, so the converter must read only
  // the folder passed to it.
  AddIORoot("data://", (data.Path() + "other/").c_str());
  {
    LogCapture log;
    // The folder "empty" does not exist: the converter logs the missing scene and writes no rooms
    // file.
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
    // The folder is given here without a trailing slash and the log shows one, so "good" and
    // "bad/" both lead to the same scene.dae path.
    EXPECT_TRUE(log.Contains(".info: start parsing " + data.Path() + "good/scene.dae.\n")) << log.All();
    // A point light is exported as type omni, with colour and intensity defaulting to 1.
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
  // ASSERT_TRUE in a void helper ends only the helper; the calling test goes on and fails later
  // when it reads the picture.
  ASSERT_TRUE(WriteRGBE(2, 1, 3, pixels, &out));
}

TEST(ToolExports, RadiancePicturesBecomePngFiles) {
  TempDir data;
  data.Write("hdr/notes.txt", "x");
  WriteHdr(data.Path() + "hdr/a.hdr", 1.0f, 0.5f, 0.25f);
  WriteHdr(data.Path() + "hdr/b.hdr", 1.0f, 0.5f, 0.25f);
  // The second run overwrites the PNG files the first one made; notes.txt is not counted, so two
  // images are found each time.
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
      // The PNG holds the RGBE bytes as four channels: 1.0 is 0.5 times 2 to the 1, giving
      // mantissa 128 and exponent 1 + 128 = 129, while 0.5 and 0.25 share that exponent as 64 and
      // 32.
      EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{128, 64, 32, 129, 128, 64, 32, 129}));
    }
  }
  EXPECT_FALSE(data.Exists("hdr/a.png.part"));
}

TEST(ToolExports, BrokenRadiancePicturesWriteNothing) {
  TempDir data;
  data.Write("hdr/broken.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 99999\n");
  data.Write("hdr/png_inside.hdr", "not a picture");
  // The .hdr file is not a Radiance picture, so the PNG of the same name must keep its old text.
  data.Write("hdr/png_inside.png", "old");
  LogCapture log;
  RGBE2PNG(nullptr, (data.Path() + "hdr/").c_str());
  EXPECT_TRUE(log.Contains(".info: 2 .hdr images found.\n")) << log.All();
  EXPECT_EQ(log.Count("is no Radiance picture, not converted"), 1u) << log.All();
  // A picture over a limit says so in its own line, the only one.
  EXPECT_EQ(log.Count("broken.hdr"), 1u) << log.All();
  EXPECT_TRUE(log.Contains("broken.hdr refused: a side is over the limit of 16384 pixels.")) << log.All();
  EXPECT_FALSE(data.Exists("hdr/broken.png"));
  EXPECT_EQ(data.Read("hdr/png_inside.png"), "old");
  LogCapture empty;
  // A folder that does not exist is reported as zero images found.
  RGBE2PNG(nullptr, (data.Path() + "nothing/").c_str());
  EXPECT_TRUE(empty.Contains(".info: 0 .hdr images found.\n"));
}

// One triangle over texture space (0.1, 0.1), (0.9, 0.1), (0.1, 0.9) with positions 8 x that
// and normals (b1, b2, 1) from its barycentric weights.
const char kTriangle[] =
    "v 0 0 0\nv 8 0 0\nv 0 8 0\n"
    "vt 0.1 0.9\nvt 0.9 0.9\nvt 0.1 0.1\n"
    "vn 0 0 1\nvn 1 0 1\nvn 0 1 1\n"
    "f 1/1/1 2/2/2 3/3/3\n";

TEST(ToolExports, DisplacerBakesPositionsAndNormals) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  TempDir data;
  std::filesystem::copy(tamber_test::SourceDir() + "/gamedata/glsl_shaders", data.Path() + "glsl_shaders");
  data.Write("hi.obj", kTriangle);
  {
    LogCapture log;
    // A size of 0 or of 1 << 30 makes displacer return 1 and write no raw file; 64 by 64 returns
    // 0.
    EXPECT_EQ(displacer(nullptr, data.Path().c_str(), 0, 64), 1);
    EXPECT_EQ(displacer(nullptr, data.Path().c_str(), 64, 1 << 30), 1);
    EXPECT_FALSE(data.Exists("pos.raw"));
  }
  LogCapture log;
  ASSERT_EQ(displacer(nullptr, data.Path().c_str(), 64, 64), 0) << log.All();
  for (const char* line : {".info: begin rasterize.\n", ".info: end rasterize.\n", ".info: save textures.\n"})
    EXPECT_TRUE(log.Contains(line)) << line;
  EXPECT_TRUE(data.Exists("pos.png"));
  EXPECT_TRUE(data.Exists("normal.png"));
  const std::string pos = data.Read("pos.raw"), normal = data.Read("normal.raw");
  // Each texel holds three floats of four bytes, so 64 * 64 * 12 = 49152 bytes.
  ASSERT_EQ(pos.size(), 64u * 64u * 12u);
  ASSERT_EQ(normal.size(), pos.size());
  auto at = [](const std::string& raw, int x, int y, int c) {
    float v;
    std::memcpy(&v, raw.data() + (size_t(y) * 64 + x) * 12 + c * 4, 4);
    return v;
  };
  int covered = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float u = (x + 0.5f) / 64.0f, v = (y + 0.5f) / 64.0f;
      // Texels a texel away from every edge are surely covered; rows count from the bottom.
      const float margin = 1.5f / 64.0f;
      // The last test keeps away from the long edge u + v = 1, where the margin is doubled.
      if (u < 0.1f + margin || v < 0.1f + margin || u + v > 1.0f - 2 * margin) continue;
      // For example u = 0.5 and v = 0.3 give b1 = 0.5 and b2 = 0.25, so the expected position is
      // (4, 2, 0) and the normal is (0.5, 0.25, 1).
      const float b1 = (u - 0.1f) / 0.8f, b2 = (v - 0.1f) / 0.8f;
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      ASSERT_NEAR(at(pos, x, y, 0), 8 * b1, 1e-3f);
      ASSERT_NEAR(at(pos, x, y, 1), 8 * b2, 1e-3f);
      ASSERT_NEAR(at(pos, x, y, 2), 0.0f, 1e-6f);
      ASSERT_NEAR(at(normal, x, y, 0), b1, 1e-3f);
      ASSERT_NEAR(at(normal, x, y, 1), b2, 1e-3f);
      ASSERT_NEAR(at(normal, x, y, 2), 1.0f, 1e-5f);
      ++covered;
    }
  EXPECT_GT(covered, 600);
  // Dilation: five texels left of the edge still filled, the border and far texels empty.
  EXPECT_FLOAT_EQ(at(normal, 1, 20, 2), 1.0f);
  EXPECT_FLOAT_EQ(at(normal, 0, 20, 2), 0.0f);
  EXPECT_FLOAT_EQ(at(normal, 20, 0, 2), 0.0f);
  EXPECT_FLOAT_EQ(at(normal, 60, 60, 2), 0.0f);
}

}  // namespace
