// BSP readers: the header test, lump reading in both variants, the synthesised light array,
// visibility, and the table of broken files with the cause each is refused for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/bsp_writer.h"
#include "support/harness.h"
#include "world/bsp_file.h"

namespace {

using tamber_test::BspDescription;
using tamber_test::LogCapture;
using tamber_test::SmallLevel;

// Wraps the bytes in a memory stream and runs ReadHeaderAndLumps once, keeping its result in ok;
// stream is declared before reader, so it is constructed first and reader receives a pointer to a
// live stream.
template <class Reader>
struct Read {
  explicit Read(const std::string& bytes) : stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size())), reader(&stream) {
    ok = reader.ReadHeaderAndLumps();
  }
  _stream stream;
  Reader reader;
  bool ok;
};

// One description written in both layouts must read back the same counts and values, checked by
// one generic lambda that takes either reader type.
TEST(BspReader, ReadsEveryLumpOfBothVariants) {
  const BspDescription level = SmallLevel();
  Read<_ibsp_reader> ibsp(tamber_test::WriteIBSP(level));
  Read<_rbsp_reader> rbsp(tamber_test::WriteRBSP(level));
  ASSERT_TRUE(ibsp.ok);
  ASSERT_TRUE(rbsp.ok);
  auto check = [&](const auto& r) {
    EXPECT_EQ(r.shaders.count, 2u);
    EXPECT_STREQ(r.shaders[1].name, "textures/base/wall");
    EXPECT_EQ(r.planes.count, 7u);
    EXPECT_EQ(r.nodes.count, 1u);
    EXPECT_EQ(r.nodes[0].children[1], -2);
    EXPECT_EQ(r.leaves.count, 2u);
    EXPECT_EQ(r.leaves[1].cluster, 1);
    EXPECT_EQ(r.leaf_surfaces.count, 2u);
    EXPECT_EQ(r.leaf_brushes.count, 2u);
    EXPECT_EQ(r.models.count, 1u);
    EXPECT_EQ(r.brushes.count, 1u);
    EXPECT_EQ(r.brush_sides.count, 6u);
    EXPECT_EQ(r.brush_sides[5].plane, 6);
    EXPECT_EQ(r.vertices.count, 8u);
    // -0.0f + 0.0f is +0.0f, and == holds for either sign of zero, so this only asks that the
    // coordinate be zero.
    EXPECT_EQ(r.vertices[5].position[0], -0.0f + 0.0f);
    EXPECT_EQ(r.indices.count, 12u);
    EXPECT_EQ(r.surfaces.count, 2u);
    EXPECT_EQ(r.surfaces[1].first_vertex, 4);
    EXPECT_EQ(r.lightmaps.count, 1u);
    EXPECT_EQ(r.lightmaps[0].texels[49151], 200);
    EXPECT_EQ(r.light_grid.count, 18u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r.light_grid[17])[0], 17);  // ambient red of style slot 0
    EXPECT_EQ(r.light_array.count, 18u);
    // With 18 grid points the IBSP reader builds its light array as 0 to 17, so entry 17 is 17;
    // the RBSP lump written here holds the same values.
    EXPECT_EQ(r.light_array[17], 17u);
    EXPECT_EQ(r.cluster_count, 2);
    // One byte of row is enough for two clusters; nine clusters need more, as the broken-file
    // table shows.
    EXPECT_EQ(r.row_bytes, 1);
    EXPECT_EQ(r.rows.count, 2u);
    EXPECT_EQ(r.entity_length, level.entities.size());
    EXPECT_EQ(std::string(r.entity_text), level.entities);
  };
  check(ibsp.reader);
  check(rbsp.reader);
  // RBSP surfaces carry an array of lightmap indices, with the unused slot at -1 here; IBSP
  // surfaces carry a single index.
  EXPECT_EQ(rbsp.reader.surfaces[0].lightmap[0], 0);
  EXPECT_EQ(rbsp.reader.surfaces[0].lightmap[1], -1);
  EXPECT_EQ(ibsp.reader.surfaces[0].lightmap, 0);
}

