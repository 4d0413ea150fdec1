// BSP levels on screen: faces bucketed by shader and lightmap are drawn one call per bucket,
// with the white texture for faces without a lightmap, buckets and index buffers past their
// first sizes, through mapped or staged index buffers; the OpenArena house from each spawn; and
// a frame of Simulate waking the level shapes near an actor.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/glsl_programs.h"
#include "engine/render_scene.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/render_list.h"
#include "scene/mirror.h"
#include "scene/pp_buffer.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/gl_readback.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/mirror_level.h"
#include "support/openarena_data.h"
#include "world/bsp_entities.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using render_test::ReadBack;
using render_test::Rgb;
using tamber_test::BspDescription;
using tamber_test::LogCapture;
using tamber_test::SolidTexture;

// A quad in the plane x = `x` facing the eye at the origin side: y in [y0, y1], z in [z0, z1],
// texture coordinates 0..1 across it, drawn with `repeat` copies of its two triangles, each copy
// but the last squeezed to nothing.
void AddWall(BspDescription& d, float y0, float y1, float z0, float z1, int32_t shader, int32_t lightmap,
             int32_t repeat = 1, float x = 40.0f, bool shown = true) {
  const int32_t first = static_cast<int32_t>(d.vertices.size());
  const float corners[5][2] = {{y0, z0}, {y1, z0}, {y1, z1}, {y0, z1}, {y0, z0}};
  for (const auto& c : corners) {
    tamber_test::BspVertex v;
    v.position = {x, c[0], c[1]};
    v.texture = {(c[0] - y0) / (y1 - y0), (c[1] - z0) / (z1 - z0)};
    v.lightmap[0] = {0.5f, 0.5f};
    d.vertices.push_back(v);
  }
  const int32_t first_index = static_cast<int32_t>(d.indices.size());
  // The loader reverses a face's indices (the level's winding): the visible pair is read last.
  for (int32_t i : {0, 1, 2, 0, 2, 3}) d.indices.push_back(shown ? i : (i & 1) * 4);
  for (int32_t r = 0; r + 1 < repeat; ++r)
    for (int32_t i : {4, 0, 4, 0, 4, 0}) d.indices.push_back(i);  // degenerate
  tamber_test::BspSurface s;
  s.shader = shader;
  s.first_vertex = first;
  s.vertex_count = 5;
  s.first_index = first_index;
  s.index_count = 6 * repeat;
  s.lightmap = {lightmap, -1, -1, -1};
  d.surfaces.push_back(s);
}

// The small level's two leaves, its surfaces replaced by walls in leaf 0 (x > 0).
BspDescription Walls() {
  BspDescription d = tamber_test::SmallLevel();
  d.vertices.clear();
  d.indices.clear();
  d.surfaces.clear();
  return d;
}

void ListSurfacesInLeafZero(BspDescription& d) {
  d.leaf_surfaces.clear();
  for (size_t s = 0; s < d.surfaces.size(); ++s) d.leaf_surfaces.push_back(static_cast<int32_t>(s));
  d.leaves[0].first_leaf_surface = 0;
  d.leaves[0].leaf_surface_count = static_cast<int32_t>(d.surfaces.size());
  d.leaves[1].first_leaf_surface = 0;
  d.leaves[1].leaf_surface_count = 0;
  d.models[0].surface_count = static_cast<int32_t>(d.surfaces.size());
}

bool Reddish(const Rgb& c) { return c.r > 150 && c.g < 60 && c.b < 60; }

class BspRender : public render_test::FrameTest {
protected:
  void TearDown() override {
    tamber_test::ReleaseLevelAndItsMaterials();
  }

  _bsp_level* Load(const BspDescription& d) {
    const std::string relative = "bsp_render/gen/maps/level.bsp";
    std::filesystem::create_directories(tamber_test::DataRoot() + "bsp_render/gen/maps");
    std::filesystem::create_directories(tamber_test::DataRoot() + "bsp_render/gen/scripts");
    std::ofstream(tamber_test::DataRoot() + relative, std::ios::binary) << tamber_test::WriteIBSP(d);
    LogCapture quiet;
    room_graph.LoadBSP(("data://" + relative).c_str(), 1.0f);
    _bsp_level* level = room_graph.bsp_level;
    // Plain colours on both sides: red for shader 0, green for shader 1.
    if (level)
      for (uint32_t s = 0; s < level->materials.count && s < 2; ++s) {
        _gmaterial2* m = level->materials[s];
        m->uints[0] = 2;
        m->layers[0]->texture = s == 0 ? SolidTexture(255, 0, 0) : SolidTexture(0, 255, 0);
      }
    return level;
  }

  // A level of one wall (shader 2, 60 units ahead of the eye at (-20, 0, 64) looking along +x):
  // its lightmap filled with lightmap_byte (0: the wall has none), every vertex colour
  // vertex_byte.
  _bsp_level* LoadWall(const char* shader, uint8_t lightmap_byte = 0, uint8_t vertex_byte = 255) {
    BspDescription d = Walls();
    d.lightmaps.assign(1, std::vector<uint8_t>(49152, lightmap_byte));
    d.shaders = {tamber_test::ShaderRecord("textures/base/wall", kBspShaderContentSolid),
                 tamber_test::ShaderRecord("textures/base/unused", 0), tamber_test::ShaderRecord(shader, 0)};
    AddWall(d, -30, 30, 54, 74, 2, lightmap_byte ? 0 : -1);
    for (tamber_test::BspVertex& v : d.vertices) v.color = {vertex_byte, vertex_byte, vertex_byte, 255};
    ListSurfacesInLeafZero(d);
    return Load(d);
  }

  // The centre of a frame of that wall at the start-up exposure and the white point given.
  Rgb WallAtStartUp(float white_point) {
    global_parameters.f[28] = 0.25f;
    global_parameters.f[29] = white_point;
    Frame({-20, 0, 64}, 0);
    return ReadBack(kWidth / 2, kHeight / 2);
  }

