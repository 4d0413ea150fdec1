// Voxel meshes through their own operations: neighbours and hidden faces, picking, the
// selection, growing, deleting and moving voxels between materials, chunk limits, files,
// Finalise, clones and save lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/mesh_node.h"
#include "support/harness.h"
#include "voxel_support.h"

namespace {

using tamber_test::LogCapture;
using voxel_test::DataFile;
using voxel_test::FaceHidden;
using voxel_test::ShownFaces;
using voxel_test::VoxelRoot;

std::vector<_voxel_key> Keys(const _voxel_mesh& mesh) {
  std::vector<_voxel_key> keys;
  for (const auto& [key, voxel] : *mesh.voxels) keys.push_back(key);
  return keys;
}

// An empty voxel map (the default floor taken away) of voxel size 1.
void Empty(_voxel_mesh& mesh) {
  mesh.FirstUse();
  for (const _voxel_key& k : Keys(mesh)) mesh.DeleteVoxel(k.x, k.y, k.z);
  mesh.voxel_size[0] = mesh.voxel_size[1] = mesh.voxel_size[2] = 1.0f;
}

void Select(_voxel_mesh& mesh, int x, int y, int z, int kind) {
  const _voxel* v = mesh.FindVoxel(x, y, z);
  ASSERT_NE(v, nullptr);
  mesh.selection->insert({int16_t(x), int16_t(y), int16_t(z), kind, v->chunk, v->number});
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// FirstUse builds the voxel map on demand, so the map pointer is null until it runs. The default
// floor is a 9 by 9 grid of voxels at cells -4 to 4 in x and y, giving 81 voxels. Its shown faces
// count 81 tops, 81 bottoms and 9 sides on each of the 4 edges, so 81 + 81 + 36 = 198.
TEST(VoxelMesh, FirstUseLaysTheNineByNineFloorWithSharedFacesHidden) {
  VoxelRoot r("vx_floor");
  ASSERT_NE(r.mesh, nullptr);
  // The mesh name is the root name and the node name joined by '#'.
  EXPECT_STREQ(r.mesh->name.text, "vx_floor#v");
  EXPECT_EQ(r.mesh->type, CT_VOXEL_MESH_NODE);
  EXPECT_EQ(r.mesh->voxels, nullptr);
  EXPECT_STREQ(r.mesh->material_names[7].text, "wall5");
  EXPECT_EQ(r.mesh->texture_scales[7], 2.0f);
  EXPECT_TRUE(r.mesh->material_names[10].Empty());

  r.mesh->FirstUse();
  ASSERT_NE(r.mesh->voxels, nullptr);
  EXPECT_EQ(r.mesh->voxels->size(), 81u);
  EXPECT_EQ(r.mesh->voxel_size[0], 0.1f);
  const _mesh_descriptor* d = r.mesh->ChunkDescriptor(0);
  ASSERT_NE(d, nullptr);
  // The descriptor name swaps the '#' of the node name for '_', then adds "_md#" and the chunk
  // number.
  EXPECT_STREQ(d->name.text, "data://meshes/vx_floor_v_md#0");
  EXPECT_STREQ(r.mesh->chunks[0]->name.text, "vx_floor#v_0");
  EXPECT_EQ(r.mesh->chunks[0]->parent, r.mesh);
  // Every voxel keeps 24 vertices (4 per face) and 36 indices (6 per face), whether or not its
  // faces are shown.
  EXPECT_EQ(d->vertices.count, 81u * 24u);
  EXPECT_EQ(d->indices[0].count, 81u * 36u);
  EXPECT_EQ(ShownFaces(d), 198u);
  ASSERT_NE(r.mesh->ChunkDescriptor(kVoxelHighlightChunk), nullptr);
  // Voxel (-4, -4, 0) is the first: its +X and +Y faces touch neighbours.
  EXPECT_TRUE(FaceHidden(*r.mesh, -4, -4, 0, 0));
  EXPECT_TRUE(FaceHidden(*r.mesh, -4, -4, 0, 2));
  EXPECT_FALSE(FaceHidden(*r.mesh, -4, -4, 0, 1));
  EXPECT_FALSE(FaceHidden(*r.mesh, -4, -4, 0, 4));
  // The top face of voxel (1, 2, 0): corners at z 0.05, texture coordinates from x and y.
  const _voxel* v = r.mesh->FindVoxel(1, 2, 0);
  ASSERT_NE(v, nullptr);
  // A voxel's vertices start at number * 24, and face kind k starts 4 * k later, so + 16 is the
  // first corner of the +Z face. With size 0.1 the voxel (1, 2, 0) is centred at (0.1, 0.2, 0), so
  // the corner at (0.05, 0.15, 0.05) is its min-x, min-y corner at half a voxel up.
  const _mesh_vertex& corner = d->vertices[v->number * 24 + 4 * 4];
  EXPECT_FLOAT_EQ(corner.position[0], 0.05f);
  EXPECT_FLOAT_EQ(corner.position[1], 0.15f);
  EXPECT_FLOAT_EQ(corner.position[2], 0.05f);
  // The first texture coordinate of the top face repeats the corner's x and y position.
  EXPECT_FLOAT_EQ(corner.uv0[0], 0.05f);
  EXPECT_FLOAT_EQ(corner.uv0[1], 0.15f);
  EXPECT_EQ(corner.uv1[1], 1.0f);
  EXPECT_EQ(corner.normal[2], 1.0f);
  EXPECT_EQ(corner.tangent[0], 1.0f);
}

TEST(VoxelMesh, NeighboursHideTouchingFacesAndShowThemAgainWhenDeleted) {
  VoxelRoot r("vx_pair");
  Empty(*r.mesh);
  ASSERT_TRUE(r.mesh->AddVoxel(0, 0, 0));
  ASSERT_TRUE(r.mesh->AddVoxel(1, 0, 0));
  // Adding to an occupied cell returns false and leaves the map unchanged.
  EXPECT_FALSE(r.mesh->AddVoxel(1, 0, 0));  // occupied
  EXPECT_TRUE(FaceHidden(*r.mesh, 0, 0, 0, 0));
  EXPECT_TRUE(FaceHidden(*r.mesh, 1, 0, 0, 1));
  // neighbours[k] counts the occupied cell across face k, so it goes from 0 to 1 when the +X
  // neighbour arrives.
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 0)->neighbours[0], 1);
  EXPECT_EQ(r.mesh->FindVoxel(1, 0, 0)->neighbours[1], 1);
  uint16_t shown[6];
  // A shown face's six indices form two triangles over its four corners. For face kind 2 the
  // corners start at number * 24 + 8.
  ASSERT_TRUE(voxel_test::FaceIndices(*r.mesh, 0, 0, 0, 2, shown));
  const uint16_t v = uint16_t(r.mesh->FindVoxel(0, 0, 0)->number * 24 + 8);
  const uint16_t quad[6] = {v, uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)};
  EXPECT_EQ(std::memcmp(shown, quad, sizeof quad), 0);

  // The vertex count is taken before the delete so the assertion below can show that deleting
  // frees no vertices.
  const uint32_t vertices = r.mesh->ChunkDescriptor(0)->vertices.count;
  ASSERT_TRUE(r.mesh->DeleteVoxel(1, 0, 0));
  EXPECT_FALSE(r.mesh->DeleteVoxel(1, 0, 0));  // empty cell
  EXPECT_FALSE(FaceHidden(*r.mesh, 0, 0, 0, 0));
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 0)->neighbours[0], 0);
  // Append-only: the deleted voxel's vertices stay, all its faces hidden.
  EXPECT_EQ(r.mesh->ChunkDescriptor(0)->vertices.count, vertices);
  // Only the lone voxel at (0, 0, 0) remains, and with no neighbours all 6 of its faces show.
  EXPECT_EQ(ShownFaces(r.mesh->ChunkDescriptor(0)), 6u);
}

