// Probe capture in a cube room whose six walls glow in their own colours: ambient colours and
// cube faces show the right walls, queued probes are captured last first and saved, saved
// environment faces load back, and the dominant light of a bright ceiling patch points up.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/image_codecs.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/environment_capture.h"
#include "world/probe_test_support.h"

namespace {

using probe_test::GlowingRoom;
using probe_test::kWallColours;
using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Half size handed to every GlowingRoom; the specular test places its ceiling patch 0.05 inside
// this distance on z.
constexpr float kHalf = 5.0f;

// A file counts as present only if it can be opened for reading, so an existing but unreadable
// file reads as missing.
bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The probe's numeric id as text, spliced into Lua calls such as ActivateLightprobe(<id>).
std::string Id(const _class* c) { return std::to_string(c->id); }

// The tolerance is relative to each wanted channel plus 1e-3 absolute, so black channels still
// pass: want 2.0 at tolerance 0.02 allows 0.041. The w channel is not checked.
void ExpectColour(const _vec4& got, const _vec3& want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance * want.x + 1e-3f) << what;
  EXPECT_NEAR(got.y, want.y, tolerance * want.y + 1e-3f) << what;
  EXPECT_NEAR(got.z, want.z, tolerance * want.z + 1e-3f) << what;
}

// Level 0 of one cube face as RGBA floats.
std::vector<float> CubeFace(GLuint cube, int face, int& side) {
  // side is an out parameter holding the face's width. The buffer takes side*side RGBA floats, and
  // the cube is unbound afterwards so later GL calls see no cube bound.
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_WIDTH, &side);
  std::vector<float> texels(static_cast<size_t>(side) * side * 4);
  // Alignment 1 packs rows tightly, so the texel at (x, y) lies at (y*side+x)*4.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return texels;
}

// For example EnvmapFile("cap_broken_probe", 2) names envmaps/cap_broken_probe_2.hdr under the
// data root, the file the broken-file warning cites.
std::string EnvmapFile(const std::string& probe, int face) {
  return DataRoot() + "envmaps/" + probe + "_" + std::to_string(face) + ".hdr";
}

class ProbeCapture : public probe_test::ProbeFixture {};

TEST_F(ProbeCapture, AmbientColoursAndCubeFacesShowTheirWalls) {
  GlowingRoom glowing("cap_room", {10, 20, 30}, kHalf, kWallColours);
  _lightprobe* probe = room_graph.CreateLightprobe();
  room_graph.SetLightprobePosition(probe, 10, 20, 30);
  room_graph.ActivateLightprobe(probe);
  // Tone mapping is off during the capture and back afterwards.
  float saved[4];
  // The four parameters are saved, then given distinct values 0.25, 0.5, 0.75 and 1.0, so a
  // restore that mixed them up would also fail.
  for (int i = 0; i < 4; ++i) saved[i] = global_parameters.f[28 + i];
  for (int i = 0; i < 4; ++i) global_parameters.f[28 + i] = 0.25f * (i + 1);
  room_graph.UpdateLightprobes();
  // After the capture the values equal what was set, so anything changed during capture has been
  // put back.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(global_parameters.f[28 + i], 0.25f * (i + 1));
  for (int i = 0; i < 4; ++i) global_parameters.f[28 + i] = saved[i];
  // A single update empties this probe's queue.
  EXPECT_EQ(probe->queued, 0);
  for (int face = 0; face < 6; ++face)
    ExpectColour(probe->colors[face], kWallColours[face], 0.02f, "ambient face " + std::to_string(face));

  // The cube sampled along each axis and towards each face's corners shows that face's wall.
  GLuint cube = 0;
  // A null ambient array asks only for the 64-texel cube.
  ASSERT_TRUE(room_graph.CaptureEnvironment(nullptr, &cube, {10, 20, 30}, 64));
  ASSERT_NE(cube, 0u);
  for (int face = 0; face < 6; ++face) {
    int side = 0;
    const std::vector<float> t = CubeFace(cube, face, side);
    ASSERT_EQ(side, 64);
    const int inset = 3;
    // The centre and four spots three texels in from each corner also check that face edges show
    // their own wall rather than a neighbour's.
    const int spots[5][2] = {{32, 32}, {inset, inset}, {side - 1 - inset, inset}, {inset, side - 1 - inset},
                             {side - 1 - inset, side - 1 - inset}};
    for (const auto& s : spots) {
      const float* p = &t[(static_cast<size_t>(s[1]) * side + s[0]) * 4];
      ExpectColour({p[0], p[1], p[2], p[3]}, kWallColours[face], 0.02f,
                   "face " + std::to_string(face) + " at " + std::to_string(s[0]) + "," + std::to_string(s[1]));
    }
  }
  glDeleteTextures(1, &cube);
}