  // The engine's frame from the eye looking along the yaw (degrees from +x towards +y).
  void EngineFrame(const _vec3& eye, float yaw) {
    const float r = yaw * 3.14159265f / 180.0f;
    const _mat4 placement = {{std::cos(r), std::sin(r), 0, 0, -std::sin(r), std::cos(r), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    main_camera.SetOrientationPosition(placement, eye.x, eye.y, eye.z);
    main_camera.LoadMatrices();
    main_camera.UpdateFrustum();
    main_render_list.Clear();
    room_graph.ComputeVisibility(main_render_list, main_camera.frustum, 6, eye);
    tamber_test::Engine().Render();
  }

  // The frame as Simulate leaves it, from the eye looking along +x: the main view, then the
  // mirror views, then drawn. Returns the mirror views the frame computed.
  uint64_t MirrorFrame(const _vec3& eye) {
    const _mat4 placement = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    main_camera.SetOrientationPosition(placement, eye.x, eye.y, eye.z);
    main_camera.LoadMatrices();
    main_camera.UpdateFrustum();
    const uint64_t before = mirror_views_computed;
    UpdateRoomVisibility(main_render_list, main_camera);
    tamber_test::Engine().Render();
    return mirror_views_computed - before;
  }

  // That frame, and the level's draws of the opaque and translucent passes after it.
  std::pair<uint32_t, uint32_t> Frame(const _vec3& eye, float yaw) {
    EngineFrame(eye, yaw);
    const _bsp_draw_counts opaque = room_graph.RenderBSP(main_render_list, main_camera, false, false);
    const _bsp_draw_counts translucent = room_graph.RenderBSP(main_render_list, main_camera, true, false);
    return {opaque.draw_calls, translucent.draw_calls};
  }
};

TEST_F(BspRender, FacesOfOneShaderAndLightmapDrawInOneCall) {
  BspDescription d = Walls();
  AddWall(d, 5, 30, 54, 74, 0, -1);    // left of the centre, no lightmap
  AddWall(d, -30, -5, 54, 74, 0, -1);  // right of it, the same bucket
  AddWall(d, -30, 30, 80, 100, 1, 0);  // above, another shader, lit
  ListSurfacesInLeafZero(d);
  ASSERT_NE(Load(d), nullptr);
  const auto [opaque, translucent] = Frame({-20, 0, 64}, 0);
  EXPECT_EQ(main_render_list.opaque_faces.count, 3u);
  EXPECT_EQ(opaque, 2u);
  EXPECT_EQ(translucent, 0u);
  // Without a lightmap the face shows its texture's colour (the white lightmap).
  Frame({-20, 0, 64}, 0);
  const Rgb left = ReadBack(kWidth / 2 + 120, kHeight / 2), right = ReadBack(kWidth / 2 - 120, kHeight / 2);
  EXPECT_TRUE(Reddish(left)) << left.r << " " << left.g << " " << left.b;
  EXPECT_TRUE(Reddish(right)) << right.r << " " << right.g << " " << right.b;
  const Rgb above = ReadBack(kWidth / 2, kHeight / 2 + 150);
  EXPECT_GT(above.g, 100) << above.r << " " << above.g << " " << above.b;
  EXPECT_TRUE(render_test::Near(ReadBack(kWidth / 2, kHeight / 2), {51, 102, 153}, 2));  // the gap
  // Looking away: nothing of the level.
  EXPECT_EQ(Frame({-20, 0, 64}, 180).first, 0u);

  // Stereo frames draw the level's opaque buckets once per eye.
  Frame({-20, 0, 64}, 0);
  tamber_test::Engine().RenderStereo(1);
  const uint32_t with_level = frame_statistics.draw_calls;
  const _bsp_draw_counts none = room_graph.RenderBSP(main_render_list, main_camera, false, false);
  EXPECT_EQ(none.draw_calls, 2u);
  _bsp_level* level = room_graph.bsp_level;
  room_graph.bsp_level = nullptr;
  tamber_test::Engine().RenderStereo(1);
  room_graph.bsp_level = level;
  EXPECT_EQ(with_level - frame_statistics.draw_calls, 4u);
}

// At the start-up exposure (0.25) a level's light before the tone curve (white point 1: none) is
// the game's: a lightmap byte b over a texture t is t x 4 b / 255, and a face without a lightmap
// shows its texture (the game's identity light).
TEST_F(BspRender, LightmapsShowAtTheStartUpExposureAsTheGameShowsThem) {
  BspDescription d = Walls();
  d.lightmaps.assign(1, std::vector<uint8_t>(49152, 32));
  AddWall(d, 5, 30, 54, 74, 0, 0);     // left of the centre, lit by the lightmap
  AddWall(d, -30, -5, 54, 74, 1, -1);  // right of it, no lightmap
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  const GLuint grey = SolidTexture(128, 128, 128), darker = SolidTexture(100, 100, 100);
  level->materials[0]->layers[0]->texture = grey;
  level->materials[1]->layers[0]->texture = darker;
  global_parameters.f[28] = 0.25f;
  global_parameters.f[29] = 1.0f;
  Frame({-20, 0, 64}, 0);
  const int lit = static_cast<int>(std::lround(128 * 4 * 32 / 255.0));  // 64
  const Rgb left = ReadBack(kWidth / 2 - 120, kHeight / 2), right = ReadBack(kWidth / 2 + 120, kHeight / 2);
  EXPECT_TRUE(render_test::Near(left, {lit, lit, lit}, 2)) << left.r << " " << left.g << " " << left.b;
  EXPECT_TRUE(render_test::Near(right, {100, 100, 100}, 2)) << right.r << " " << right.g << " " << right.b;
  level->materials[0]->layers[0]->texture = 0;
  level->materials[1]->layers[0]->texture = 0;
  glDeleteTextures(1, &grey);
  glDeleteTextures(1, &darker);
}

// A level pass program built again (F7: ReloadRegisteredShaders) gets its samplers also when
// the driver hands out its old GL name: its lightmap is read from the lightmap's unit, not from
// the picture's. Mesa here never gives a name back, so the test makes it: the rebuilt record
// takes the old program, linked again (which puts its uniforms back to their defaults, as a
// new program has them).
TEST_F(BspRender, AProgramBuiltAgainUnderItsOldNameReadsItsLightmap) {
  BspDescription d = Walls();
  d.lightmaps.assign(1, std::vector<uint8_t>(49152, 32));
  AddWall(d, -30, 30, 54, 74, 0, 0);
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  const GLuint grey = SolidTexture(128, 128, 128);
  level->materials[0]->layers[0]->texture = grey;
  global_parameters.f[28] = 0.25f;
  global_parameters.f[29] = 1.0f;
  const int lit = static_cast<int>(std::lround(128 * 4 * 32 / 255.0));  // 64; the picture itself: 128
  Frame({-20, 0, 64}, 0);
  const Rgb before = ReadBack(kWidth / 2, kHeight / 2);
  EXPECT_TRUE(render_test::Near(before, {lit, lit, lit}, 2)) << before.r;
  const int32_t id = level->looks[0].states[1][0].programs[0];
  _glsl_program_slot& slot = glsl_program_registry[id];
  ASSERT_NE(slot.program, nullptr);
  _glsl_program* old = slot.program;
  slot.program = nullptr;  // kept from the rebuild's delete
  _glsl_program* rebuilt = RebuildGlslProgram(id, "");
  ASSERT_NE(rebuilt, nullptr);
  glDeleteProgram(rebuilt->program);
  rebuilt->program = old->program;
  glLinkProgram(rebuilt->program);
  LookupGlslUniforms(*rebuilt);
  delete old;
  Frame({-20, 0, 64}, 0);
  const Rgb after = ReadBack(kWidth / 2, kHeight / 2);
  EXPECT_TRUE(render_test::Near(after, {lit, lit, lit}, 2)) << after.r;
  level->materials[0]->layers[0]->texture = 0;
  glDeleteTextures(1, &grey);
}

// In wireframe (F2) the level's edges show, also where the depth laid before the shading
// passes comes out nearer than their own: programs need not agree on depth to the last bit, and
// lines have no polygon offset to cover that. Here the depth pass's program is made to lay it
// nearer.
TEST_F(BspRender, WireframeShowsTheLevelsEdges) {
  const std::string vs = tamber_test::DataRoot() + "glsl_shaders/simple.vs";
  std::ifstream in(vs);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("gl_Position = mvp * in_position;");
  ASSERT_NE(at, std::string::npos);
  text.insert(text.find('\n', at) + 1, "  gl_Position.z -= 0.01 * gl_Position.w;\n");
  std::filesystem::create_directories(tamber_test::DataRoot() + "bsp_render");
  std::ofstream(tamber_test::DataRoot() + "bsp_render/nearer.vs") << text;
  struct _engine_programs {
    ~_engine_programs() {
      RegisterEngineGlslPrograms();
      RebuildGlslProgram(PROGRAM_SIMPLE, "");
    }
  } put_back;
  RegisterGlslProgram(PROGRAM_SIMPLE, "data://bsp_render/nearer.vs", "data://glsl_shaders/simple.fs", "", "");
  ASSERT_NE(RebuildGlslProgram(PROGRAM_SIMPLE, ""), nullptr);

  BspDescription d = Walls();
  AddWall(d, -30, 30, 54, 74, 0, -1);
  ListSurfacesInLeafZero(d);
  ASSERT_NE(Load(d), nullptr);
  global_parameters.u[0] = 1;
  EngineFrame({-20, 0, 64}, 0);
  // A row across the wall's lower half meets its two sides and its diagonal, red on the clear
  // colour; inside, between the lines, nothing is filled.
  std::vector<uint8_t> row(kWidth * 4);
  glReadPixels(0, kHeight / 2 - 40, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  int red = 0;
  for (int x = 0; x < kWidth; ++x)
    if (Reddish({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]})) ++red;
  EXPECT_GE(red, 3);
  EXPECT_LE(red, 12);
  EXPECT_TRUE(render_test::Near(ReadBack(kWidth / 2 + 60, kHeight / 2 + 20), {51, 102, 153}, 2));
}

// The faces of a list's mirrors are found in one walk over the level's faces, not one walk per
// mirror: 64 portal faces among 128, each its own mirror, all seen.
TEST_F(BspRender, MirrorFacesAreFoundInOneWalkOverTheFaces) {
  BspDescription d = Walls();
  for (int k = 0; k < 128; ++k) AddWall(d, -30, 30, 54, 74, k % 2, -1, 1, 40.0f + float(k));
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  for (uint32_t s = 1; s < 128; s += 2) level->faces[s]->mirror = new _mirror;  // the faces delete them
  _render_list list;
  level->ComputeVisibility(list, nullptr, 0, {-20, 0, 64});
  ASSERT_EQ(list.mirrors.count, 64u);
  const uint64_t before = bsp_work.mirror_face_tests;
  level->BuildPageIndexBuffers(list);
  ASSERT_EQ(level->mirror_faces.count, 64u);
  for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(level->mirror_faces[k]->mirror, list.mirrors[k]) << k;
  EXPECT_LE(bsp_work.mirror_face_tests - before, uint64_t(level->faces.count));
}

// Each mirror has a render list of its own: a level going away walks the live lists once for
// all its mirrors, not once per mirror.
TEST_F(BspRender, ALevelsMirrorsLeaveTheListsInOneWalk) {
  BspDescription d = Walls();
  for (int k = 0; k < 64; ++k) AddWall(d, -30, 30, 54, 74, 0, -1, 1, 40.0f + float(k));
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  for (uint32_t s = 0; s < 64; ++s) level->faces[s]->mirror = new _mirror;  // the faces delete them
  _render_list list;
  level->ComputeVisibility(list, nullptr, 0, {-20, 0, 64});
  ASSERT_EQ(list.mirrors.count, 64u);
  const uint64_t walks = render_list_walks;
  room_graph.ReleaseBSP();
  EXPECT_LT(render_list_walks - walks, 200u);
  EXPECT_EQ(list.mirrors.count, 0u);
}

// A portal face showing a mirror view is drawn with the mirror's picture, from the list being
// drawn, also when a later pass of another list (a mirror's own view) saw no mirror face.
TEST_F(BspRender, MirrorFacesShowTheirPictureFromTheDrawnList) {
  BspDescription d = Walls();
  AddWall(d, -30, 30, 54, 74, 0, -1);
  AddWall(d, -30, 30, 80, 100, 1, -1);
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  auto* mirror = new _mirror;  // the face deletes it
  mirror->parameters[0] = 1.0f;
  level->faces[0]->mirror = mirror;
  Frame({-20, 0, 64}, 0);
  ASSERT_EQ(main_render_list.mirrors.count, 1u);
  const GLuint picture = SolidTexture(0, 0, 255);
  mirror->texture = picture;  // in place of the mirror target the frame drew into
  EXPECT_EQ(main_render_list.opaque_faces.count, 1u);
  main_render_list.opaque_faces.Clear();

  _render_list other;
  const _plane nothing = {0, 0, 1, 1000};  // everything lies above z = -1000: outside
  room_graph.ComputeVisibility(other, &nothing, 1, {-20, 0, 64});
  EXPECT_EQ(level->mirror_faces.count, 0u);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const _bsp_draw_counts counts = room_graph.RenderBSP(main_render_list, main_camera, false, true);
  EXPECT_EQ(counts.draw_calls, 1u);
  const Rgb centre = ReadBack(kWidth / 2, kHeight / 2);
  EXPECT_TRUE(centre.b > 200 && centre.r < 40 && centre.g < 40) << centre.r << " " << centre.g << " " << centre.b;
  glDeleteTextures(1, &picture);

  // A mirror's own view draws the level faces of its list.
  main_render_list.opaque_faces.Append(level->faces[1]);
  tamber_test::Engine().Render();
  const uint32_t without = frame_statistics.draw_calls;
  mirror->render_list->opaque_faces.Append(level->faces[1]);
  tamber_test::Engine().Render();
  EXPECT_EQ(frame_statistics.draw_calls - without, 1u);
}

// A 1 x 1 TGA of one RGBA texel under the generated level's textures.
void WriteTexel(const std::string& name, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const std::string folder = tamber_test::DataRoot() + "bsp_render/gen/textures/t/";
  std::filesystem::create_directories(folder);
  const char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8};
  std::ofstream file(folder + name, std::ios::binary);
  file.write(header, sizeof header);
  const char texel[4] = {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(a)};
  file.write(texel, sizeof texel);
}

// The level's shader scripts (one file).
void WriteScripts(const std::string& text) {
  std::filesystem::create_directories(tamber_test::DataRoot() + "bsp_render/gen/scripts");
  std::ofstream(tamber_test::DataRoot() + "bsp_render/gen/scripts/t.shader") << text;
}

// A frame computes no more mirror views than it has targets to draw them into, however many
// portal faces the level shows, and faces on one plane share one view: the work of a frame
// follows what it draws, not the square of the faces a file holds.
TEST_F(BspRender, MirrorViewsOfAFrameStayWithinItsTargets) {
  WriteScripts(tamber_test::kMirrorShaderScript);
  const struct {
    uint32_t faces;
    bool one_plane;
    uint32_t mirrors;
  } cases[] = {{300, true, 1}, {300, false, 300}};
  for (const auto& c : cases) {
    ASSERT_NE(Load(tamber_test::MirrorLevel(c.faces, c.one_plane, false)), nullptr);
    const uint64_t views = MirrorFrame({0, 0, 40});
    EXPECT_EQ(main_render_list.mirrors.count, c.mirrors) << c.one_plane;
    EXPECT_EQ(main_render_list.mirror_faces.count, c.faces) << c.one_plane;
    EXPECT_EQ(views, std::min(c.mirrors, kMirrorTargetCount)) << c.one_plane;
    // Every face seen is drawn, in one call per view and one for all faces without a view.
    const _bsp_draw_counts drawn = room_graph.RenderBSP(main_render_list, main_camera, false, true);
    EXPECT_EQ(room_graph.bsp_level->mirror_faces.count, c.faces) << c.one_plane;
    EXPECT_EQ(drawn.triangles, 2 * c.faces) << c.one_plane;
    EXPECT_LE(drawn.draw_calls, kMirrorTargetCount + 1) << c.one_plane;
    tamber_test::ReleaseLevelAndItsMaterials();
  }
}

// One portal face, or many on one plane, still shows the wall behind the eye.
TEST_F(BspRender, MirrorFacesShowTheViewBehindTheEye) {
  WriteScripts(tamber_test::kMirrorShaderScript);
  for (const uint32_t faces : {1u, 300u}) {
    ASSERT_NE(Load(tamber_test::MirrorLevel(faces, true, true)), nullptr);
    EXPECT_EQ(MirrorFrame({0, 0, 40}), 1u) << faces;
    const Rgb centre = ReadBack(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Reddish(centre)) << faces << ": " << centre.r << " " << centre.g << " " << centre.b;
    tamber_test::ReleaseLevelAndItsMaterials();
  }
}

// Faces show their script's stages: an added decal lying on its wall covers it wholly (no
// stripes of the wall through it), a picture kept only where its alpha is at least 128 drops
// what is see-through, a filtering stage multiplies what lies behind, and faces the compiler
// marked as never drawn are left out.
TEST_F(BspRender, ScriptStagesBlendOffsetAndTestTheirFaces) {
  WriteTexel("blue.tga", 0, 0, 255, 255);
  WriteTexel("clear.tga", 255, 255, 255, 0);
  WriteScripts("textures/t/decal\n{\n  polygonOffset\n  {\n    map textures/t/blue.tga\n    blendFunc GL_ONE GL_ONE\n  }\n}\n"
               "textures/t/cutout\n{\n  {\n    map textures/t/clear.tga\n    alphaFunc GE128\n  }\n}\n"
               "textures/t/filter\n{\n  {\n    map textures/t/blue.tga\n    blendFunc filter\n  }\n}\n");
  BspDescription d = Walls();
  // Load paints shaders 0 and 1 red and green: the wall, and a face that must not show.
  d.shaders = {tamber_test::ShaderRecord("textures/base/wall", kBspShaderContentSolid),
               tamber_test::ShaderRecord("textures/t/hidden", 0), tamber_test::ShaderRecord("textures/t/decal", 0),
               tamber_test::ShaderRecord("textures/t/cutout", 0), tamber_test::ShaderRecord("textures/t/filter", 0)};
  d.shaders[1].surface_flags = kBspShaderSurfaceNodraw;
  AddWall(d, -60, 60, 20, 120, 0, -1, 1, 60.0f);  // the red wall behind, 80 from the eye
  AddWall(d, -40, 40, 84, 104, 2, -1, 1, 60.0f);  // the decal on it
  AddWall(d, 12, 28, 54, 74, 3, -1);              // panels 60 from the eye, left to right
  AddWall(d, -8, 8, 54, 74, 1, -1);
  AddWall(d, -28, -12, 54, 74, 4, -1);
  ListSurfacesInLeafZero(d);
  ASSERT_NE(Load(d), nullptr);
  Frame({-20, 0, 64}, 0);
  const auto say = [](const Rgb& c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); };
  // The decal's band (screen rows 320..400, columns 160..480): red and blue added, everywhere.
  for (int y = 324; y <= 396; y += 8)
    for (int x = 164; x <= 476; x += 8) {
      const Rgb c = ReadBack(x, y);
      ASSERT_TRUE(c.r > 150 && c.b > 150 && c.g < 60) << x << ", " << y << ": " << say(c);
    }
  EXPECT_TRUE(Reddish(ReadBack(320, 440))) << say(ReadBack(320, 440));  // the wall above the decal
  const Rgb cutout = ReadBack(213, 240), hidden = ReadBack(320, 240), filtered = ReadBack(427, 240);
  EXPECT_TRUE(Reddish(cutout)) << say(cutout);
  EXPECT_TRUE(Reddish(hidden)) << say(hidden);
  EXPECT_TRUE(filtered.r < 30 && filtered.g < 30 && filtered.b < 30) << say(filtered);
}