TEST(VoxelMesh, PickReportsTheNearestVoxelAndTheFaceItIsEnteredThrough) {
  VoxelRoot r("vx_pick");
  Empty(*r.mesh);
  // With size 2 in x, cell n spans x from 2n - 1 to 2n + 1. The row therefore covers x -1 to 5,
  // and the middle box covers x 1 to 3.
  r.mesh->voxel_size[0] = 2.0f;  // boxes of 2 x 1 x 1
  for (int x = 0; x < 3; ++x) r.mesh->AddVoxel(x, 0, 0);
  r.mesh->AddVoxel(0, 0, 3);
  struct Case {
    _vec3 a, b;
    bool hit;
    int x, z, kind;
  };
  const Case cases[] = {
      {{10, 0, 0}, {-10, 0, 0}, true, 2, 0, 0},     // from +X: the max-x side of the last box
      {{-10, 0, 0}, {10, 0, 0}, true, 0, 0, 1},     // from -X
      {{2, 10, 0}, {2, -10, 0}, true, 1, 0, 2},     // from +Y into the middle box (x 1..3)
      {{0, -10, 0}, {0, 10, 0}, true, 0, 0, 3},     // from -Y
      {{0, 0, 10}, {0, 0, -10}, true, 0, 3, 4},     // from above: the top voxel first
      {{4, 0, -10}, {4, 0, 10}, true, 2, 0, 5},     // from below
      {{0, 0, 0}, {0, 0, 10}, true, 0, 0, 1},       // starting inside
      {{0, 5, 0}, {10, 5, 0}, false, 0, 0, 0},      // beside the row
      {{10, 0, 0}, {6, 0, 0}, false, 0, 0, 0},      // the segment ends short of the boxes
      {{NAN, 0, 0}, {0, 0, 0}, false, 0, 0, 0},     // no ray at all
      {{0, 0, 10}, {0, 0, -INFINITY}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.x) + " " + std::to_string(c.a.y) + " " + std::to_string(c.a.z));
    // The face is zeroed so that fields a miss leaves untouched never carry values from an earlier
    // case.
    _voxel_face face = {};
    // a and b are the ends of a segment. A segment that stops before the boxes, a NaN start or an
    // infinite end all report no hit.
    ASSERT_EQ(r.mesh->PickVoxel(c.a, c.b, face), c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(face.x, c.x);
    EXPECT_EQ(face.z, c.z);
    EXPECT_EQ(face.kind, c.kind);
    // The face also carries the voxel's number, so selection and highlight can find its vertices
    // without a map lookup.
    EXPECT_EQ(face.number, r.mesh->FindVoxel(c.x, 0, c.z)->number);
  }
}