TEST_F(ProbeCapture, IncompleteFramebufferKeepsTheProbesLight) {
  GlowingRoom glowing("cap_big", {0, 0, 0}, kHalf, kWallColours);
  _vec4 ambient[6];
  for (_vec4& a : ambient) a = {7, 7, 7, 7};
  // 12345 is a sentinel: the failed capture must not write a texture name.
  GLuint cube = 12345;
  LogCapture log;
  // Larger than any cube map GL makes: the attachments cannot be complete.
  EXPECT_FALSE(room_graph.CaptureEnvironment(ambient, &cube, {0, 0, 0}, 1 << 16));
  EXPECT_TRUE(log.Contains("!warning: rossz glIsRenderbuffer vizsgalat?\n")) << log.All();
  EXPECT_EQ(cube, 12345u);
  // The ambient array also stays untouched.
  EXPECT_EQ(ambient[0].x, 7.0f);
  // Pending GL errors from the oversized request are drained so they do not leak into later tests.
  while (glGetError() != GL_NO_ERROR) {
  }
}

TEST_F(ProbeCapture, QueuedProbesAreCapturedLastFirstAndTheFileRestoresThem) {
  GlowingRoom glowing("cap_queue", {0, 0, 0}, kHalf, kWallColours);
  // The saved file is removed first, so its absence before each update really shows that nothing
  // was written yet.
  std::remove((DataRoot() + "lightprobes.lua").c_str());
  const _vec3 places[3] = {{-2, 0, 0}, {0, 2, 1}, {1, -1, -3}};
  std::vector<_lightprobe*> probes;
  for (const _vec3& p : places) {
    probes.push_back(room_graph.CreateLightprobe());
    room_graph.SetLightprobePosition(probes.back(), p.x, p.y, p.z);
  }
  // Each probe is activated twice, yet an uncaptured probe later shows queued 1, so a repeated
  // activation does not queue it again.
  for (_lightprobe* p : probes) {
    Lua("ActivateLightprobe(" + Id(p) + ")");
    Lua("ActivateLightprobe(" + Id(p) + ")");
  }
  EXPECT_EQ(room_graph.CountActiveLightprobes(), 3);
  // Probes are captured last-activated first, one per update.
  const int order[3] = {2, 1, 0};
  for (int step = 0; step < 3; ++step) {
    EXPECT_FALSE(FileExists(DataRoot() + "lightprobes.lua")) << "step " << step;
    Lua("UpdateLightprobes()");
    for (int i = 0; i < 3; ++i) {
      bool captured = false;
      // At step 1, for example, probes 2 and 1 are done and read queued 0, while probe 0 still
      // reads 1.
      for (int s = 0; s <= step; ++s) captured = captured || order[s] == i;
      EXPECT_EQ(probes[i]->queued, captured ? 0 : 1) << "step " << step << " probe " << i;
    }
  }
  // The file appears only after the update that empties the queue; it was absent before each of
  // the three updates.
  ASSERT_TRUE(FileExists(DataRoot() + "lightprobes.lua"));
  std::vector<_vec4> colours;
  for (_lightprobe* p : probes)
    for (const _vec4& c : p->colors) colours.push_back(c);
  for (const _vec4& c : colours) EXPECT_GT(c.x + c.y + c.z, 0.1f);

  // The file rebuilds them in an engine that has none.
  room_graph.DeleteLightprobes();
  ASSERT_EQ(room_graph.CountLightprobes(), 0);
  Lua("RunScriptFromFile('data://lightprobes.lua')");
  ASSERT_EQ(room_graph.CountLightprobes(), 3);
  // Probes rebuilt from the file come back inactive.
  EXPECT_EQ(room_graph.CountActiveLightprobes(), 0);
  for (const _lightprobe* p = room_graph.lightprobes.First(); p; p = room_graph.lightprobes.Next(p)) {
    // Probes are matched by position within 1e-5 because the list order after loading need not
    // follow creation order.
    int match = -1;
    for (int i = 0; i < 3; ++i)
      if (std::fabs(p->position.x - places[i].x) < 1e-5f && std::fabs(p->position.y - places[i].y) < 1e-5f &&
          std::fabs(p->position.z - places[i].z) < 1e-5f)
        match = i;
    ASSERT_GE(match, 0);
    for (int face = 0; face < 6; ++face) {
      const _vec4& want = colours[match * 6 + face];
      EXPECT_NEAR(p->colors[face].x, want.x, 1e-5f * want.x + 1e-6f);
      EXPECT_NEAR(p->colors[face].y, want.y, 1e-5f * want.y + 1e-6f);
      EXPECT_NEAR(p->colors[face].z, want.z, 1e-5f * want.z + 1e-6f);
    }
  }
}