// A lightmap stage that filters a picture laid down joins it as one lit pass; one that follows a
// stage adding over that picture filters the sum, as the game draws it: (blue + red) x light,
// not blue + red x light. Pictures that name no rgbGen take the game's identity light, so both
// show at half the light of a lightmap under "rgbGen identity".
TEST_F(BspRender, ALightmapFilterAfterAnAddedStageLightsTheSum) {
  WriteTexel("blue.tga", 0, 0, 100, 255);
  WriteTexel("red.tga", 100, 0, 0, 255);
  WriteScripts("textures/t/joined\n{\n  {\n    map textures/t/blue.tga\n  }\n  {\n    map $lightmap\n"
               "    blendFunc filter\n  }\n}\n"
               "textures/t/summed\n{\n  {\n    map textures/t/blue.tga\n  }\n  {\n    map textures/t/red.tga\n"
               "    blendFunc add\n  }\n  {\n    map $lightmap\n    blendFunc filter\n  }\n}\n");
  BspDescription d = Walls();
  d.lightmaps.assign(1, std::vector<uint8_t>(49152, 32));
  d.shaders = {tamber_test::ShaderRecord("textures/base/wall", kBspShaderContentSolid),
               tamber_test::ShaderRecord("textures/base/unused", 0), tamber_test::ShaderRecord("textures/t/joined", 0),
               tamber_test::ShaderRecord("textures/t/summed", 0)};
  AddWall(d, 5, 30, 54, 74, 2, 0);     // left of the centre
  AddWall(d, -30, -5, 54, 74, 3, 0);   // right of it
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->looks[2].pass_count, 1u);
  // The added picture is drawn with the blue one; the lightmap filters both in a pass of its own.
  EXPECT_EQ(level->looks[3].pass_count, 2u);
  // The start-up exposure without the tone curve.
  global_parameters.f[28] = 0.25f;
  global_parameters.f[29] = 1.0f;
  Frame({-20, 0, 64}, 0);
  const int lit = static_cast<int>(std::lround(100 * 2 * 32 / 255.0));  // 25
  const Rgb joined = ReadBack(kWidth / 2 - 120, kHeight / 2), summed = ReadBack(kWidth / 2 + 120, kHeight / 2);
  EXPECT_TRUE(render_test::Near(joined, {0, 0, lit}, 3));
  EXPECT_TRUE(render_test::Near(summed, {lit, 0, lit}, 3));
}

