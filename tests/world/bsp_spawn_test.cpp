// The geometry of a level's submodels: welded faces per material around their centre, patches,
// skipped sky and unbuilt surfaces, solid brushes as hulls, and names of an earlier load.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/class_registry.h"
#include "core/stream.h"
#include "import/shader_script.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/bsp_budget.h"
#include "world/bsp_file.h"
#include "world/bsp_load.h"
#include "world/bsp_spawn.h"

namespace {

using tamber_test::BspDescription;
using tamber_test::BspSurface;
using tamber_test::BspVertex;

// A 3 x 3 grid of points in the plane z, spanning x and y from 0 to 4.
void AddGrid(BspDescription& level, int32_t shader, int32_t type, float z) {
  // The surface's first_vertex and first_index are offsets into the level's shared arrays, so they
  // are read before anything is pushed. Point i lands at x = 2 * (i % 3) and y = 2 * (i / 3): for
  // example, i = 5 gives (4, 2). The texture coordinates step by 0.5 and so span 0 to 1.
  BspSurface s;
  s.shader = shader;
  s.type = type;
  s.first_vertex = static_cast<int32_t>(level.vertices.size());
  s.vertex_count = 9;
  s.patch_width = s.patch_height = 3;
  s.first_index = static_cast<int32_t>(level.indices.size());
  for (int i = 0; i < 9; ++i) {
    BspVertex v;
    v.position = {2.0f * (i % 3), 2.0f * (i / 3), z};
    v.texture = {0.5f * (i % 3), 0.5f * (i / 3)};
    level.vertices.push_back(v);
  }
  // Patches get no indices. Other types name only the corners: 0, 2, 8 is (0,0), (4,0), (4,4) and
  // 0, 8, 6 is (0,0), (4,4), (0,4). The five middle points go unreferenced, and the test expects 4
  // vertices from such a face, not 9.
  if (type != BSP_SURFACE_PATCH) {
    // The four corners as two triangles.
    for (int32_t i : {0, 2, 8, 0, 8, 6}) level.indices.push_back(i);
    s.index_count = 6;
  }
  level.surfaces.push_back(s);
}

// The brush record is {first side, side count, shader}. Each side takes the index of the plane
// appended with it, so sides and planes stay one to one and in order.
void AddBrush(BspDescription& level, const std::vector<_bsp_plane_record>& planes, int32_t shader) {
  level.brushes.push_back({static_cast<int32_t>(level.brush_sides.size()), static_cast<int32_t>(planes.size()), shader});
  for (const _bsp_plane_record& p : planes) {
    level.brush_sides.push_back({static_cast<int32_t>(level.planes.size()), shader});
    level.planes.push_back(p);
  }
}

class BspSubmodelGeometry : public ::testing::Test {
protected:
  // Engine() runs before the materials are made. sky_ is the only _bsp_shader handed to the build,
  // and it sits at shader index 2.
  void SetUp() override {
    tamber_test::Engine();
    for (int i = 0; i < 2; ++i) materials_[i] = new _gmaterial2(("bsp_spawn_test_material_" + std::to_string(i)).c_str());
    sky_.sky = 1;
  }
  // Deletes every face and brush class in slots 0 to 3 of both models, so no test sees descriptors
  // from an earlier one. The materials go last because the descriptors point at them.
  void TearDown() override {
    for (int m = 1; m <= 2; ++m)
      for (const char* kind : {"face", "brush"})
        for (int32_t i = 0; i < 4; ++i) {
          _class* c = FindIndexedClass(("BSP_model_" + std::to_string(m) + "_" + kind).c_str(), i);
          if (!IsInvalid(c)) delete c;
        }
    for (_gmaterial2* m : materials_) delete m;
  }
  // Model 1: a floor (shader 0), a patch (0), a ceiling (1), a sky surface and a flare; a solid
  // box brush, a brush of a non-solid shader and a solid one whose two sides enclose nothing.
  // Model 2: a sky surface only.
  static BspDescription Level() {
    // Surfaces are appended after those of SmallLevel, and shader 2 is the sky record pushed here.
    BspDescription level = tamber_test::SmallLevel();
    level.shaders.push_back(tamber_test::ShaderRecord("textures/skies/blue", 0));
    const int32_t first = static_cast<int32_t>(level.surfaces.size());
    AddGrid(level, 0, BSP_SURFACE_PLANAR, 0.0f);
    AddGrid(level, 0, BSP_SURFACE_PATCH, 2.0f);
    AddGrid(level, 1, BSP_SURFACE_TRIANGLES, 4.0f);
    AddGrid(level, 2, BSP_SURFACE_PLANAR, 6.0f);
    AddGrid(level, 0, 4, 8.0f);
    const int32_t first_brush = static_cast<int32_t>(level.brushes.size());
    AddBrush(level, {{{1, 0, 0}, 4}, {{-1, 0, 0}, 0}, {{0, 1, 0}, 4}, {{0, -1, 0}, 0}, {{0, 0, 1}, 4}, {{0, 0, -1}, 0}}, 1);
    AddBrush(level, {{{1, 0, 0}, 4}, {{-1, 0, 0}, 0}, {{0, 1, 0}, 4}, {{0, -1, 0}, 0}, {{0, 0, 1}, 4}, {{0, 0, -1}, 0}}, 2);
    AddBrush(level, {{{1, 0, 0}, 4}, {{-1, 0, 0}, 0}}, 1);
    // The model record is {min, max, first surface, surface count, first brush, brush count}. It
    // covers the five grids and the three brushes just added.
    level.models.push_back({{0, 0, 0}, {4, 4, 8}, first, 5, first_brush, 3});
    // This grid is appended after model 1's record, so it sits at first + 5, outside model 1's
    // five surfaces.
    AddGrid(level, 2, BSP_SURFACE_PLANAR, 6.0f);
    level.models.push_back({{-8, -8, -8}, {8, 8, 8}, first + 5, 1, 0, 0});
    return level;
  }
  // Writes the description to a file and reads it back, so the build goes through the file reader.
  // An ASSERT failure here returns from Build only. Shader index 2 reuses material 0. Both budgets
  // are made fresh on each call.
  void Build(const BspDescription& description, uint32_t model, float scale, _aabb& bounds) {
    const std::string path = tamber_test::DataRoot() + "bsp_spawn_test.bsp";
    std::ofstream(path, std::ios::binary) << tamber_test::WriteIBSP(description);
    _stream stream(("file://" + path).c_str(), IO_READ);
    _ibsp_reader reader(&stream);
    ASSERT_TRUE(reader.ReadHeaderAndLumps());
    const _bsp_shader* shaders[3] = {nullptr, nullptr, &sky_};
    _gmaterial2* const materials[3] = {materials_[0], materials_[1], materials_[0]};
    _bsp_hull_budget budget;
    _bsp_surface_budget surfaces(reader);
    BuildBSPSubmodelGeometry(model, reader, shaders, materials, scale, bounds, budget, surfaces, "bsp_spawn_test.bsp");
  }
  // Yields nullptr whenever the class in that slot is not a mesh descriptor, and the tests read
  // that as an empty slot.
  static _mesh_descriptor* Descriptor(const char* base, int32_t i) {
    _class* c = FindIndexedClass(base, i);
    return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
  }
  _gmaterial2* materials_[2];
  _bsp_shader sky_;
};

TEST_F(BspSubmodelGeometry, FacesPerMaterialAroundTheirCentreAndBrushHulls) {
  tamber_test::LogCapture log;
  _aabb bounds;
  // Scale 0.5 maps z 0 to 4 onto 0 to 2. The sky grid at z 6 and the flare at z 8 must stay out of
  // the bounds, or max_z would be 3 or 4.
  Build(Level(), 1, 0.5f, bounds);
  // Floor, patch and ceiling span 0..4 in x, y and z, halved by the scale.
  EXPECT_FLOAT_EQ(bounds.min_z, 0.0f);
  EXPECT_FLOAT_EQ(bounds.max_x, 2.0f);
  EXPECT_FLOAT_EQ(bounds.max_z, 2.0f);

  // One face descriptor per material, in order: material 0 holds the floor and the patch, material
  // 1 the ceiling. Slot 2 stays empty because the sky and the flare add nothing.
  _mesh_descriptor* first = Descriptor("BSP_model_1_face", 0);
  _mesh_descriptor* second = Descriptor("BSP_model_1_face", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Descriptor("BSP_model_1_face", 2), nullptr);
  EXPECT_EQ(first->material, materials_[0]);
  EXPECT_EQ(second->material, materials_[1]);
  // The floor's 4 corners and the patch's 3 x 3 points (two steps each way); the ceiling's 4.
  EXPECT_EQ(first->vertices.count, 4u + 9u);
  // A 3 x 3 patch has 2 x 2 cells, which makes 8 triangles and 24 indices.
  EXPECT_EQ(first->indices[0].count, 6u + 24u);
  EXPECT_EQ(second->vertices.count, 4u);
  EXPECT_EQ(second->indices[0].count, 6u);
  EXPECT_NE(first->vertex_buffer, 0u);
  // The faces are recentred on the model's middle, (1, 1, 1) after scaling, so every coordinate
  // lies within 1. The ceiling, at z 4 x 0.5 = 2, therefore ends up at z 1.
  for (const _mesh_descriptor* d : {first, second})
    for (const _mesh_vertex& v : d->vertices)
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(v.position[k]), 1.0f);
  EXPECT_FLOAT_EQ(second->vertices[0].position[2], 1.0f);

