// FBX reader and NURBS import: writer-made files in binary 7.4, binary 7.5 with zlib arrays and
// ASCII give the same patches (corners on the corner control points, axes mapped, mirrored
// transforms reversing the columns, the full node transform), only root children count, broken
// documents are refused, a file imports once, assimp reads the writer's files, and every FBX
// file of assimp-testmodels parses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/fbx_import.h"
#include "import/fbx_reader.h"
#include "scene/mesh_import.h"
#include "support/fbx_writer.h"
#include "support/imported_models.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::FbxFormat;
using tamber_test::FbxModel;
using tamber_test::FbxScene;
using tamber_test::LogCapture;
using tamber_test::WriteFbx;

// Tests FBX reading and NURBS patch import on scenes built by the support writer in binary 7.4,
// zlib-compressed binary 7.5 and ASCII 7.4. Some tests parse bytes directly with
// `ReadFbxDocument`, list root surfaces with `RootNurbsSurfaces` and build records with
// `BuildPatchRecord`. Others import whole files through `ImportMeshFile` or `ImportFBX`, which
// append to the global `imported_patches` and `imported_patch_count`. Those totals carry across
// tests, so each test reads the count first and checks only what it added. `Evaluate` and `Mapped`
// compare patch corners with control points taken through the node transform and the engine axis
// swap. Byte offsets taken from the writer's output let the broken-document test damage files in
// exact places.
const FbxFormat kFormats[] = {FbxFormat::binary_7400, FbxFormat::binary_7500_zlib, FbxFormat::ascii_7400};
const char* FormatName(FbxFormat f) {
  // Used only to label the trace of each format's pass.
  return f == FbxFormat::binary_7400 ? "binary 7.4" : f == FbxFormat::binary_7500_zlib ? "binary 7.5 zlib" : "ascii 7.4";
}

// Control point u, v of a 7 x 4 grid with distinct z values, so every point is told apart.
std::vector<double> DistinctGrid(uint32_t u_count, uint32_t v_count) {
  // Points are laid out row by row in v, four doubles each: (u, v, 0.1u + 0.01v, 1). For example,
  // u 2, v 1 gives (2, 1, 0.21, 1).
  std::vector<double> points;
  for (uint32_t v = 0; v < v_count; ++v)
    for (uint32_t u = 0; u < u_count; ++u) points.insert(points.end(), {double(u), double(v), 0.1 * u + 0.01 * v, 1.0});
  return points;
}

// A parent of 0 connects the model to the scene root.
FbxModel Surface(int64_t id, const std::string& name, uint32_t u, uint32_t v, int64_t parent = 0) {
  FbxModel m;
  m.id = id;
  m.name = name;
  m.parent = parent;
  m.u_count = u;
  m.v_count = v;
  m.points = DistinctGrid(u, v);
  return m;
}

// The patch's point at (s, t) in [0, 1]^2 from its coefficient form: U C V with
// U = (s^3, s^2, s, 1) along the columns of the control grid and V likewise along its rows.
std::array<float, 3> Evaluate(const _imported_patch_record& record, size_t patch, float s, float t) {
  // Patch coefficients are read at patch * 16 + c * 4 + r, with r paired to the s powers and c to
  // the t powers. At s = t = 0 only index 15 survives; at s = t = 1 all sixteen are summed.
  const float us[4] = {s * s * s, s * s, s, 1.0f}, vs[4] = {t * t * t, t * t, t, 1.0f};
  std::array<float, 3> p = {0, 0, 0};
  for (int axis = 0; axis < 3; ++axis)
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) p[axis] += us[r] * record.vertices[patch * 16 + c * 4 + r].position[axis] * vs[c];
  return p;
}

// Control point (u, v) of the grid through the column-major transform, in engine axes.
std::array<float, 3> Mapped(const std::vector<double>& points, uint32_t u_count, uint32_t u, uint32_t v,
                            const double m[16]) {
  // The grid is stored row-major in v with four doubles per point, which matches `DistinctGrid`.
  const double* p = &points[(size_t(v) * u_count + u) * 4];
  // The matrix is column-major, so the translation sits in m[12], m[13] and m[14].
  const double x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
  const double y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
  const double z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
  // Engine axes are (-x, z, y) of the transformed FBX point.
  return {float(-x), float(z), float(y)};
}