TEST(VoxelMesh, SelectionStepsByModeAndHighlightsTheSelectedFaces) {
  VoxelRoot r("vx_select");
  Empty(*r.mesh);
  r.mesh->AddVoxel(0, 0, 0);
  // The voxels sit three cells apart, so no face of one is hidden by the other.
  r.mesh->AddVoxel(3, 0, 0);
  const _vec3 above0 = {0, 0, 10}, below0 = {0, 0, -10}, above3 = {3, 0, 10}, below3 = {3, 0, -10};
  const _vec3 miss_a = {0, 50, 10}, miss_b = {0, 50, -10};
  // Mode 1 on an unselected face changes nothing.
  r.mesh->SelectStep(above0, below0, 1);
  EXPECT_TRUE(r.mesh->selection->empty());
  r.mesh->SelectStep(above0, below0, 2);
  r.mesh->SelectStep(above3, below3, 2);
  EXPECT_EQ(r.mesh->selection->size(), 2u);
  const _mesh_descriptor* h = r.mesh->ChunkDescriptor(kVoxelHighlightChunk);
  // Each highlighted face adds 4 vertices and 6 indices: 2 faces give 8 and 12.
  ASSERT_EQ(h->vertices.count, 8u);
  EXPECT_EQ(h->indices[0].count, 12u);
  // With size 1 the top face of (0, 0, 0) lies at z 0.5, and the highlight sits 0.01 above it.
  EXPECT_FLOAT_EQ(h->vertices[0].position[2], 0.51f);  // lifted 0.01 along the normal
  // A miss keeps the selection with mode 2 and empties it with mode 0.
  r.mesh->SelectStep(miss_a, miss_b, 2);
  EXPECT_EQ(r.mesh->selection->size(), 2u);
  r.mesh->SelectStep(above3, below3, 1);
  EXPECT_EQ(r.mesh->selection->size(), 1u);
  r.mesh->SelectStep(miss_a, miss_b, 0);
  EXPECT_TRUE(r.mesh->selection->empty());
  // h still points at the same highlight descriptor after the rebuild, which is rewritten in
  // place.
  EXPECT_EQ(h->vertices.count, 0u);
  // Mode 0 replaces.
  r.mesh->SelectStep(above0, below0, 2);
  r.mesh->SelectStep(above3, below3, 0);
  ASSERT_EQ(r.mesh->selection->size(), 1u);
  EXPECT_EQ(r.mesh->selection->begin()->x, 3);
}

TEST(VoxelMesh, AddVoxelsGrowsOutOfTheSelectedFacesAndKeepsThemSelected) {
  VoxelRoot r("vx_grow");
  Empty(*r.mesh);
  r.mesh->current_material = 5;
  r.mesh->AddVoxel(0, 0, 0);
  r.mesh->current_material = 0;
  Select(*r.mesh, 0, 0, 0, 4);
  // Each selected face grows a voxel into the cell it faces. Here +Z of (0, 0, 0) gives (0, 0, 1).
  r.mesh->AddVoxelsAtSelection();
  const _voxel* grown = r.mesh->FindVoxel(0, 0, 1);
  ASSERT_NE(grown, nullptr);
  // The new voxel takes the chunk of the voxel whose face was selected, not current_material.
  // current_material stays 0.
  EXPECT_EQ(grown->chunk, 5);  // the face's material
  EXPECT_EQ(r.mesh->current_material, 0u);
  ASSERT_EQ(r.mesh->selection->size(), 1u);
  // The selection moves to the same face kind on the new voxel, so repeated calls keep growing the
  // column.
  EXPECT_EQ(r.mesh->selection->begin()->z, 1);
  EXPECT_EQ(r.mesh->selection->begin()->kind, 4);
  EXPECT_TRUE(FaceHidden(*r.mesh, 0, 0, 0, 4));
  r.mesh->AddVoxelsAtSelection();
  EXPECT_NE(r.mesh->FindVoxel(0, 0, 2), nullptr);
  EXPECT_EQ(r.mesh->voxels->size(), 3u);
  // A face toward an occupied cell keeps pointing at the voxel there.
  r.mesh->selection->clear();
  Select(*r.mesh, 0, 0, 0, 4);
  r.mesh->AddVoxelsAtSelection();
  // The cell above is occupied, so nothing is added, but the selection still moves onto the voxel
  // already there.
  EXPECT_EQ(r.mesh->voxels->size(), 3u);
  ASSERT_EQ(r.mesh->selection->size(), 1u);
  EXPECT_EQ(r.mesh->selection->begin()->z, 1);

  // Deleting (0, 0, 1) exposes the top of (0, 0, 0) and the bottom of (0, 0, 2) again.
  r.mesh->DeleteSelectedVoxels();
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 1), nullptr);
  EXPECT_TRUE(r.mesh->selection->empty());
  EXPECT_FALSE(FaceHidden(*r.mesh, 0, 0, 0, 4));
  EXPECT_FALSE(FaceHidden(*r.mesh, 0, 0, 2, 5));
}