// Each stage shows at the game's light, the look's light reaching the picture through the pass
// programs, the page's vertex colours and the blending: a face's picture under "rgbGen
// identity" shows twice its texels (the game doubles its picture), one that names no rgbGen
// them as they are (the identity light), a lightmap filtering them 4 b / 255 (b the lightmap
// byte; "rgbGen identity" on its stage) or 2 b / 255 (none), a detail picture d multiplies by
// 2 d, vertex colours c light by 2 c / 255 ("rgbGen vertex", the identity light of the doubled
// colours) and one less twice them by 1 - 2 c / 255 ("oneMinusVertex", likewise halved). A
// lightmap filtering all below it as a fifth pass lights the picture as a second one does. The
// start-up exposure without the tone curve.
TEST_F(BspRender, StagesShowAtTheGamesLight) {
  WriteTexel("grey.tga", 50, 50, 50, 255);
  WriteTexel("detail.tga", 192, 192, 192, 255);
  WriteTexel("clear.tga", 255, 255, 255, 0);
  const std::string clear = "  {\n    map textures/t/clear.tga\n    blendFunc blend\n  }\n";
  WriteScripts("textures/t/identity\n{\n  {\n    map textures/t/grey.tga\n    rgbGen identity\n  }\n}\n"
               "textures/t/plain\n{\n  {\n    map textures/t/grey.tga\n  }\n}\n"
               "textures/t/light\n{\n  {\n    map $lightmap\n    rgbGen identity\n  }\n  {\n"
               "    map textures/t/grey.tga\n    blendFunc filter\n  }\n}\n"
               "textures/t/halflight\n{\n  {\n    map $lightmap\n  }\n  {\n    map textures/t/grey.tga\n"
               "    blendFunc filter\n  }\n}\n"
               "textures/t/detail\n{\n  {\n    map textures/t/grey.tga\n    rgbGen identity\n  }\n  {\n"
               "    map $lightmap\n    blendFunc filter\n  }\n  {\n    map textures/t/detail.tga\n"
               "    blendFunc GL_DST_COLOR GL_SRC_COLOR\n    detail\n  }\n}\n"
               "textures/t/vertex\n{\n  {\n    map textures/t/grey.tga\n    rgbGen vertex\n  }\n}\n"
               "textures/t/oneminus\n{\n  {\n    map textures/t/grey.tga\n    rgbGen oneMinusVertex\n  }\n}\n"
               "textures/t/fifth\n{\n  {\n    map textures/t/grey.tga\n    rgbGen identity\n  }\n" + clear + clear +
               clear + "  {\n    map $lightmap\n    blendFunc filter\n  }\n}\n");
  struct Case {
    const char* shader;
    uint8_t lightmap_byte;  // 0: the face has no lightmap
    uint8_t vertex_byte;
    double expected;
  } cases[] = {
      {"textures/t/identity", 0, 255, 2 * 50},
      {"textures/t/plain", 0, 255, 50},
      {"textures/t/light", 32, 255, 50 * 4 * 32 / 255.0},
      {"textures/t/halflight", 32, 255, 50 * 2 * 32 / 255.0},
      {"textures/t/detail", 32, 255, 50 * 4 * 32 / 255.0 * 2 * 192 / 255.0},
      {"textures/t/vertex", 0, 64, 50 * 2 * 64 / 255.0},
      {"textures/t/oneminus", 0, 64, 50 * (1 - 2 * 64 / 255.0)},
      {"textures/t/fifth", 32, 255, 50 * 4 * 32 / 255.0},
  };
  for (const Case& c : cases) {
    ASSERT_NE(LoadWall(c.shader, c.lightmap_byte, c.vertex_byte), nullptr) << c.shader;
    const Rgb centre = WallAtStartUp(1.0f);
    const int expected = static_cast<int>(std::lround(c.expected));
    EXPECT_TRUE(render_test::Near(centre, {expected, expected, expected}, 2))
        << c.shader << ": " << centre.r << " " << centre.g << " " << centre.b << " for " << expected;
    tamber_test::ReleaseLevelAndItsMaterials();
  }
}