void ExpectNear(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::string& what) {
  // The tolerance of 1e-4 absorbs the float rounding of the coefficient form.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-4) << what << " axis " << k;
}

bool Parse(const std::string& bytes, _fbx_document& document, std::string& error) {
  // Parses the bytes of the string directly, without a file.
  return ReadFbxDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), document, error);
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// `Write`, `File` and `Copy`, used below, come from the shared fixture.
class FbxImport : public tamber_test::ModelImportTest {};

TEST_F(FbxImport, ASevenByFourSurfaceGivesTwoPatchesInEveryFormat) {
  FbxScene scene;
  // A 7 x 4 grid gives (7 - 1) / 3 = 2 patches along u and (4 - 1) / 3 = 1 along v, so 32 patch
  // vertices.
  scene.models.push_back(Surface(100, "sheet", 7, 4));
  for (FbxFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    // The suffix letter gives each format its own file, since importing the same file twice adds
    // nothing.
    const std::string model = Write(std::string("sheet_") + char('a' + int(format)) + ".fbx", WriteFbx(scene, format));
    const uint32_t before = imported_patch_count;
    LogCapture log;
    ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1) << log.All();
    ASSERT_EQ(imported_patch_count, before + 1);
    const _imported_patch_record& record = imported_patches[before];
    ASSERT_EQ(record.vertices.size(), 32u);
    ASSERT_EQ(record.indices.size(), 32u);
    // Indices simply number the vertices in order.
    for (uint16_t i = 0; i < 32; ++i) EXPECT_EQ(record.indices[i], i);
    const std::vector<double>& points = scene.models[0].points;
    for (size_t patch = 0; patch < 2; ++patch) {
      // Patch p spans grid columns 3p to 3p + 3, which is why neighbouring patches share a column.
      const uint32_t u0 = 3 * uint32_t(patch);
      ExpectNear(Evaluate(record, patch, 0, 0), Mapped(points, 7, u0, 0, kIdentity), "corner 0 0");
      ExpectNear(Evaluate(record, patch, 1, 0), Mapped(points, 7, u0 + 3, 0, kIdentity), "corner 1 0");
      ExpectNear(Evaluate(record, patch, 0, 1), Mapped(points, 7, u0, 3, kIdentity), "corner 0 1");
      ExpectNear(Evaluate(record, patch, 1, 1), Mapped(points, 7, u0 + 3, 3, kIdentity), "corner 1 1");
      for (size_t k = 0; k < 16; ++k) {
        const _mesh_vertex& v = record.vertices[patch * 16 + k];
        // uv0.x is -0.5 for patch 0 and 0 for patch 1, the same for all 16 vertices of a patch.
        EXPECT_FLOAT_EQ(v.uv0[0], (float(patch) - 1.0f) / 2.0f);
        EXPECT_FLOAT_EQ(v.uv0[1], -1.0f);
        EXPECT_FLOAT_EQ(v.uv1[0], 0.0f);
        EXPECT_FLOAT_EQ(v.uv1[1], 1.0f);
      }
    }
    // The same file again adds nothing.
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
    EXPECT_EQ(imported_patch_count, before + 1);
  }
}