TEST(VoxelMesh, AssignedMaterialMovesVoxelsAndDropsFacesAlreadyOfIt) {
  VoxelRoot r("vx_assign");
  Empty(*r.mesh);
  r.mesh->AddVoxel(0, 0, 0);
  r.mesh->AddVoxel(1, 0, 0);
  Select(*r.mesh, 0, 0, 0, 4);
  // Two faces of (0, 0, 0) are selected, so that voxel is moved to the new chunk only once while
  // both entries are updated.
  Select(*r.mesh, 0, 0, 0, 1);  // two faces of one voxel
  Select(*r.mesh, 1, 0, 0, 4);
  r.mesh->AssignMaterialToSelection(3);
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 0)->chunk, 3);
  EXPECT_EQ(r.mesh->FindVoxel(1, 0, 0)->chunk, 3);
  EXPECT_EQ(r.mesh->selection->size(), 3u);
  for (const _voxel_face& f : *r.mesh->selection) {
    EXPECT_EQ(f.chunk, 3);
    // After the move each entry carries the new chunk and the voxel's new number in that chunk.
    EXPECT_EQ(f.number, r.mesh->FindVoxel(f.x, f.y, f.z)->number);
  }
  // The neighbours across chunks still hide their touching faces.
  EXPECT_TRUE(FaceHidden(*r.mesh, 0, 0, 0, 0));
  EXPECT_TRUE(FaceHidden(*r.mesh, 1, 0, 0, 1));
  // Moved voxels leave their old slots in chunk 0 with every face hidden, so chunk 0 shows
  // nothing.
  EXPECT_EQ(ShownFaces(r.mesh->ChunkDescriptor(0)), 0u);
  // Two voxels show 12 faces, less the two touching ones, which leaves 10.
  EXPECT_EQ(ShownFaces(r.mesh->ChunkDescriptor(3)), 10u);

  const int32_t number = r.mesh->FindVoxel(0, 0, 0)->number;
  // Every selected face is already of material 3, so all are dropped and no voxel is moved again.
  r.mesh->AssignMaterialToSelection(3);
  EXPECT_TRUE(r.mesh->selection->empty());
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 0)->number, number);  // untouched
}

TEST(VoxelMesh, AFullChunkIsCompactedAndOnlyLiveVoxelsThatDoNotFitAreRefused) {
  VoxelRoot r("vx_full");
  Empty(*r.mesh);
  // 65536 / 24 rounds down to 2730 voxels, because 2730 * 24 = 65520 still fits 16-bit indices.
  constexpr int kFit = 65536 / 24;  // 2730
  // The floor's 81 deleted voxels still fill the chunk; they go when it is compacted.
  for (int i = 0; i < kFit - 81; ++i) ASSERT_TRUE(r.mesh->AddVoxel(i % 100, i / 100, 5)) << i;
  // i = 2099 gives cell (99, 20, 5). The selection on it is used to check that compaction
  // renumbers selected faces.
  Select(*r.mesh, 99, 20, 5, 4);
  const _mesh_descriptor* d = r.mesh->ChunkDescriptor(0);
  ASSERT_EQ(d->vertices.count, uint32_t(kFit) * 24u);
  LogCapture log;
  // The chunk is full, but it holds deleted slots, so it is compacted instead of refusing the
  // voxel, and no line is logged.
  ASSERT_TRUE(r.mesh->AddVoxel(-1, -1, 5));
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  // After compaction there are 2649 live voxels plus the new one, that is 2650 * 24 vertices.
  EXPECT_EQ(d->vertices.count, uint32_t(kFit - 81 + 1) * 24u);
  // Numbers follow the map order after compaction; the selection follows its voxel.
  EXPECT_EQ(r.mesh->FindVoxel(-1, -1, 5)->number, kFit - 81);
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 5)->number, 0);
  EXPECT_EQ(r.mesh->selection->begin()->number, r.mesh->FindVoxel(99, 20, 5)->number);
  // Hidden faces survive compaction: (1, 0, 5) still hides the +X face of (0, 0, 5).
  EXPECT_TRUE(FaceHidden(*r.mesh, 0, 0, 5, 0));
  EXPECT_FALSE(FaceHidden(*r.mesh, 0, 0, 5, 4));
  // 2650 + 80 = 2730 live voxels, and the chunk is full again with no deleted slot to reclaim.
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(r.mesh->AddVoxel(-2 - i, -1, 5)) << i;
  EXPECT_EQ(d->vertices.count, uint32_t(kFit) * 24u);
  // Full of live voxels: refused with one line, the map unchanged, nothing wrapped.
  EXPECT_FALSE(r.mesh->AddVoxel(0, 0, 9));
  EXPECT_FALSE(r.mesh->AddVoxel(0, 0, 10));
  EXPECT_EQ(log.Count("!warning: voxel chunk data://meshes/vx_full_v_md#0 is full (2730 voxels of 16-bit indices), "
                      "voxel refused.\n"),
            2u);
  // Only the chunk that held deleted voxels was laid out again.
  EXPECT_EQ(r.mesh->compactions, 1u);
  EXPECT_EQ(r.mesh->FindVoxel(0, 0, 9), nullptr);
  EXPECT_EQ(d->vertices.count, uint32_t(kFit) * 24u);
  // Every index stays below the vertex count, so no index has wrapped past 65535.
  for (uint32_t i = 0; i < d->indices[0].count; ++i) ASSERT_LT(d->indices[0][i], d->vertices.count);
  // Another material has its own chunk.
  r.mesh->current_material = 1;
  // current_material 1 writes to chunk 1, which has its own 2730 slots.
  EXPECT_TRUE(r.mesh->AddVoxel(0, 0, 9));
}