// A picture added over an opaque one, or a detail picture multiplying it, combines with it
// before the tone curve, as the game combines them: at the start-up exposure and white point,
// grey 120 plus grey 120 shows as a single grey 240 does, and grey 200 under a detail picture of
// 64 (twice 64 / 255) as a single grey 100 does; each tone-mapped alone they would not.
TEST_F(BspRender, AddedAndDetailPicturesCombineBeforeTheToneCurve) {
  WriteTexel("g120.tga", 120, 120, 120, 255);
  WriteTexel("g240.tga", 240, 240, 240, 255);
  WriteTexel("g200.tga", 200, 200, 200, 255);
  WriteTexel("g100.tga", 100, 100, 100, 255);
  WriteTexel("g64.tga", 64, 64, 64, 255);
  WriteScripts("textures/t/sum\n{\n  {\n    map textures/t/g120.tga\n  }\n  {\n    map textures/t/g120.tga\n"
               "    blendFunc add\n  }\n}\n"
               "textures/t/single240\n{\n  {\n    map textures/t/g240.tga\n  }\n}\n"
               "textures/t/detailed\n{\n  {\n    map textures/t/g200.tga\n  }\n  {\n    map textures/t/g64.tga\n"
               "    blendFunc GL_DST_COLOR GL_SRC_COLOR\n    detail\n  }\n}\n"
               "textures/t/single100\n{\n  {\n    map textures/t/g100.tga\n  }\n}\n"
               "textures/t/single120\n{\n  {\n    map textures/t/g120.tga\n  }\n}\n");
  auto shown = [&](const char* shader) {
    EXPECT_NE(LoadWall(shader), nullptr) << shader;
    const Rgb centre = WallAtStartUp(12.0f);
    tamber_test::ReleaseLevelAndItsMaterials();
    return centre;
  };
  const Rgb sum = shown("textures/t/sum"), single240 = shown("textures/t/single240");
  const Rgb detailed = shown("textures/t/detailed"), single100 = shown("textures/t/single100");
  EXPECT_TRUE(render_test::Near(sum, single240, 2)) << sum.r << " " << single240.r;
  EXPECT_TRUE(render_test::Near(detailed, single100, 2)) << detailed.r << " " << single100.r;
  // The curve bends: each grey 120 tone-mapped alone, the sum would show another colour.
  EXPECT_GT(std::abs(2 * shown("textures/t/single120").r - sum.r), 10) << sum.r;
}