TEST_F(FbxImport, TheNodeTransformComesFromItsValuesAndTheTemplate) {
  // Without its own value, "Lcl Scaling" comes from the template as (2, 2, 2), and so does
  // "RotationOffset".
  FbxModel m = Surface(7, "moved", 4, 4);
  m.vectors = {{"Lcl Translation", {1, 2, 3}}, {"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {0.5, 0, 0}},
               {"PreRotation", {90, 0, 0}}, {"ScalingPivot", {1, 1, 0}}};
  m.rotation_order = 0;
  FbxScene scene;
  scene.models.push_back(m);
  scene.template_vectors = {{"Lcl Scaling", {2, 2, 2}}, {"RotationOffset", {0, 0, 1}}};
  // T Roff Rp Rpre R Rp^-1 Sp S Sp^-1 worked out by hand on column vectors.
  auto transform = [](std::array<double, 3> p) {
    // Worked example: (0, 0, 0) goes to (-1, -1, 0) after scaling about the pivot, (-1.5, -1, 0)
    // after Rp^-1, (1, -1.5, 0) after R, (1, 0, -1.5) after Rpre, (1.5, 0, -0.5) after Rp and
    // Roff, and (2.5, 2, 2.5) after T.
    for (int k = 0; k < 2; ++k) p[k] = (p[k] - 1.0) * 2.0 + 1.0;  // Sp S Sp^-1 (pivot 1, 1, 0)
    p[2] *= 2.0;
    p[0] -= 0.5;                                             // Rp^-1
    p = {-p[1], p[0], p[2]};                                 // R: 90 degrees about z
    p = {p[0], -p[2], p[1]};                                 // Rpre: 90 degrees about x
    p[0] += 0.5;                                             // Rp
    p[2] += 1.0;                                             // Roff
    return std::array<double, 3>{p[0] + 1.0, p[1] + 2.0, p[2] + 3.0};  // T
  };
  for (FbxFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    _fbx_document document;
    std::string error;
    ASSERT_TRUE(Parse(WriteFbx(scene, format), document, error)) << error;
    const auto surfaces = RootNurbsSurfaces(document);
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].model_name, "moved");
    // Checking the origin, the three unit points and one general point pins down all twelve
    // entries of the affine matrix.
    for (const auto& p : std::vector<std::array<double, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, -2, 5}}) {
      // `global` is column-major, with translation in entries 12 to 14.
      const double* g = surfaces[0].global;
      const std::array<double, 3> expected = transform(p);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(g[k] * p[0] + g[4 + k] * p[1] + g[8 + k] * p[2] + g[12 + k], expected[k], 1e-9)
            << p[0] << " " << p[1] << " " << p[2] << " axis " << k;
    }
  }
}

TEST_F(FbxImport, RotationOrdersTurnTheFirstNamedAxisFirst) {
  // 90 degrees about x and about y, applied to (0, 1, 0): XYZ (0) turns about x first and
  // ends on (1, 0, 0); ZYX (5) turns about y first and ends on (0, 0, 1).
  const std::pair<int, std::array<double, 3>> cases[] = {{0, {1, 0, 0}}, {5, {0, 0, 1}}};
  for (const auto& [order, want] : cases) {
    FbxModel m = Surface(1, "r", 4, 4);
    m.vectors = {{"Lcl Rotation", {90, 90, 0}}};
    m.rotation_order = order;
    FbxScene scene;
    scene.models.push_back(m);
    _fbx_document document;
    std::string error;
    ASSERT_TRUE(Parse(WriteFbx(scene, FbxFormat::ascii_7400), document, error)) << error;
    const auto surfaces = RootNurbsSurfaces(document);
    ASSERT_FALSE(surfaces.empty());
    const double* g = surfaces[0].global;
    // The second column is the image of (0, 1, 0). A pure rotation has no translation to add.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[4 + k], want[k], 1e-9) << "order " << order << " axis " << k;
  }
}

TEST_F(FbxImport, AMirroringScaleReversesTheColumns) {
  FbxModel m = Surface(5, "mirrored", 7, 4);
  m.vectors = {{"Lcl Scaling", {-1, 1, 1}}};
  FbxScene scene;
  scene.models.push_back(m);
  const std::string model = Write("mirrored.fbx", WriteFbx(scene, FbxFormat::binary_7400));
  const uint32_t before = imported_patch_count;
  // `ImportFBX` returns 1 for a file it read.
  ASSERT_EQ(ImportFBX(model.c_str()), 1);
  ASSERT_EQ(imported_patch_count, before + 1);
  const _imported_patch_record& record = imported_patches[before];
  // The same x mirror the model's scaling applies, so control points can be mapped the same way.
  const double mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (size_t patch = 0; patch < 2; ++patch) {
    const uint32_t u0 = 3 * uint32_t(patch);
    // The patch's first column is the grid's last of its run.
    ExpectNear(Evaluate(record, patch, 0, 0), Mapped(m.points, 7, u0 + 3, 0, mirror), "corner 0 0");
    ExpectNear(Evaluate(record, patch, 1, 1), Mapped(m.points, 7, u0, 3, mirror), "corner 1 1");
  }
}

