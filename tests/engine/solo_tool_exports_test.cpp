// The offline exports in a program that never makes a facade: they take the log function,
// register the folder given and work on it even when other data roots come first.
#include <gtest/gtest.h>

#include <string>

#include "core/stream.h"
#include "engine/tamber_sdk.h"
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

}  // namespace