TEST_F(ProbeCapture, EnvironmentFacesLoadBackWithinOneRgbeStep) {
  GlowingRoom glowing("cap_env", {0, 0, 0}, kHalf, kWallColours, 3.0f);
  Lua("ep = CreateEnvprobe('cap_env_probe') SetEnvprobePosition(ep, 1, 0.5, -0.5) ActivateEnvprobe(ep)");
  _envprobe* probe = room_graph.envprobes.First();
  ASSERT_NE(probe, nullptr);
  // The folder is made when it is missing.
  std::filesystem::remove_all(DataRoot() + "envmaps");
  Lua("UpdateEnvprobes()");
  ASSERT_NE(probe->cube_texture, 0u);
  EXPECT_EQ(glowing.room->envprobe, probe);
  EXPECT_EQ(probe->analysed, 1);
  std::vector<std::vector<float>> captured(6);
  int side = 0;
  for (int face = 0; face < 6; ++face) {
    captured[face] = CubeFace(probe->cube_texture, face, side);
    EXPECT_TRUE(FileExists(EnvmapFile("cap_env_probe", face)));
  }
  // Loading from the files replaces the cube with a new texture name.
  const GLuint first = probe->cube_texture;
  Lua("LoadEnvprobeImage(ep)");
  ASSERT_NE(probe->cube_texture, 0u);
  EXPECT_NE(probe->cube_texture, first);
  for (int face = 0; face < 6; ++face) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, probe->cube_texture);
    // The loaded cube is read back as raw bytes and decoded as RGBE, then compared with the float
    // cube captured before.
    std::vector<uint8_t> bytes(static_cast<size_t>(side) * side * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    int worst = -1;
    // The scan stops at the first texel out of range, and worst holds its index.
    for (size_t i = 0; i < static_cast<size_t>(side) * side && worst < 0; ++i) {
      const uint8_t* e = &bytes[i * 4];
      // The fourth byte is a shared exponent: 129 gives 2^-7, so mantissa 128 decodes to 1.0. A
      // zero byte means black.
      const float scale = e[3] ? std::ldexp(1.0f, e[3] - 136) : 0.0f;
      const float* f = &captured[face][i * 4];
      const float largest = std::fmax(f[0], std::fmax(f[1], f[2]));
      for (int c = 0; c < 3; ++c)
        if (std::fabs(e[c] * scale - f[c]) > largest / 128.0f + 1e-6f) worst = static_cast<int>(i);
    }
    EXPECT_LT(worst, 0) << "face " << face << " texel " << worst;
  }
}