TEST_F(FbxImport, OnlyRootChildrenWithSurfacesCount) {
  FbxScene scene;
  // A root model with no geometry. The two surfaces hang below it, one level and two levels down.
  FbxModel group;
  group.id = 1;
  group.name = "group";
  scene.models.push_back(group);
  scene.models.push_back(Surface(2, "nested", 4, 4, 1));
  scene.models.push_back(Surface(3, "deeper", 7, 7, 2));
  const std::string model = Write("nested.fbx", WriteFbx(scene, FbxFormat::binary_7500_zlib));
  const uint32_t before = imported_patch_count;
  // The file still counts as read, but no patch is added because no root child has a surface.
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  EXPECT_EQ(imported_patch_count, before);
}

// Surfaces that make no patches take no record and nothing is made from their dimensions:
// one line per file names the cause. Each row is one surface between two good ones.
TEST_F(FbxImport, SurfacesThatMakeNoPatchesAreLeftOutWithALine) {
  struct Case {
    const char* name;
    uint32_t u, v;
    size_t points;  // control points written
    const char* line;
  };
  // These are the three warning texts expected, one per cause.
  const std::string none = "NURBS surfaces without patches (fewer than 4 control points on a side) left out.";
  const std::string short_points = "NURBS surfaces with fewer control points than their dimensions left out.";
  const std::string too_many = "NURBS surfaces of more than 65536 patch vertices left out.";
  // Some rows claim huge dimensions with a single point, so the import must decide before anything
  // is sized from u x v. 193 = 3 * 64 + 1 gives 64 * 64 patches, exactly 65536 vertices, so that
  // row fails only on its short array.
  const Case cases[] = {
      {"a side of 3 points", 3, 8, 24, none.c_str()},
      {"a side of 3 points and one of a billion", 3, 999999999, 1, none.c_str()},
      {"a side of 3 points and one of ten million", 3, 10000000, 1, none.c_str()},
      {"one point", 1, 1, 1, none.c_str()},
      {"dimensions of one record with a short array", 193, 193, 4, short_points.c_str()},
      {"one point short", 7, 4, 27, short_points.c_str()},
      {"dimensions past one record with a short array", 100000, 100000, 4, too_many.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FbxScene scene;
    scene.models.push_back(Surface(1, "before", 4, 4));
    FbxModel odd = Surface(2, "odd", 1, 1);
    odd.u_count = c.u;
    odd.v_count = c.v;
    // A single row of `c.points` control points, so exactly that many are written whatever the
    // dimensions say.
    odd.points = DistinctGrid(uint32_t(c.points), 1);
    scene.models.push_back(odd);
    scene.models.push_back(Surface(3, "after", 7, 4));
    const std::string model = Write(std::string("odd_") + c.name + ".fbx", WriteFbx(scene, FbxFormat::ascii_7400));
    const uint32_t before = imported_patch_count;
    LogCapture log;
    ASSERT_EQ(ImportFBX(model.c_str()), 1);
    // Both good surfaces around the odd one are still imported.
    ASSERT_EQ(imported_patch_count, before + 2);
    EXPECT_EQ(imported_patches[before].vertices.size(), 16u);
    EXPECT_EQ(imported_patches[before + 1].vertices.size(), 32u);
    // Exactly one warning line is expected, with the count 1 and the cause.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!warning: fbx (" + model + "): 1 " + c.line + "\n"}));
  }
}

// Models may share one surface; each makes its own patches, but one file makes no more patch
// vertices than one record holds, and reads no more control values than its patches use.
TEST_F(FbxImport, ModelsSharingASurfaceMakeAtMostOneRecordOfPatchVertices) {
  FbxScene scene;
  // 193 x 49 gives 64 * 16 = 1024 patches, which is 16384 vertices per model.
  FbxModel first = Surface(1, "first", 3 * 64 + 1, 3 * 16 + 1);  // 1,024 patches: 16,384 vertices
  const size_t used = first.points.size();
  // The array is padded to eight times the values the patches use, so a reader copying the whole
  // array would show up in the point counts.
  first.points.resize(used * 8, 0.5);
  scene.models.push_back(first);
  for (int64_t id = 2; id <= 10; ++id) {
    FbxModel shared;
    shared.id = id;
    shared.name = "shared" + std::to_string(id);
    // This model gets no points of its own and uses model 1's surface.
    shared.surface_of = 1;
    scene.models.push_back(shared);
  }
  const std::string bytes = WriteFbx(scene, FbxFormat::binary_7500_zlib);
  _fbx_document document;
  std::string error;
  ASSERT_TRUE(Parse(bytes, document, error)) << error;
  uint32_t left_out = 0;
  const auto surfaces = RootNurbsSurfaces(document, &left_out);
  // 65536 / 16384 = 4 of the ten models fit in one file's budget. The other 6 are counted in
  // `left_out`.
  ASSERT_EQ(surfaces.size(), 4u);
  EXPECT_EQ(left_out, 6u);
  // Each surface keeps only the values its patches use, not the padding.
  for (const auto& surface : surfaces) EXPECT_EQ(surface.points.size(), used) << surface.model_name;

  const uint32_t before = imported_patch_count;
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(Write("shared.fbx", bytes).c_str(), ""), 1);
  ASSERT_EQ(imported_patch_count, before + 4);
  for (uint32_t r = before; r < imported_patch_count; ++r) EXPECT_EQ(imported_patches[r].vertices.size(), 16384u);
  EXPECT_EQ(log.Count("shared.fbx): 6 NURBS surfaces past 65536 patch vertices in one file ignored."), 1u) << log.All();
}