TEST(VoxelMesh, TheHighlightShowsAtMostWhat16BitIndicesReach) {
  VoxelRoot r("vx_light");
  Empty(*r.mesh);
  // 2,800 voxels in two chunks, all six faces of each selected: 16,800 faces.
  for (int i = 0; i < 2800; ++i) {
    r.mesh->current_material = i < 1400 ? 0 : 1;
    // Cells two apart never touch, so every face is shown. At 1400 per material, each chunk stays
    // under 2730.
    ASSERT_TRUE(r.mesh->AddVoxel(2 * (i % 60), 2 * (i / 60), 0));
  }
  for (const auto& [key, voxel] : *r.mesh->voxels)
    for (int kind = 0; kind < 6; ++kind) r.mesh->selection->insert({key.x, key.y, key.z, kind, voxel.chunk, voxel.number});
  LogCapture log;
  r.mesh->RebuildHighlight();
  // The rebuild runs twice, yet the warning appears once.
  r.mesh->RebuildHighlight();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "!warning: 16800 faces of vx_light#v selected, the first 16384 are highlighted.\n"}));
  const _mesh_descriptor* h = r.mesh->ChunkDescriptor(kVoxelHighlightChunk);
  // 16384 faces times 4 vertices is 65536, the most that 16-bit indices can address.
  EXPECT_EQ(h->vertices.count, 65536u);
  EXPECT_EQ(h->indices[0].count, 16384u * 6u);
  // The last index is 65535, the top of the 16-bit range.
  EXPECT_EQ(h->indices[0][h->indices[0].count - 1], 65535);
}

TEST(VoxelMesh, CellsPastTheInt16RangeAreRefusedNotWrapped) {
  VoxelRoot r("vx_edge");
  Empty(*r.mesh);
  ASSERT_TRUE(r.mesh->AddVoxel(32767, 0, 0));
  // The cells sit at the int16 ends: +X past 32767 and -Z past -32768 both leave the grid.
  ASSERT_TRUE(r.mesh->AddVoxel(0, 0, -32768));
  Select(*r.mesh, 32767, 0, 0, 0);
  Select(*r.mesh, 0, 0, -32768, 5);
  LogCapture log;
  r.mesh->AddVoxelsAtSelection();
  EXPECT_EQ(r.mesh->voxels->size(), 2u);
  // The refused cell does not wrap around to -32768.
  EXPECT_EQ(r.mesh->FindVoxel(-32768, 0, 0), nullptr);
  EXPECT_EQ(log.Count("!warning: voxel (32768, 0, 0) of vx_edge#v is outside the grid, refused.\n"), 1u) << log.All();
  EXPECT_EQ(log.Count("!warning: voxel (0, 0, -32769) of vx_edge#v is outside the grid, refused.\n"), 1u);
  // Faces whose growth was refused are dropped from the selection.
  EXPECT_TRUE(r.mesh->selection->empty());
}

TEST(VoxelMesh, NamesSplitAtTheLastHashGiveTheFileNames) {
  // The mesh is named "room#v". Paths split at the last '#', giving the root part "room" and the
  // node part "v".
  VoxelRoot r("room", "v");
  Empty(*r.mesh);
  r.mesh->current_material = 3;
  r.mesh->AddVoxel(0, 0, 0);
  _string path;
  r.mesh->VoxelFilePath(path);
  EXPECT_STREQ(path.text, "data://voxels/room_v");
  EXPECT_STREQ(r.mesh->ChunkDescriptor(3)->name.text, "data://meshes/room_v_md#3");
  EXPECT_STREQ(r.mesh->chunks[3]->name.text, "room#v_3");
  // Destroy writes the voxel file and each chunk file, including chunk 32, one past the material
  // slots 0 to 31.
  r.Destroy();
  EXPECT_TRUE(std::filesystem::is_regular_file(DataFile("voxels/room_v")));
  EXPECT_TRUE(std::filesystem::is_regular_file(DataFile("meshes/room_v_md#3")));
  EXPECT_TRUE(std::filesystem::is_regular_file(DataFile("meshes/room_v_md#32")));
}