  // Only the solid box brush becomes a hull, taking material 1 from shader 1. Its corners, 0 to 4
  // scaled to 0 to 2 and recentred, fall at plus or minus 1, with w set to 1.
  _mesh_descriptor* hull = Descriptor("BSP_model_1_brush", 0);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->material, materials_[1]);
  ASSERT_EQ(hull->hull_points.count, 8u);
  for (const _vec4& p : hull->hull_points) {
    EXPECT_FLOAT_EQ(std::fabs(p.x), 1.0f);
    EXPECT_FLOAT_EQ(std::fabs(p.z), 1.0f);
    EXPECT_FLOAT_EQ(p.w, 1.0f);
  }
  EXPECT_EQ(Descriptor("BSP_model_1_brush", 1), nullptr);
  // The two-sided brush is reported as #1, so the brush of the non-solid shader took no slot.
  EXPECT_EQ(log.Count("!!!error: no points of convex (BSP_model_1_brush#1) in BSP.\n"), 1u) << log.All();
}

// One material past 65,536 vertices in a submodel goes on in a further face descriptor: 80
// triangle surfaces of 30 x 30 points (72,000 in all, each within the game's 1,000 vertices)
// keep every triangle.
TEST_F(BspSubmodelGeometry, AMaterialPastTheLimitGoesOnInAFurtherFaceDescriptor) {
  // Each surface has 30 x 30 = 900 points, and 80 surfaces make 72,000, which is past 65,536, so
  // the faces must split into two descriptors.
  constexpr int kSide = 30;
  constexpr int kSurfaces = 80;
  BspDescription level = tamber_test::SmallLevel();
  const int32_t first = static_cast<int32_t>(level.surfaces.size());
  for (int surface = 0; surface < kSurfaces; ++surface) {
    BspSurface s;
    s.shader = 0;
    s.type = BSP_SURFACE_TRIANGLES;
    s.first_vertex = static_cast<int32_t>(level.vertices.size());
    s.vertex_count = kSide * kSide;
    s.first_index = static_cast<int32_t>(level.indices.size());
    for (int i = 0; i < kSide * kSide; ++i) {
      BspVertex v;
      v.position = {float(i % kSide), float(i / kSide), 10.0f * surface};
      v.texture = {float(i % kSide) / kSide, float(i / kSide) / kSide};
      level.vertices.push_back(v);
    }
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // a, b, d and a, d, c cut each unit cell along its diagonal into two triangles of area
        // 0.5.
        const int32_t a = y * kSide + x, b = a + 1, c = a + kSide, d = c + 1;
        for (int32_t i : {a, b, d, a, d, c}) level.indices.push_back(i);
      }
    s.index_count = static_cast<int32_t>(level.indices.size()) - s.first_index;
    level.surfaces.push_back(s);
  }
  // The surfaces sit 10 apart in z, so the last one is at 10 x 79 = 790.
  level.models.push_back({{0, 0, 0}, {kSide, kSide, 10 * (kSurfaces - 1)}, first, kSurfaces, 0, 0});
  tamber_test::LogCapture log;
  _aabb bounds;
  Build(level, 1, 1.0f, bounds);
  EXPECT_FALSE(log.Contains("!!!")) << log.All();
  uint32_t triangles = 0, vertices = 0;
  double area = 0.0;
  int32_t pieces = 0;
  // The declaration in the condition ends the loop at the first slot without a descriptor.
  for (; _mesh_descriptor* d = Descriptor("BSP_model_1_face", pieces); ++pieces) {
    EXPECT_EQ(d->material, materials_[0]);
    EXPECT_LE(d->vertices.count, 65536u);
    EXPECT_NE(d->vertex_buffer, 0u);
    // The totals should be 80 x 2 x 29 x 29 = 134,560 triangles. Vertices may be duplicated across
    // the split, hence EXPECT_GE.
    triangles += d->indices[0].count / 3;
    vertices += d->vertices.count;
    for (uint32_t t = 0; t + 2 < d->indices[0].count; t += 3) {
      const float* p[3];
      for (int k = 0; k < 3; ++k) p[k] = d->vertices[d->indices[0][t + k]].position;
      const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1];
      // Each surface is flat in z, so x and y alone give the area. Dropped or degenerate triangles
      // would fall short of 80 x 841 = 67,280.
      area += 0.5 * std::fabs(ux * vy - uy * vx);
    }
  }
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(triangles, kSurfaces * 2u * (kSide - 1) * (kSide - 1));
  EXPECT_GE(vertices, kSurfaces * 1u * kSide * kSide);
  EXPECT_NEAR(area, kSurfaces * (kSide - 1) * (kSide - 1), 1e-6);
}