// Level pictures are filtered as the game filters them, without anisotropic sampling: the
// material's picture and a second one; a picture of another file loaded for anything else keeps
// it (materials loading the same file share its texture). Materials outlive the level, and a
// model takes a material of the name it asks for: the level's material picture gets its
// filtering back when the level goes, and loses it again when the level comes back.
TEST_F(BspRender, LevelPicturesHaveNoAnisotropicFiltering) {
  WriteTexel("g200.tga", 200, 200, 200, 255);
  WriteTexel("g64.tga", 64, 64, 64, 255);
  WriteTexel("other.tga", 64, 64, 64, 255);
  // A later stage names the colour layer's own picture: the two share one texture.
  WriteScripts("textures/t/detailed\n{\n  {\n    map textures/t/g200.tga\n  }\n  {\n    map textures/t/g64.tga\n"
               "    blendFunc GL_DST_COLOR GL_SRC_COLOR\n  }\n  {\n    map textures/t/g200.tga\n    blendFunc add\n"
               "  }\n}\n");
  _bsp_level* level = LoadWall("textures/t/detailed");
  ASSERT_NE(level, nullptr);
  auto anisotropy = [](GLuint texture) {
    GLfloat v = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  };
  EXPECT_EQ(anisotropy(level->materials[2]->layers[0]->texture), 1.0f);
  ASSERT_NE(level->looks[2].states[0][0].second_texture, 0u);
  EXPECT_EQ(anisotropy(level->looks[2].states[0][0].second_texture), 1.0f);
  _gmaterial2 other("bsp_render_other_picture");
  other.layers[0]->LoadImage("data://bsp_render/gen/textures/t/other.tga", "", 0);
  ASSERT_FALSE(other.layers[0]->HasDefaultTexture());
  EXPECT_EQ(anisotropy(other.layers[0]->texture), 4.0f);
  const _class* named = FindClassByName("textures/t/detailed");
  ASSERT_EQ(named, level->materials[2]);
  _gmaterial2* model = static_cast<_gmaterial2*>(level->materials[2]);
  // A model naming the material keeps it when the level goes.
  _mesh_descriptor user("bsp_render_picture_user", model);
  room_graph.ReleaseBSP();
  ASSERT_EQ(FindClassByName("textures/t/detailed"), model);
  EXPECT_EQ(anisotropy(model->layers[0]->texture), 4.0f);
  level = LoadWall("textures/t/detailed");
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->materials[2], model);
  EXPECT_EQ(anisotropy(model->layers[0]->texture), 1.0f);
  user.ReplaceMaterial(nullptr);
}