TEST(VoxelMesh, TheVoxelFileHoldsTheLittleEndianLayout) {
  VoxelRoot r("vx_file");
  Empty(*r.mesh);
  // Index 3 of voxel_size is written to the file like the other three, as the fourth float.
  r.mesh->voxel_size[3] = 7.0f;
  r.mesh->current_material = 2;
  r.mesh->AddVoxel(-1, 2, 3);
  r.mesh->current_material = 4;
  ASSERT_TRUE(r.mesh->SaveVoxels());
  const std::string bytes = Read(DataFile("voxels/vx_file_v"));
  // The file starts with the name length as 4 little-endian bytes, then the 9 name bytes.
  std::vector<uint8_t> expected = {9, 0, 0, 0, 'v', 'x', '_', 'f', 'i', 'l', 'e', '#', 'v'};
  for (float f : {1.0f, 1.0f, 1.0f, 7.0f}) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    expected.insert(expected.end(), b, b + 4);
  }
  // Next come current_material (4), the voxel count (1), then each voxel's material as 4 bytes and
  // x, y, z as int16. Here x -1 becomes ff ff.
  for (uint8_t b : {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 2, 0, 3, 0}) expected.push_back(b);
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
}

TEST(VoxelMesh, BrokenVoxelFilesAreRefusedWithOneLineAndGiveTheFloor) {
  _voxel_file good;
  good.name = "vx_broken#v";
  good.size[0] = good.size[1] = good.size[2] = 0.5f;
  good.size[3] = 0.0f;
  good.current_material = 1;
  // Each entry is {material, x, y, z}, as the FirstUse check on (1, 0, 0) below shows.
  good.voxels = {{1, 0, 0, 0}, {2, 1, 0, 0}};
  const std::vector<uint8_t> bytes = EncodeVoxelFile(good);
  auto with_size = [&](float value) {
    _voxel_file f = good;
    f.size[1] = value;
    return EncodeVoxelFile(f);
  };
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  // The count field follows the name length (4), the name, four sizes (16) and current_material
  // (4): 4 + 11 + 16 + 4 = 35.
  const size_t count_at = 4 + good.name.size() + 16 + 4;
  // More voxels of one material than its chunk holds: the ones past it are refused together.
  _voxel_file crowded = good;
  crowded.voxels.clear();
  // There are 2730 + 70 voxels of material 0, so 70 do not fit in chunk 0.
  for (int i = 0; i < 2730 + 70; ++i) crowded.voxels.push_back({0, int16_t(i % 100), int16_t(i / 100), 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* reason;  // "" when the file is read
  };
  const Case cases[] = {
      {"more voxels than their chunk holds", EncodeVoxelFile(crowded), ""},
      {"empty", {}, "no name length"},
      {"cut in the name", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
       "the name of 11 bytes runs past the end of the file"},
      {"huge name", patched(0, 0xFFFFFFF0u), "the name of 4294967280 bytes runs past the end of the file"},
      {"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20),
       "the name of 11 bytes runs past the end of the file"},
      {"count past the end", patched(count_at, 3), "3 voxels run past the end of the file"},
      {"huge count", patched(count_at, 0xFFFFFFFFu), "4294967295 voxels run past the end of the file"},
      {"NaN size", with_size(std::nanf("")), "voxel size nan is not finite and positive"},
      {"infinite size", with_size(INFINITY), "voxel size inf is not finite and positive"},
      {"zero size", with_size(0.0f), "voxel size 0.000000 is not finite and positive"},
      {"negative size", with_size(-1.0f), "voxel size -1.000000 is not finite and positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _voxel_file parsed;
    std::string reason;
    // An empty reason means the file is expected to parse.
    const bool read = !*c.reason;
    // Each case is checked twice: directly through ParseVoxelFile and again through FirstUse,
    // which reads the file written below.
    EXPECT_EQ(ParseVoxelFile(c.data.data(), c.data.size(), parsed, reason), read);
    EXPECT_EQ(reason, c.reason);

    VoxelRoot r("vx_broken");
    Write(DataFile("voxels/vx_broken_v"), c.data);
    LogCapture log;
    // FirstUse reads the file from disk, so the log is captured around it.
    r.mesh->FirstUse();
    if (read) {
      // A refused voxel lays out no chunk again and logs no line of its own.
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!warning: voxel file data://voxels/vx_broken_v: 70 voxels "
                                                       "refused, their chunks are full (2730 voxels of 16-bit "
                                                       "indices).\n"}));
      EXPECT_EQ(r.mesh->voxels->size(), 2730u);
      EXPECT_EQ(r.mesh->compactions, 0u);
      EXPECT_EQ(r.mesh->ChunkDescriptor(0)->vertices.count, 2730u * 24u);
      continue;
    }
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!warning: voxel file data://voxels/vx_broken_v refused: " +
                                                     std::string(c.reason) + ".\n"}));
    // A refused file gives the default floor and the default size 0.1, never a partial read.
    EXPECT_EQ(r.mesh->voxels->size(), 81u);
    EXPECT_EQ(r.mesh->voxel_size[1], 0.1f);
  }

  // A good file reads back; voxels of a material that is no slot are skipped with one line.
  _voxel_file odd = good;
  odd.voxels.push_back({32, 5, 5, 5});
  // Material 32 and 0xFFFFFFFF are both outside 0 to 31, so the one skip line counts 2.
  odd.voxels.push_back({0xFFFFFFFFu, 6, 6, 6});
  odd.current_material = 40;
  VoxelRoot r("vx_broken");
  Write(DataFile("voxels/vx_broken_v"), EncodeVoxelFile(odd));
  LogCapture log;
  r.mesh->FirstUse();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!warning: voxel file data://voxels/vx_broken_v: 2 voxels of a "
                                                   "material outside 0 to 31 skipped.\n"}));
  ASSERT_EQ(r.mesh->voxels->size(), 2u);
  EXPECT_EQ(r.mesh->FindVoxel(1, 0, 0)->chunk, 2);
  EXPECT_EQ(r.mesh->voxel_size[0], 0.5f);
  // The current_material of 40 in the file is not kept, and the mesh reads back 0.
  EXPECT_EQ(r.mesh->current_material, 0u);
}

