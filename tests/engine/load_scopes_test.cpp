// Every script call that reads a file the user supplies reads it inside a load, so the load's
// budget bounds what it makes and the lines it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::Lua;

struct _reader {
  const char* what;
  std::vector<std::pair<const char*, const char*>> files;  // data path (no "data://"), bytes
  const char* lua;
};

TEST(LoadScopes, EveryReaderOfAUsersFileReadsInsideALoad) {
  tamber_test::Engine();
  // The loading screen shows only where a host draws frames.
  const FrameCallbackFunction kept_frame_callback = frame_callback;
  if (!frame_callback) frame_callback = [] {};
  // Broken bytes do: the file is opened and read either way.
  const _reader readers[] = {
      {"model import", {{"ls/m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}}, "ImportMesh('data://ls/m.obj', '')"},
      {"vertex lightmaps of a mesh in a room",
       {{"lightmaps/lsroom#m_0.hdr", "not a picture"}},
       "lsroom = CreateRoom('lsroom') AddMesh('m', lsroom, SearchClass('data://ls/m.obj#0'))"},
      {"voxel chunks", {{"meshes/lsroom_v_md#0", "not a mesh"}}, "AddVoxelMesh('v', lsroom)"},
      {"progress bar picture", {{"ls/bar.png", "not a picture"}}, "RenderProgressBar(0.5, 'data://ls/bar.png')"},
      {"material layer picture",
       {{"ls/layer.png", "not a picture"}},
       "LoadGmaterialImage(CreateGmaterial('lsmat'), 0, 'data://ls/layer.png', '')"},
      {"sky picture", {{"ls/sky.png", "not a picture"}}, "LoadSky(5, 'dome', '', 'data://ls/sky.png', 2)"},
      {"sound", {{"ls/s.wav", "not a sound"}}, "ImportSound('data://ls/s.wav', '')"},
      {"skeleton", {{"ls/k.gla", "not a skeleton"}}, "ImportSkeletalController('data://ls/k.gla', 1)"},
      {"skeletal controller",
       {{"animations/als_controller", "not a controller"}},
       "AddSkeletalControllerToActor(CreateActor('humanoid', 'ls_actor'), 'ls')"},
      {"environment probe faces",
       {{"envmaps/lsprobe_0.hdr", "not a picture"}},
       "p = CreateEnvprobe('lsprobe') LoadEnvprobeImage(p) DeleteEnvprobe(p)"},
      {"legacy level", {{"ls/l.tr4", "not a level"}}, "LoadTombRaider('lsroom_%d', 'data://ls/l.tr4', 2)"},
      {"level", {{"ls/maps/l.bsp", "not a level"}}, "LoadBSP('data://ls/maps/l.bsp', 1)"},
  };
  for (const _reader& r : readers) {
    for (const auto& [path, bytes] : r.files) {
      const std::string full = tamber_test::DataRoot() + path;
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      std::ofstream(full, std::ios::binary) << bytes;
    }
    const uint64_t outside = FilesReadOutsideLoads();
    Lua(r.lua);
    for (const auto& [path, bytes] : r.files)
      EXPECT_TRUE(used_files.count(path)) << r.what << ": " << path << " was not read";
    EXPECT_EQ(FilesReadOutsideLoads(), outside) << r.what << " read a file outside a load";
  }
  frame_callback = kept_frame_callback;
}

}  // namespace