// A reader refuses a header only when both the magic and the version are foreign to its variant.
// RBSP accepts its own magic with version 2, and version 1 under XBSP. IBSP accepts version 47
// under its own magic, and 46 under XBSP. XBSP with version 2 fits neither.
TEST(BspReader, HeaderTestRejectsOnlyWhenMagicAndVersionBothDiffer) {
  struct Case {
    const char* magic;
    int32_t version;
    bool rbsp_reads;
    bool ibsp_reads;
  };
  const Case cases[] = {
      {"RBSP", 1, true, false}, {"RBSP", 2, true, false},  {"XBSP", 1, true, false},
      {"IBSP", 46, false, true}, {"XBSP", 46, false, true}, {"IBSP", 47, false, true},
      {"XBSP", 2, false, false},
  };
  for (const Case& c : cases) {
    // The longer RBSP header serves both: its extra entry is the IBSP file's first lump bytes.
    std::string file = tamber_test::WriteRBSP(SmallLevel());
    // Magic goes in bytes 0 to 3 and the version at byte 4, written over a fresh RBSP file in each
    // case.
    std::memcpy(&file[0], c.magic, 4);
    tamber_test::PokeInt32(file, 4, c.version);
    Read<_rbsp_reader> rbsp(file);
    Read<_ibsp_reader> ibsp(file);
    EXPECT_EQ(rbsp.ok, c.rbsp_reads) << c.magic << " " << c.version;
    // IBSP reading the RBSP layout may pass the header and then fail on a lump, which leaves a
    // cause in error. Only a header refusal leaves ok false and error empty, so this tests the
    // header alone.
    EXPECT_EQ(ibsp.ok || !ibsp.reader.error.Empty(), c.ibsp_reads) << c.magic << " " << c.version;
    if (!c.rbsp_reads) {
      // A header refusal sets no cause.
      EXPECT_TRUE(rbsp.reader.error.Empty());
    }
  }
}

// IBSP has no light array of its own: the reader makes one entry per light grid point, with entry
// i holding i.
TEST(BspReader, IbspLightArrayCountsThePoints) {
  BspDescription level = SmallLevel();
  level.light_grid.resize(5);
  Read<_ibsp_reader> r(tamber_test::WriteIBSP(level));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.reader.light_array.count, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(r.reader.light_array[i], i);
}

TEST(BspReader, RbspLightArrayComesFromItsLump) {
  BspDescription level = SmallLevel();
  // Values pass through as stored, 65535 included.
  level.light_array = {17, 0, 65535};
  Read<_rbsp_reader> r(tamber_test::WriteRBSP(level));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.reader.light_array.count, 3u);
  EXPECT_EQ(r.reader.light_array[0], 17u);
  EXPECT_EQ(r.reader.light_array[2], 65535u);
}

TEST(BspReader, LumpRemainderIsIgnored) {
  std::string file = tamber_test::WriteIBSP(SmallLevel());
  const _bsp_lump planes = tamber_test::GetLump(file, BSP_LUMP_PLANES);
  // Shortened by 5 bytes, the planes lump holds 6 whole records and part of a seventh; the reader
  // counts whole records only and ignores the rest instead of failing.
  tamber_test::SetLump(file, BSP_LUMP_PLANES, planes.offset, planes.length - 5);
  Read<_ibsp_reader> r(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.reader.planes.count, 6u);
}

TEST(BspReader, MissingVisibilityWarnsWithTheFileName) {
  BspDescription level = SmallLevel();
  level.visibility = false;
  tamber_test::TempDir dir;
  const std::string path = dir.Write("maps/novis.bsp", tamber_test::WriteIBSP(level));
  LogCapture log;
  _stream stream(("file://" + path).c_str(), IO_READ);
  ASSERT_TRUE(stream.is_open);
  _ibsp_reader reader(&stream);
  ASSERT_TRUE(reader.ReadHeaderAndLumps());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"!warning: no PVS data, novis.bsp"});
  // Without visibility the read still succeeds, with no clusters and no row bytes.
  EXPECT_EQ(reader.cluster_count, 0);
  EXPECT_EQ(reader.row_bytes, 0);
}