TEST(VoxelMesh, MissingFoldersAreMadeAndAFailedWriteIsAnError) {
  VoxelRoot r("vx_folder");
  // The folder is removed first, so the save must create it.
  std::filesystem::remove_all(DataFile("voxels"));
  r.mesh->FirstUse();
  ASSERT_TRUE(r.mesh->SaveVoxels());
  EXPECT_TRUE(std::filesystem::is_regular_file(DataFile("voxels/vx_folder_v")));

  // A file where the folder should be: nothing can be written.
  std::filesystem::remove_all(DataFile("voxels"));
  // A plain file named voxels blocks creating the folder.
  std::ofstream(DataFile("voxels")) << "in the way";
  LogCapture log;
  // The failed save returns false and logs an error line.
  EXPECT_FALSE(r.mesh->SaveVoxels());
  EXPECT_TRUE(log.Contains("!!!error: data://voxels/vx_folder_v cannot be saved.\n")) << log.All();
  // The folder is restored so later tests can write into it.
  std::filesystem::remove(DataFile("voxels"));
  std::filesystem::create_directory(DataFile("voxels"));
}

TEST(VoxelMesh, NamesLeavingTheDataRootWriteAndReadNothing) {
  auto* root = new _root_node2(CT_NODE, "vx_out");
  LogCapture log;
  // A node name holding ".." makes the voxel file path climb out of the data folder.
  _voxel_mesh* mesh = AddVoxelMeshNode(root, "../../escape");
  ASSERT_NE(mesh, nullptr);
  mesh->FirstUse();
  // The file is refused, so FirstUse falls back to the 81-voxel floor.
  EXPECT_EQ(mesh->voxels->size(), 81u);
  // Saving under such a name returns false.
  EXPECT_FALSE(mesh->SaveVoxels());
  delete root;
  // The refusal is logged once across both FirstUse and the save.
  EXPECT_EQ(log.Count("!warning: voxel file data://voxels/vx_out_../../escape refused: leaves its data root.\n"), 1u)
      << log.All();
  EXPECT_FALSE(std::filesystem::exists(DataFile("../escape")));
  // The chunk descriptors registered under this name are dropped so they do not linger for other
  // tests.
  voxel_test::ForgetChunkDescriptors("vx_out", "../../escape");
}

TEST(VoxelMesh, FinaliseWeldsAwayHiddenFacesAndTheNextEditReadsTheFile) {
  VoxelRoot r("vx_final");
  r.mesh->FirstUse();
  r.mesh->Finalise();
  // Finalise frees the voxel map.
  EXPECT_EQ(r.mesh->voxels, nullptr);
  const _mesh_descriptor* d = r.mesh->ChunkDescriptor(0);
  // 1188 = 198 shown faces * 6 indices: hidden faces are dropped.
  EXPECT_EQ(d->indices[0].count, 1188u);  // 198 faces
  // Corners shared by neighbouring faces are merged, so fewer than 81 * 24 vertices remain.
  EXPECT_LT(d->vertices.count, 81u * 24u);
  // The chunk file holds the welded mesh.
  {
    _stream in("data://meshes/vx_final_v_md#0", IO_READ);
    ASSERT_TRUE(in.is_open);
    _mesh_descriptor* saved = ReadRawMeshFrom(in, "test");
    ASSERT_EQ(saved, nullptr);  // its name is the registered chunk's
  }
  // The next FirstUse reloads the voxels and rebuilds the unwelded layout in the same descriptor
  // d.
  r.mesh->FirstUse();
  EXPECT_EQ(r.mesh->voxels->size(), 81u);
  EXPECT_EQ(d->indices[0].count, 81u * 36u);
}