TEST_F(ProbeCapture, BrokenEnvironmentFilesKeepTheOldCube) {
  GlowingRoom glowing("cap_broken", {0, 0, 0}, kHalf, kWallColours);
  Lua("ep = CreateEnvprobe('cap_broken_probe') SetEnvprobePosition(ep, 0, 0, 0) ActivateEnvprobe(ep)");
  Lua("UpdateEnvprobes()");
  _envprobe* probe = room_graph.envprobes.First();
  ASSERT_NE(probe->cube_texture, 0u);
  // cube tracks the texture that every failed load must leave in place.
  GLuint cube = probe->cube_texture;
  // Face 2's file replaced by each broken form in turn.
  std::vector<float> other(16 * 16 * 3, 0.5f), tall(16 * 2 * 3, 0.5f);
  // The inner block ends the stream before the file is reread. A nonzero keep reads back up to 1
  // MiB and rewrites only the first keep bytes.
  auto write_face = [](const std::string& path, uint32_t w, uint32_t h, const std::vector<float>& floats,
                       size_t keep) {
    {
      _stream out(("file://" + path).c_str(), IO_WRITE);
      WriteRGBE(w, h, 3, floats.data(), &out);
    }
    if (keep) {
      FILE* f = std::fopen(path.c_str(), "rb");
      std::vector<char> bytes(1 << 20);
      const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, n > keep ? keep : n, f);
      std::fclose(f);
    }
  };
  const std::string face2 = EnvmapFile("cap_broken_probe", 2);
  struct Case {
    const char* what;
    uint32_t w, h;
    size_t keep;  // bytes left of the file, 0 for all
    bool remove;
  } cases[] = {{"wrong width", 16, 16, 0, false},
               {"height 2", 16, 2, 0, false},
               // Cut inside its header (a cut among the pixel rows reads them as black).
               {"truncated", 512, 512, 20, false},
               {"missing face", 0, 0, 0, true}};
  // 512x512 makes the file long enough that a 20-byte cut lands inside the header.
  std::vector<float> big(512 * 512 * 3, 0.25f);
  for (const Case& c : cases) {
    if (c.remove)
      std::remove(face2.c_str());
    else
      write_face(face2, c.w, c.h, c.h == 2 ? tall : (c.w == 16 ? other : big), c.keep);
    LogCapture log;
    Lua("LoadEnvprobeImage(ep)");
    EXPECT_EQ(probe->cube_texture, cube) << c.what;
    // Comparisons always use the probe's current cube.
    cube = probe->cube_texture;
    // A picture cut short says so in its own line, the only one.
    if (c.keep) {
      const std::string line =
          "!warning: picture data://envmaps/cap_broken_probe_2.hdr refused: its data ends early.\n";
      // The truncation case must log exactly this one line and nothing else.
      EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
    } else {
      // Other refusals are reported through the script call, prefixed with its name.
      EXPECT_TRUE(log.Contains("'LoadEnvprobeImage' : ")) << c.what << ": " << log.All();
    }
  }
  // With u[15] set nothing is loaded, not even a complete set.
  global_parameters.u[15] = 1;
  LogCapture log;
  Lua("LoadEnvprobeImage(ep)");
  // Nothing is logged and the cube stays as it was.
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  EXPECT_EQ(probe->cube_texture, cube);
}

TEST_F(ProbeCapture, BrightCeilingPatchGivesTheSpecularDirection) {
  const _vec3 dim[6] = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f},
                        {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
  // All six walls glow at a uniform dim 0.5.
  GlowingRoom glowing("cap_spec", {0, 0, 0}, kHalf, dim);
  // Brightness 30 > 10, slightly off the middle of the ceiling.
  glowing.Add("patch", {0.5f, -0.5f, kHalf - 0.05f}, {1.5f, 0, 0}, {0, 1.5f, 0}, {1, 1, 1}, 30.0f / std::sqrt(3.0f));
  Lua("ep = CreateEnvprobe('cap_spec_probe') SetEnvprobePosition(ep, 0, 0, 0) ActivateEnvprobe(ep)");
  LogCapture log;
  Lua("UpdateEnvprobes()");
  _envprobe* probe = room_graph.envprobes.First();
  EXPECT_TRUE(log.Contains(".info: major color: ")) << log.All();
  const _vec3 d = probe->specular_dir;
  // This is the angle between d and +z in degrees. fmin keeps rounding from pushing acos's
  // argument above 1.
  const float angle = std::acos(std::fmin(1.0f, d.z / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z))) * 57.29578f;
  EXPECT_LT(angle, 10.0f) << d.x << " " << d.y << " " << d.z;
  // The x channel must exceed 10/√3 ≈ 5.77.
  EXPECT_GT(probe->specular_color.x, 10.0f / std::sqrt(3.0f));
  EXPECT_GE(probe->specular_color.w, 10.0f);

  // An environment darker than 10 everywhere puts every sample into the bucket of key 0.
  _envmap_analyzer analyzer(256, 256, 0.1f);
  // Samples are four floats each: (1,2,3,1), (9,0,0,0) and (5,4,4,1).
  std::vector<float> samples = {1, 2, 3, 1, 9, 0, 0, 0, 5, 4, 4, 1};
  std::vector<_vec4> directions = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  analyzer.Bucket(samples.data(), directions.data(), 3);
  ASSERT_EQ(analyzer.buckets.size(), 1u);
  EXPECT_EQ(analyzer.buckets.begin()->first, 0.0f);
  _vec3 dir;
  _vec4 colour;
  uint32_t count = 0;
  ASSERT_TRUE(analyzer.Major(dir, colour, count));
  EXPECT_EQ(count, 3u);
  // The bucket keeps its opening sample's colour, not an average or maximum.
  EXPECT_EQ(colour.x, 1.0f);  // the first sample opened the bucket
  // The unit x, y and z directions summed and normalised give (1,1,1)/√3, so x ≈ 0.57735.
  EXPECT_NEAR(dir.x, 0.57735f, 1e-4f);
}

}  // namespace