TEST_F(BspSubmodelGeometry, SkyOnlyModelTakesItsFileBox) {
  _aabb bounds;
  // Model 2 has only a sky surface, so its bounds are the file box -8 to 8 times 2.
  Build(Level(), 2, 2.0f, bounds);
  EXPECT_FLOAT_EQ(bounds.min_x, -16.0f);
  EXPECT_FLOAT_EQ(bounds.max_z, 16.0f);
  EXPECT_EQ(Descriptor("BSP_model_2_face", 0), nullptr);
}

TEST_F(BspSubmodelGeometry, UnusedDescriptorsOfAnEarlierLoadAreMadeAnewUsedOnesStay) {
  _aabb bounds;
  Build(Level(), 1, 1.0f, bounds);
  _mesh_descriptor* used = Descriptor("BSP_model_1_face", 1);
  ASSERT_NE(used, nullptr);
  // The raised reference count keeps slot 1 from being remade by the next build. It is lowered
  // again at the end so that TearDown can delete the descriptor.
  ++used->reference_count;
  tamber_test::LogCapture log;
  Build(Level(), 1, 0.5f, bounds);
  EXPECT_EQ(Descriptor("BSP_model_1_face", 1), used);
  // At scale 1 the ceiling, at z 4 with centre z 2, lies at 2. A rebuilt copy would show 1.
  EXPECT_FLOAT_EQ(used->vertices[0].position[2], 2.0f);  // still the first load's
  // Slot 0 was unused, so it was remade at scale 0.5, and its corner x is plus or minus 1.
  EXPECT_FLOAT_EQ(std::fabs(Descriptor("BSP_model_1_face", 0)->vertices[0].position[0]), 1.0f);
  EXPECT_EQ(log.Count("BSP_model_1_face#1 is taken and in use"), 1u) << log.All();
  --used->reference_count;
}

}  // namespace