TEST(VoxelMesh, ChunksComeBackDrawnFromTheirFilesAndTheFirstEditRestoresTheVoxels) {
  VoxelRoot r("vx_again");
  Empty(*r.mesh);
  r.mesh->current_material = 2;
  for (int x = 0; x < 3; ++x) r.mesh->AddVoxel(x, 0, 0);
  r.mesh->current_material = 6;
  r.mesh->AddVoxel(0, 1, 0);
  const std::vector<_voxel_key> before = Keys(*r.mesh);
  const uint32_t indices = r.mesh->ChunkDescriptor(2)->indices[0].count;

  // Recreate rebuilds the node from saved files. The chunks are drawn from their chunk files while
  // the voxel map stays null.
  r.Recreate();
  ASSERT_NE(r.mesh, nullptr);
  EXPECT_EQ(r.mesh->voxels, nullptr);
  ASSERT_NE(r.mesh->ChunkDescriptor(2), nullptr);
  EXPECT_EQ(r.mesh->ChunkDescriptor(2)->indices[0].count, indices);
  // The chunk already has a vertex buffer before any edit.
  EXPECT_NE(r.mesh->ChunkDescriptor(2)->vertex_buffer, 0u);
  ASSERT_NE(r.mesh->ChunkDescriptor(6), nullptr);
  EXPECT_EQ(r.mesh->chunks[2]->parent, r.mesh);
  r.mesh->FirstUse();
  // The voxel file restores the same keys in the same map order, and the size 1 set by Empty.
  EXPECT_EQ(Keys(*r.mesh), before);
  EXPECT_EQ(r.mesh->FindVoxel(0, 1, 0)->chunk, 6);
  EXPECT_EQ(r.mesh->voxel_size[0], 1.0f);
}

TEST(VoxelMesh, CloneCopiesSizeMaterialsAndVoxelsUnderTheNewName) {
  VoxelRoot r("vx_clone_a");
  Empty(*r.mesh);
  r.mesh->voxel_size[2] = 0.25f;
  r.mesh->material_names[12].Assign("marble");
  r.mesh->texture_scales[12] = 3.0f;
  r.mesh->current_material = 12;
  r.mesh->AddVoxel(4, 4, 4);
  r.mesh->current_material = 1;
  r.mesh->AddVoxel(5, 4, 4);
  const _vec3 p = {1, 2, 3};
  // Position (1, 2, 3) is set, and m[14] of the copy below holds its z of 3.
  r.mesh->SetLocalTransform(&p, nullptr);

  VoxelRoot target("vx_clone_b", "unused");
  // The clone takes the target root's name and is placed under that root.
  auto* copy = static_cast<_voxel_mesh*>(r.mesh->Clone(target.root, target.root));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name.text, "vx_clone_b#v");
  EXPECT_EQ(copy->root, target.root);
  EXPECT_EQ(copy->local.m[14], 3.0f);
  EXPECT_EQ(copy->voxel_size[2], 0.25f);
  EXPECT_STREQ(copy->material_names[12].text, "marble");
  EXPECT_EQ(Keys(*copy), Keys(*r.mesh));
  EXPECT_EQ(copy->FindVoxel(4, 4, 4)->chunk, 12);
  // current_material is copied, as well as the voxels and material slots.
  EXPECT_EQ(copy->current_material, 1u);
  EXPECT_STREQ(copy->ChunkDescriptor(12)->name.text, "data://meshes/vx_clone_b_v_md#12");
  // Only the copy's own chunks hang under it.
  int children = 0;
  for (const _node2* c = copy->children.First(); c; c = copy->children.Next(c)) {
    EXPECT_TRUE(copy->OwnsChild(c));
    ++children;
  }
  // Three child nodes hang under the copy, and each is owned by it.
  EXPECT_EQ(children, 3);
  // Cloning again fails because "vx_clone_b#v" now exists.
  EXPECT_EQ(r.mesh->Clone(target.root, target.root), nullptr);  // the name is taken now
  delete copy;
  voxel_test::ForgetChunkDescriptors("vx_clone_b", "v");
  // The copy's chunk descriptors and files are removed so later runs start clean.
  voxel_test::RemoveFiles("vx_clone_b", "v");
}

TEST(VoxelMesh, SaveLinesRecreateTheVoxelMeshNotItsChunks) {
  VoxelRoot r("vx_lines");
  r.mesh->FirstUse();
  _node2* plain = r.root->AddNode("plain");
  ASSERT_NE(plain, nullptr);
  const std::string path = DataFile("vx_lines.lua");
  {
    _stream out(("file://" + path).c_str(), IO_WRITE);
    // Each child of the root writes its script lines at depth 1, so the lines are indented with
    // one tab.
    for (const _node2* c = r.root->children.First(); c; c = r.root->children.Next(c)) c->WriteSubtreeScript(&out, 1);
  }
  const std::string text = Read(path);
  // The voxel mesh writes one AddVoxelMesh line naming its parent id0.
  EXPECT_NE(text.find("\tid1 = AddVoxelMesh( \"v\", id0)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("AddMesh"), std::string::npos) << text;
  // No chunk node name appears, so FirstUse or the files rebuild the chunks and they are not
  // written as separate nodes.
  EXPECT_EQ(text.find("vx_lines#v_"), std::string::npos) << text;
  EXPECT_NE(text.find("AddNode( \"plain\", id0)"), std::string::npos) << text;
  std::filesystem::remove(path);
}

}  // namespace