// "alphaGen lightingSpecular": the pass's alpha is the highlight of the game's fixed light
// (-960, 1980, 96) in file units, reflected at each vertex towards the eye, to the fourth
// power; here it blends white over the red wall behind, strongly on the side the light's
// reflection points to and not at all on the other.
TEST_F(BspRender, SpecularAlphaIsTheHighlightOfTheGamesLight) {
  WriteTexel("white.tga", 255, 255, 255, 255);
  WriteScripts("textures/t/shiny\n{\n  {\n    map textures/t/white.tga\n    blendFunc blend\n"
               "    alphaGen lightingSpecular\n  }\n}\n");
  BspDescription d = Walls();
  d.shaders = {tamber_test::ShaderRecord("textures/base/wall", kBspShaderContentSolid),
               tamber_test::ShaderRecord("textures/base/unused", 0), tamber_test::ShaderRecord("textures/t/shiny", 0)};
  AddWall(d, -60, 60, 20, 120, 0, -1, 1, 60.0f);
  AddWall(d, -30, 30, 54, 74, 2, -1);
  for (size_t v = d.vertices.size() - 5; v < d.vertices.size(); ++v) d.vertices[v].normal = {-1, 0, 0};
  ListSurfacesInLeafZero(d);
  ASSERT_NE(Load(d), nullptr);
  const _vec3 eye = {-20, 0, 64};
  Frame(eye, 0);
  // The highlight at a point of the wall (the faces' vertices lie in its corners; the value is
  // interpolated between them, so the check takes a point on the edge between two corners).
  const auto highlight = [&](float y, float z) {
    const double p[3] = {40, y, z}, light[3] = {-960, 1980, 96}, n[3] = {-1, 0, 0};
    double l[3], v[3], ll = 0, vl = 0;
    for (int k = 0; k < 3; ++k) {
      l[k] = light[k] - p[k];
      ll += l[k] * l[k];
    }
    const double e[3] = {eye.x, eye.y, eye.z};
    for (int k = 0; k < 3; ++k) {
      v[k] = e[k] - p[k];
      vl += v[k] * v[k];
    }
    double nl = 0;
    for (int k = 0; k < 3; ++k) nl += n[k] * l[k] / std::sqrt(ll);
    double r = 0;
    for (int k = 0; k < 3; ++k) r += (2 * nl * n[k] - l[k] / std::sqrt(ll)) * v[k] / std::sqrt(vl);
    r = std::max(r, 0.0);
    return r * r * r * r;
  };
  const double left = 0.5 * (highlight(30, 54) + highlight(30, 74)), right = 0.5 * (highlight(-30, 54) + highlight(-30, 74));
  ASSERT_GT(left, 0.3);
  ASSERT_LT(right, 0.01);
  const auto say = [](const Rgb& c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); };
  // Screen columns of y = 30 and -30 at distance 60 (focal 320 pixels), 2 pixels inside.
  const Rgb at_left = ReadBack(2 + 320 - 160, 240), at_right = ReadBack(320 + 160 - 2, 240);
  EXPECT_NEAR(at_left.g, 255 * left, 14) << say(at_left);
  EXPECT_GT(at_left.r, 200) << say(at_left);
  EXPECT_TRUE(Reddish(at_right) && at_right.g < 10) << say(at_right);
}