// A broken file is refused: by the reader (lumps outside the file, broken visibility) or by the
// structure check; the cause names what is wrong.
TEST(BspReader, BrokenFilesAreRefusedWithTheirCause) {
  // edit_level changes the description before it is written, and edit_file changes the written
  // bytes; cause need only be a substring of the message.
  struct Case {
    const char* name;
    std::function<void(BspDescription&)> edit_level;
    std::function<void(std::string&)> edit_file;
    const char* cause;
  };
  auto none = [](BspDescription&) {};
  auto raw = [](std::string&) {};
  // Lump bounds are checked in full: an offset of size - 8 with length 16 ends 8 bytes past the
  // file, and 144 + 0x7FFFFFFF exceeds the int32 range yet is still refused. Nine clusters with
  // one row byte, or a cluster count of -2, are refused by the reader. Leaf ranges are summed per
  // owner: leaf 1 widened to entries 0 and 1, beside leaf 0's one entry, lists 3 against 2 leaf
  // surfaces.
  const Case cases[] = {
      {"short header", none, [](std::string& f) { f.resize(100); }, "shorter than its header"},
      {"lump past the end", none,
       [](std::string& f) { tamber_test::SetLump(f, BSP_LUMP_PLANES, static_cast<int32_t>(f.size()) - 8, 16); },
       "lump 2 lies outside the file"},
      {"negative length", none, [](std::string& f) { tamber_test::SetLump(f, BSP_LUMP_SURFACES, 144, -104); },
       "lump 13 lies outside the file"},
      {"negative offset", none, [](std::string& f) { tamber_test::SetLump(f, BSP_LUMP_ENTITIES, -4, 4); },
       "lump 0 lies outside the file"},
      {"huge length", none, [](std::string& f) { tamber_test::SetLump(f, BSP_LUMP_LIGHTMAPS, 144, 0x7FFFFFFF); },
       "lump 14 lies outside the file"},
      {"visibility rows past the lump", [](BspDescription& l) { l.rows = {3}; }, raw, "run past the lump"},
      {"visibility rows too short", [](BspDescription& l) { l.cluster_count = 9, l.row_bytes = 1, l.rows.assign(9, 255); },
       raw, "cannot hold 9 clusters"},
      {"negative cluster count", [](BspDescription& l) { l.cluster_count = -2; }, raw, "run past the lump"},
      {"plane index", [](BspDescription& l) { l.nodes[0].plane = 7; }, raw, "node 0 has plane 7 of 7"},
      {"front child node", [](BspDescription& l) { l.nodes[0].children[0] = 1; }, raw, "child 1 outside"},
      {"back child leaf", [](BspDescription& l) { l.nodes[0].children[1] = -3; }, raw, "child -3 outside"},
      {"node walk revisits", [](BspDescription& l) { l.nodes[0].children[0] = 0; }, raw, "revisits a node"},
      {"leaf surface range", [](BspDescription& l) { l.leaves[1].leaf_surface_count = 2; }, raw, "leaf 1 lists past"},
      {"leaf brush range", [](BspDescription& l) { l.leaves[0].first_leaf_brush = -1; }, raw, "leaf 0 lists past"},
      {"leaf surface value", [](BspDescription& l) { l.leaf_surfaces[1] = 2; }, raw, "leaf surface 1 is 2 of 2"},
      {"leaf brush value", [](BspDescription& l) { l.leaf_brushes[0] = -1; }, raw, "leaf brush 0 is -1 of 1"},
      {"leaf cluster", [](BspDescription& l) { l.leaves[1].cluster = 2; }, raw, "leaf 1 has cluster 2 of 2"},
      {"leaf area", [](BspDescription& l) { l.leaves[0].area = 256; }, raw, "leaf 0 has area 256"},
      {"model surfaces", [](BspDescription& l) { l.models[0].surface_count = 3; }, raw, "model 0 lists past"},
      {"model brushes", [](BspDescription& l) { l.models[0].first_brush = 1; }, raw, "model 0 lists past"},
      {"no world model", [](BspDescription& l) { l.models.clear(); }, raw, "no world model"},
      {"no nodes", [](BspDescription& l) { l.nodes.clear(); }, raw, "no nodes or no leaves"},
      {"too many shaders", [](BspDescription& l) { l.shaders.resize(1025); }, raw, "1025 shaders, over 1024"},
      {"light array entry", [](BspDescription& l) { l.light_array = {0, 18}; }, raw, "entry 1 names point 18 of 18"},
      // Ranges are each owner's own: shared ones count once per owner against the records.
      {"leaves share leaf surfaces", [](BspDescription& l) { l.leaves[1].first_leaf_surface = 0, l.leaves[1].leaf_surface_count = 2; },
       raw, "the leaves list 3 leaf surfaces, more than the 2 there are"},
      {"leaves share leaf brushes", [](BspDescription& l) { l.leaves[0].leaf_brush_count = 2; }, raw,
       "the leaves list 3 leaf brushes, more than the 2 there are"},
      {"models share surfaces", [](BspDescription& l) { l.models.push_back({{0, 0, 0}, {1, 1, 1}, 0, 2, 0, 0}); }, raw,
       "the models list 4 surfaces, more than the 2 there are"},
      {"models share brushes", [](BspDescription& l) { l.models.push_back({{0, 0, 0}, {1, 1, 1}, 0, 0, 0, 1}); }, raw,
       "the models list 2 brushes, more than the 1 there are"},
      {"brushes share sides", [](BspDescription& l) { l.brushes.push_back({1, 5, 1}), l.models[0].brush_count = 2; }, raw,
       "the brushes list 11 brush sides, more than the 6 there are"},
      {"too many models", [](BspDescription& l) { l.models.resize(1025, {{0, 0, 0}, {1, 1, 1}, 0, 0, 0, 0}); }, raw,
       "1025 models, over 1024"},
      {"too many brushes", [](BspDescription& l) { l.brushes.resize(32769, l.brushes[0]); }, raw, "32769 brushes, over 32768"},
  };
  // Brushes of the same sides are one brush, whatever their number.
  BspDescription copies = SmallLevel();
  // Brushes that share sides count once per brush unless their ranges are identical. In the table,
  // the added brush's 5 sides plus brush 0's 6 make 11 against 6 records. Here, 32,768 copies of
  // brush 0, the limit itself, count as one and pass.
  copies.brushes.resize(32768, copies.brushes[0]);
  Read<_rbsp_reader> read_copies(tamber_test::WriteRBSP(copies));
  _string copies_cause;
  // && runs the structure check only after a successful read.
  EXPECT_TRUE(read_copies.ok && CheckBSPStructure(read_copies.reader, copies_cause)) << copies_cause.text;
  for (const Case& c : cases) {
    BspDescription level = SmallLevel();
    c.edit_level(level);
    std::string file = tamber_test::WriteRBSP(level);
    c.edit_file(file);
    Read<_rbsp_reader> r(file);
    _string cause;
    // A read that succeeds must then be refused by the structure check; otherwise the reader's own
    // error is the cause to match.
    if (r.ok) {
      EXPECT_FALSE(CheckBSPStructure(r.reader, cause)) << c.name;
    } else {
      cause = r.reader.error;
    }
    EXPECT_NE(std::string(cause.text).find(c.cause), std::string::npos) << c.name << ": " << cause.text;
  }
}