// An ASCII scene of models under the root that all share one geometry: extra children first,
// then its dimensions and a Points array of 7 x 4 control values.
std::string SharedGeometryText(int models, int extra_children, int v_count) {
  // The header line and FBXVersion 7400 make this a version 7 ASCII document.
  std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension: {\nFBXVersion: 7400\n}\nObjects: {\n";
  for (int m = 1; m <= models; ++m) text += "Model: " + std::to_string(m) + ", \"Model::m\", \"NurbsSurface\" {\n}\n";
  text += "Geometry: 1000000, \"Geometry::\", \"NurbsSurface\" {\n";
  for (int c = 0; c < extra_children; ++c) text += "Extra: " + std::to_string(c) + "\n";
  // `*112` announces 28 points of four values each, the 7 x 4 grid. A `v_count` other than 4 makes
  // the dimensions disagree with the array.
  text += "Dimensions: 7," + std::to_string(v_count) + "\nPoints: *112 {\na: ";
  for (int k = 0; k < 7 * 4; ++k) text += std::string(k ? "," : "") + std::to_string(k % 7) + "," + std::to_string(k / 7) + ",0,1";
  text += "\n}\n}\n}\nConnections: {\n";
  for (int m = 1; m <= models; ++m)
    text += "C: \"OO\"," + std::to_string(m) + ",0\nC: \"OO\",1000000," + std::to_string(m) + "\n";
  return text + "}\n";
}

// Models that share a geometry read it once: its children are looked through once, not once
// per model.
TEST(FbxPatches, ModelsSharingAGeometryReadItOnce) {
  // 2000 extra children before Dimensions and Points give the geometry 2002 children to look
  // through.
  const std::string text = SharedGeometryText(200, 2000, 4);
  _fbx_document document;
  std::string error;
  ASSERT_TRUE(Parse(text, document, error)) << error;
  const uint64_t probes = fbx_child_probes;
  const auto surfaces = RootNurbsSurfaces(document);
  ASSERT_EQ(surfaces.size(), 200u);
  EXPECT_EQ(surfaces[199].points.size(), 7u * 4u * 4u);
  // The bound allows two passes over the geometry's 2002 children plus a small fixed amount per
  // model. Reading the geometry once per model would take about 200 * 2002 probes.
  EXPECT_LE(fbx_child_probes - probes, 2u * 2002u + 10u * 200u);
}

// A surface that makes no patches copies none of its control values: models sharing one with
// fewer values than its dimensions promise copy nothing each.
TEST(FbxPatches, SurfacesThatMakeNoPatchesCopyNoControlValues) {
  // Dimensions 7 x 8 promise 56 points while only 28 are written.
  const std::string text = SharedGeometryText(20, 0, 8);
  _fbx_document document;
  std::string error;
  ASSERT_TRUE(Parse(text, document, error)) << error;
  const auto surfaces = RootNurbsSurfaces(document);
  ASSERT_EQ(surfaces.size(), 20u);
  _imported_patch_record record;
  for (const auto& surface : surfaces) {
    EXPECT_TRUE(surface.points.empty());
    EXPECT_EQ(BuildPatchRecord(surface, record), PATCHES_SHORT_POINTS);
  }
}

TEST(FbxPatches, ASurfaceOfMoreThan65536PatchVerticesIsRefused) {
  _fbx_nurbs_surface surface;
  std::memcpy(surface.global, kIdentity, sizeof kIdentity);
  surface.u_count = 3 * 64 + 1;
  // 193 = 3 * 64 + 1.
  surface.v_count = 3 * 64 + 1;  // 4,096 patches: 65,536 vertices, the most that fits
  surface.points = DistinctGrid(surface.u_count, surface.v_count);
  _imported_patch_record record;
  EXPECT_EQ(BuildPatchRecord(surface, record), PATCHES_MADE);
  EXPECT_EQ(record.vertices.size(), 65536u);
  // The last index, 65535, still fits in 16 bits.
  EXPECT_EQ(record.indices.back(), 65535u);
  // 196 columns give 65 * 64 = 4160 patches, which is 66560 vertices.
  surface.u_count = 3 * 65 + 1;
  surface.points = DistinctGrid(surface.u_count, surface.v_count);
  EXPECT_EQ(BuildPatchRecord(surface, record), PATCHES_TOO_MANY);
  // A refused build leaves the record empty.
  EXPECT_TRUE(record.vertices.empty());
  // Fewer control values than the dimensions promise.
  surface.u_count = 7;
  surface.v_count = 4;
  // 20 values are 5 points, against the 28 that 7 x 4 needs.
  surface.points.resize(20);
  EXPECT_EQ(BuildPatchRecord(surface, record), PATCHES_SHORT_POINTS);
}

struct BrokenCase {
  const char* name;
  std::string bytes;
  const char* error;
};

// Copies the four bytes of the value in host byte order.
std::string Bytes(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Takes the string by value, so the caller's bytes stay unchanged.
std::string Patched(std::string bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
  return bytes;
}

TEST(FbxReader, BrokenDocuments) {
  FbxScene scene;
  scene.models.push_back(Surface(100, "sheet", 7, 4));
  const std::string binary = WriteFbx(scene, FbxFormat::binary_7400);
  const std::string zlib = WriteFbx(scene, FbxFormat::binary_7500_zlib);
  const std::string ascii = WriteFbx(scene, FbxFormat::ascii_7400);
  // The Points array header inside the files.
  const size_t raw_points = binary.find("Points") + 6;
  const size_t zlib_points = zlib.find("Points") + 6;
  std::string bad_zlib = zlib;
  // Flips one byte four bytes into the compressed data, past the 12-byte array header.
  bad_zlib[zlib_points + 1 + 12 + 4] ^= 0x55;
  std::string deep_ascii = "; FBX 7.4.0 project file\n";
  for (int i = 0; i < 100; ++i) deep_ascii += "N: {\n";
  for (int i = 0; i < 100; ++i) deep_ascii += "}\n";
  std::string old_ascii = ascii;
  // 16 is the length of "FBXVersion: 7400".
  old_ascii.replace(old_ascii.find("FBXVersion: 7400"), 16, "FBXVersion: 6100");
  // Top-level records of one zlib array of 24 MB zero bytes each: each fits, three together are
  // more than a small file's budget.
  auto zero_arrays = [](int count) {
    const uint32_t values = 24u << 20;
    std::vector<uint8_t> zeros(values);
    uLongf packed = compressBound(values);
    std::string stored(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(stored.data()), &packed, zeros.data(), values, 1);
    stored.resize(packed);
    const std::string property = 'b' + Bytes(values) + Bytes(uint32_t(1)) + Bytes(uint32_t(stored.size())) + stored;
    std::string file = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + Bytes(uint32_t(7400));
    for (int i = 0; i < count; ++i) {
      // The end offset skips the 13 header bytes, the one name byte and the property.
      const uint32_t end = uint32_t(file.size() + 13 + 1 + property.size());
      file += Bytes(end) + Bytes(uint32_t(1)) + Bytes(uint32_t(property.size())) + '\1' + 'A' + property;
    }
    // The 13 zero bytes form the null record that ends the top level.
    return file + std::string(13, '\0');
  };
  const std::string over_budget = zero_arrays(3);
  // The budget is 64 MiB plus 16 times the file size. Three 24 MiB arrays together exceed it,
  // while one stays under.
  const std::string budget_error = "compressed arrays unpack to more than " +
                                   std::to_string((uint64_t(64) << 20) + 16 * over_budget.size()) +
                                   " bytes, the budget of a file of its size";
  // The binary header is 23 bytes and the version is the next 4, so the first record starts at 27.
  // Its end offset is at 27 and its property list length at 27 + 8.
  const BrokenCase cases[] = {
      {"empty", "", "empty file"},
      {"binary header with blanks for its zeros",
       std::string("Kaydara FBX Binary  \x20\x1a\x20", 23) + binary.substr(23), "broken binary header"},
      {"binary version 6100", Patched(binary, 23, 6100), "FBX older than version 7"},
      {"ASCII FBX 6", old_ascii, "FBX older than version 7"},
      {"ASCII without version", "Objects: {\n}\n", "no FBX version"},
      {"truncated binary", binary.substr(0, binary.size() / 2), "record end outside its parent"},
      {"record end before its start", Patched(binary, 27, 10), "record end outside its parent"},
      {"record end inside its own header", Patched(binary, 27, 27 + 5), "record end outside its parent"},
      {"property list past its record", Patched(binary, 27 + 8, 1u << 30), "property list past its record"},
      {"raw array shorter than its count", Patched(binary, raw_points + 1, 1000),
       "raw array size does not match its count"},
      {"array count beyond any file", Patched(binary, raw_points + 1, 0x7fffffff), "array too large"},
      {"unknown array encoding", Patched(binary, raw_points + 1 + 4, 7), "unknown array encoding"},
      {"zlib array with the wrong count", Patched(zlib, zlib_points + 1, 113),
       "compressed array does not unpack to its count"},
      {"zlib array with broken data", bad_zlib, "compressed array does not unpack to its count"},
      {"zlib arrays over the file's budget together", over_budget, budget_error.c_str()},
      {"ASCII nested 100 deep", deep_ascii, "nodes nested too deep"},
      {"ASCII missing closing brace", ascii.substr(0, ascii.rfind('}')), "missing closing brace"},
      {"ASCII stray closing brace", ascii + "}\n", "closing brace without its block"},
      {"ASCII array without its block", "; FBX 7.4.0 project file\nPoints: *3 1,2,3\n", "array without its block"},
      {"UTF-16 text", std::string("\xff\xfe;\0 \0F\0B\0X\0", 12), "neither binary nor text FBX"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    _fbx_document document;
    std::string error;
    EXPECT_FALSE(Parse(c.bytes, document, error));
    // Each case must also fail with its own exact message.
    EXPECT_EQ(error, c.error);
  }
  // Binary nesting beyond the limit.
  std::string deep = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + std::string("\xcc\x1c\0\0", 4);
  {
    const int depth = 80;
    std::vector<size_t> starts;
    std::string body;
    for (int i = 0; i < depth; ++i) {
      // Offsets are taken within the whole file, 27 bytes ahead of `body`.
      starts.push_back(27 + body.size());
      // Each record gets a zero end offset for now, no properties, and the one-character name 'N'.
      body += std::string(12, '\0') + '\1' + 'N';
    }
    for (int i = depth - 1; i >= 0; --i) {
      body += std::string(13, '\0');
      // Closing from the innermost record outward: each gets a null record ending its children,
      // then its real end offset written back.
      const uint32_t end = uint32_t(27 + body.size());
      std::memcpy(body.data() + starts[size_t(i)] - 27, &end, 4);
    }
    // A final null record closes the top level.
    deep += body + std::string(13, '\0');
    _fbx_document document;
    std::string error;
    EXPECT_FALSE(Parse(deep, document, error));
    EXPECT_EQ(error, "nodes nested too deep");
  }
}

TEST_F(FbxImport, AssimpReadsTheWritersFilesWithTheSameRootNodes) {
  // Needs the assimp command-line tool on the path.
  ASSERT_EQ(std::system("assimp version > /dev/null 2>&1"), 0) << "install assimp-utils (tools/deps.sh)";
  FbxScene scene;
  scene.models.push_back(Surface(100, "first", 7, 4));
  FbxModel empty;
  empty.id = 200;
  empty.name = "second";
  empty.vectors = {{"Lcl Translation", {1, 0, 0}}};
  scene.models.push_back(empty);
  // "below" is nested under the empty model "second", so it must not appear among the root
  // children.
  scene.models.push_back(Surface(300, "below", 4, 4, 200));
  for (FbxFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    const std::string file = File(std::string("assimp_") + char('a' + int(format)) + ".fbx");
    Write(fs::path(file).filename().string(), WriteFbx(scene, format));
    // stderr is merged into the output, so a failure shows the tool's own message.
    FILE* pipe = popen(("assimp info '" + file + "' -v 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    EXPECT_EQ(pclose(pipe), 0) << output;
    // "Node hierarchy:", "RootNode", then one line per node; the root's children are the
    // lines that start with a branch sign.
    const size_t tree = output.find("Node hierarchy:");
    ASSERT_NE(tree, std::string::npos) << output;
    std::istringstream lines(output.substr(tree));
    std::vector<std::string> root_children;
    for (std::string l; std::getline(lines, l);)
      for (const char* branch : {"\u251c\u2574", "\u2514\u2574"})
        if (l.rfind(branch, 0) == 0) root_children.push_back(l.substr(std::strlen(branch)));
    EXPECT_EQ(root_children, (std::vector<std::string>{"first", "second"})) << output;
    // Our reader sees the same root children, the one with a surface imported.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    _fbx_document document;
    std::string error;
    ASSERT_TRUE(Parse(bytes, document, error)) << error;
    const auto surfaces = RootNurbsSurfaces(document);
    // Both models are root children, but only "first" has a surface.
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].model_name, "first");
  }
}

// Every file of assimp-testmodels' FBX folder parses (no NURBS surface in any of them), except
// transparentTest.fbx, whose binary header has blanks where zeros belong.
TEST_F(FbxImport, AssimpTestModelsParse) {
  const std::string folder = "/usr/share/assimp/models/FBX/";
  ASSERT_TRUE(fs::exists(folder + "spider.fbx")) << "install assimp-testmodels";
  std::vector<fs::path> files;
  // Extensions are compared in lower case, so files ending in ".FBX" are included too.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (entry.is_regular_file() && extension == ".fbx") files.push_back(entry.path());
  }
  // At least 19 files are expected, so the loop cannot pass over a folder that is almost empty.
  ASSERT_GE(files.size(), 19u);
  const uint32_t before = imported_patch_count;
  for (const fs::path& source : files) {
    SCOPED_TRACE(source.string());
    // Each model is copied under its path relative to the folder before being imported.
    const std::string model = Copy(source.string(), fs::relative(source, folder).string());
    LogCapture log;
    const bool broken = source.filename() == "transparentTest.fbx";
    // A file that fails to parse returns 0, and a read file returns 1.
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), broken ? 0 : 1) << log.All();
    if (broken) {
      EXPECT_TRUE(log.Contains("not read: broken binary header")) << log.All();
    }
  }
  // None of these models has a root NURBS surface, so no patches are added.
  EXPECT_EQ(imported_patch_count, before);
}

}  // namespace