// An active actor in the level links into the clusters around it, and Simulate brings the
// level's brush shapes of those clusters into the physics world.
TEST_F(BspRender, AnActiveActorWakesTheShapesOfItsClusters) {
  BspDescription d = Walls();
  AddWall(d, -30, 30, 54, 74, 0, -1);
  ListSurfacesInLeafZero(d);
  _bsp_level* level = Load(d);
  ASSERT_NE(level, nullptr);
  _shape2* brush = level->collision_shapes[0];
  ASSERT_NE(brush, nullptr);
  // Nobody near for 60 frames: the brush leaves the world.
  for (int i = 0; i < 61; ++i) tamber_test::Engine().Simulate(1.0f / 60.0f);
  EXPECT_EQ(brush->active, 0);
  tamber_test::Lua("a = CreateActor('humanoid', 'bsp_walker')");
  tamber_test::Lua("SetActorPosition(a, 32, 0, 64)");
  _actor3* actor = AsActor(FindClassByName("bsp_walker"));
  ASSERT_NE(actor, nullptr);
  ASSERT_GT(actor->influence->bsp_links.count, 0u);
  actor->Activate();
  tamber_test::Engine().Simulate(1.0f / 60.0f);
  EXPECT_EQ(brush->refresh_stamp, frame_clock.frame);
  EXPECT_EQ(brush->active, 1);
  DeleteAllActors();
}

// A bucket of 70,002 indices, and one page given more than 0x200000 bytes of indices in a
// frame, from faces of at most the game's 6,000: the last triangle (of the last face, the only
// one not squeezed to nothing) covers the centre, whether the index buffers are mapped or
// written through the staging copy.
TEST_F(BspRender, LargeBucketsAndPagesDrawTheirLastTriangle) {
  // The first build decides once whether index buffers are mapped (Mesa maps them).
  bsp_index_mapping = -1;
  {
    BspDescription d = Walls();
    AddWall(d, -10, 10, 54, 74, 0, -1);
    ListSurfacesInLeafZero(d);
    ASSERT_NE(Load(d), nullptr);
    LogCapture log;
    Frame({-20, 0, 64}, 0);
    Frame({-20, 0, 64}, 0);
    EXPECT_EQ(log.Count(".info: GL_XXX_mapbuffer is available.\n"), 1u) << log.All();
    EXPECT_EQ(bsp_index_mapping, 1);
    TearDown();
  }
  for (int32_t walls : {1, 2}) {
    for (int8_t mapping : {1, 0}) {
      SCOPED_TRACE(std::to_string(walls) + " " + std::to_string(mapping));
      BspDescription d = Walls();
      // 11,667 copies: 70,002 indices in one bucket; 200,000 copies: 1,200,000 indices, 2.4 MB
      // in one page.
      for (int32_t left = walls == 1 ? 11667 : 200000; left > 0; left -= 1000)
        AddWall(d, -10, 10, 54, 74, 0, -1, std::min(left, 1000), 40.0f, left <= 1000);
      ListSurfacesInLeafZero(d);
      ASSERT_NE(Load(d), nullptr);
      bsp_index_mapping = mapping;
      const auto [opaque, translucent] = Frame({-20, 0, 64}, 0);
      EXPECT_EQ(opaque, 1u);
      EXPECT_TRUE(Reddish(ReadBack(kWidth / 2, kHeight / 2)));
      TearDown();
    }
  }
  bsp_index_mapping = 1;
}

TEST_F(BspRender, OpenArenaHouseFromEverySpawn) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  {
    LogCapture quiet;
    room_graph.LoadBSP("data://oa/maps/oa_shouse.bsp", 1.0f / 32.0f);
  }
  ASSERT_NE(room_graph.bsp_level, nullptr);

  std::vector<std::pair<_vec3, float>> spawns;
  {
    std::ifstream file(oa + "maps/oa_shouse.bsp", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const _bsp_lump lump = tamber_test::GetLump(bytes, 0);
    const std::string text = bytes.substr(static_cast<size_t>(lump.offset), static_cast<size_t>(lump.length));
    _bsp_entity_list entities;
    float grid[3] = {64, 64, 128};
    ParseBSPEntities(entities, text.c_str(), grid);
    for (_bsp_entity* e = entities.First(); e; e = entities.Next(e)) {
      const std::string type = e->ValueForKey("classname");
      if (type != "info_player_deathmatch" && type != "info_player_start") continue;
      _vec3 p = {0, 0, 0};
      float angle = 0;
      std::sscanf(e->ValueForKey("origin"), "%f %f %f", &p.x, &p.y, &p.z);
      std::sscanf(e->ValueForKey("angle"), "%f", &angle);
      spawns.push_back({{p.x / 32.0f, p.y / 32.0f, p.z / 32.0f}, angle});
    }
    FreeBSPEntities(entities);
  }
  ASSERT_EQ(spawns.size(), 20u);
  const _bsp_level& level = *room_graph.bsp_level;
  for (const auto& [eye, angle] : spawns) {
    SCOPED_TRACE(std::to_string(eye.x) + " " + std::to_string(eye.y));
    const auto [opaque, translucent] = Frame(eye, angle);
    EXPECT_FALSE(render_test::Near(ReadBack(kWidth / 2, kHeight / 2), {51, 102, 153}, 2));
    std::set<std::tuple<int, int, int>> pairs[2];
    for (int pass = 0; pass < 2; ++pass)
      for (const _bsp_face* f : pass == 0 ? main_render_list.opaque_faces : main_render_list.translucent_faces)
        pairs[pass].insert({f->shader, f->lightmap, f->page});
    EXPECT_GT(pairs[0].size(), 0u);
    // One draw per pass of each shader and lightmap pair of a page.
    uint32_t draws[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [shader, lightmap, page] : pairs[pass]) draws[pass] += level.looks[shader].pass_count;
    EXPECT_EQ(opaque, draws[0]);
    EXPECT_EQ(translucent, draws[1]);
  }
  EXPECT_GT(level.page_count, 0u);
}

}  // namespace