// CheckBSPSurface and CheckBSPBrush return null for a sound record and a message otherwise; each
// case checks surface 0 and brush 0 of an IBSP read.
TEST(BspReader, BrokenSurfacesAndBrushesNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void(BspDescription&)> edit;
    const char* surface_cause;  // of surface 0
    const char* brush_cause;    // of brush 0
  };
  // Patch sides of 2 or 33 fail, and a 3 x 3 patch on surface 0 asks for 9 points, more than its
  // vertices. Indices are checked against the surface's own vertices, so -1 fails as well as 4.
  // Type 4 skips the vertex checks, so first_vertex -9 passes.
  const Case cases[] = {
      {"intact", [](BspDescription&) {}, nullptr, nullptr},
      {"shader", [](BspDescription& l) { l.surfaces[0].shader = 2, l.brushes[0].shader = 5; }, "shader index out of range",
       "shader index out of range"},
      {"no shader is no fault", [](BspDescription& l) { l.surfaces[0].shader = -1, l.brushes[0].shader = 0x800001; },
       nullptr, nullptr},
      {"vertex range", [](BspDescription& l) { l.surfaces[0].first_vertex = 6; }, "vertex range", nullptr},
      {"index range", [](BspDescription& l) { l.surfaces[0].index_count = 15; }, "index range", nullptr},
      {"index past vertices", [](BspDescription& l) { l.indices[2] = 4; }, "index past its surface's vertices", nullptr},
      {"negative index", [](BspDescription& l) { l.indices[0] = -1; }, "index past its surface's vertices", nullptr},
      {"patch even", [](BspDescription& l) { l.surfaces[0].type = 2, l.surfaces[0].patch_width = 2, l.surfaces[0].patch_height = 3; },
       "patch size", nullptr},
      {"patch too big", [](BspDescription& l) { l.surfaces[0].type = 2, l.surfaces[0].patch_width = 33, l.surfaces[0].patch_height = 33; },
       "patch size", nullptr},
      {"patch points", [](BspDescription& l) { l.surfaces[0].type = 2, l.surfaces[0].patch_width = 3, l.surfaces[0].patch_height = 3; },
       "patch points past the vertices", nullptr},
      {"other type", [](BspDescription& l) { l.surfaces[0].type = 4, l.surfaces[0].first_vertex = -9; }, nullptr, nullptr},
      {"side range", [](BspDescription& l) { l.brushes[0].side_count = 7; }, nullptr, "sides past the brush sides"},
      {"side plane", [](BspDescription& l) { l.brush_sides[3][0] = 7; }, nullptr, "side plane out of range"},
      // The game draws no surface of more than 6,000 indices or 1,000 vertices.
      {"at the game's limits", [](BspDescription& l) {
         // Exactly 6,000 indices and 1,000 vertices pass; the next two cases go 3 indices and 1
         // vertex over.
         l.indices.resize(6000, 0), l.vertices.resize(1000), l.surfaces[0].index_count = 6000, l.surfaces[0].vertex_count = 1000;
       }, nullptr, nullptr},
      {"indices past the game's", [](BspDescription& l) { l.indices.resize(6003, 0), l.surfaces[0].index_count = 6003; },
       "more than the game's 6000 indices", nullptr},
      {"vertices past the game's", [](BspDescription& l) { l.vertices.resize(1001), l.surfaces[0].vertex_count = 1001; },
       "more than the game's 1000 vertices", nullptr},
      {"more sides than a hull takes", [](BspDescription& l) {
         // 513 sides is one over the 512 a hull takes; only the brush check objects.
         l.brush_sides.resize(513, {1, 1}), l.brushes[0].side_count = 513;
       }, nullptr, "more sides than a hull takes (512)"},
  };
  for (const Case& c : cases) {
    BspDescription level = SmallLevel();
    c.edit(level);
    Read<_ibsp_reader> r(tamber_test::WriteIBSP(level));
    // An ASSERT inside the loop ends the whole test at the first level that fails to read.
    ASSERT_TRUE(r.ok) << c.name;
    const char* surface = CheckBSPSurface(r.reader, 0);
    const char* brush = CheckBSPBrush(r.reader, 0);
    // Whether a cause is reported is compared first; its text is matched only when both the check
    // and the case give one.
    EXPECT_EQ(surface == nullptr, c.surface_cause == nullptr) << c.name;
    EXPECT_EQ(brush == nullptr, c.brush_cause == nullptr) << c.name;
    if (surface && c.surface_cause) {
      EXPECT_NE(std::string(surface).find(c.surface_cause), std::string::npos) << c.name;
    }
    if (brush && c.brush_cause) {
      EXPECT_NE(std::string(brush).find(c.brush_cause), std::string::npos) << c.name;
    }
  }
}

}  // namespace
