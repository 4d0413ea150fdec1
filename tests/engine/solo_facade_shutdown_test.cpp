// Shut-down: what the engine made is gone with the facade. Its own process, since the facade
// is made once. Under tools/sanitize.sh the leak check at exit also shows that it was freed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/class_registry.h"
#include "core/script.h"
#include "engine/tamber_sdk.h"
#include "scene/sky.h"
#include "support/harness.h"
#include "support/wav_writer.h"

namespace {

using tamber_test::TempDir;

std::map<int32_t, int> CountsByType() {
  std::map<int32_t, int> counts;
  for (const auto& [id, object] : class_registry) ++counts[object->type];
  return counts;
}

TEST(FacadeShutdown, TheDestructorDeletesEverythingTheEngineMade) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  TempDir data;
  tamber_test::CopyGamedata(data.Path());
  data.Write("sounds/tone.wav",
             tamber_test::PcmWav(1, 11025, 16, tamber_test::SineSamples16(441, 1, 11025, 440, 0.5)));
  data.Write("made.lua", "function init(id, actor) end\n");
  {
    const std::string options = "datapath = \"" + data.Path() + "\"\n";
    tamberSDK engine(options.c_str(), nullptr, nullptr);
    // Every kind of object a script makes: imported geometry with its materials and images, a
    // furnished room with kit pieces, a light and a connection, a material, a script, a sound,
    // a sky and an actor.
    engine.ConsoleCommand(
        "ImportMesh('data://objs/gomba1/gomba1.obj', '')"
        " hall = CreateRoom('sd_hall') yard = CreateRoom('sd_yard') SetRoomPosition(yard, 10, 0, 0)"
        " AddMesh('gomba', hall, SearchClass('data://objs/gomba1/gomba1.obj#0'))"
        " AddLight('lamp', hall) CreateRoomConnection(hall, yard) AutofabricateRooms(1)"
        " CreateGmaterial('sd_red') CreateScript('made.lua')"
        " ImportSound('data://sounds/tone.wav', '')"
        " LoadSky(5, 'dome', '', 'data://textures/smoke.png', 2)"
        " CreateActor('humanoid', 'sd_walker')");
    std::map<int32_t, int> made = CountsByType();
    for (int32_t type : {CT_ROOM, CT_MESH_NODE, CT_LIGHT_NODE, CT_ACTOR, CT_SOUND_DESCRIPTOR, CT_MESH_DESCRIPTOR,
                         CT_GMATERIAL, CT_GMATERIAL_LAYER, CT_SCRIPT})
      EXPECT_GT(made[type], 0) << ClassTypeName(type);
    EXPECT_GE(made[CT_SCRIPT], 2);  // the global script and the one made
    EXPECT_NE(GetSky(5), nullptr);
  }
  std::string left;
  for (const auto& [id, object] : class_registry)
    if (!IsInvalid(object)) left += std::string(object->GetTypeName()) + " '" + object->name.text + "'\n";
  EXPECT_EQ(left, "");
  EXPECT_EQ(class_registry.size(), 1u);
  EXPECT_EQ(global_script, nullptr);
  EXPECT_EQ(GetSky(5), nullptr);
}

}  // namespace
