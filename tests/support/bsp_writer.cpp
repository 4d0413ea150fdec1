/*
 * Serialises a BspDescription into the BSP file layout of either variant and reads an IBSP file
 * back into a description, which together convert IBSP to RBSP. Write is templated on a variant
 * that supplies the lump count, magic, version and record types; it builds each lump as its own
 * byte string, narrowing the description's four-slot fields to slot 0 unless the variant has 18
 * lumps, then places all lumps after a header whose directory it fills as it goes. GetLump,
 * SetLump and PokeInt32 read or overwrite directory entries and words of a written file, and
 * SmallLevel is the base level other test helpers grow.
 */
#include "support/bsp_writer.h"

#include <cstring>

namespace tamber_test {
namespace {

template <class T>
void AppendRecords(std::string& out, const std::vector<T>& records) {
  // Copies the records' bytes as they lie in memory; an empty vector adds nothing.
  if (!records.empty()) out.append(reinterpret_cast<const char*>(records.data()), sizeof(T) * records.size());
}

template <class T>
std::vector<T> RecordsOf(const std::string& file, const _bsp_lump& lump) {
  // The record count truncates: a 100-byte lump of 12-byte records gives 8 records and drops the
  // last 4 bytes; offset and length are not checked against the file size.
  std::vector<T> out(static_cast<size_t>(lump.length) / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), file.data() + lump.offset, sizeof(T) * out.size());
  return out;
}

template <class Variant>
std::string Write(const BspDescription& level) {
  constexpr int kLumps = Variant::kLumpCount;
  // Only an 18-lump variant gets the four-slot lightmap, colour and style fields and the light
  // array; otherwise slot 0 alone is written.
  constexpr bool kWide = kLumps == 18;
  std::vector<std::string> lumps(kLumps);
  lumps[BSP_LUMP_ENTITIES] = level.entities;
  AppendRecords(lumps[BSP_LUMP_SHADERS], level.shaders);
  AppendRecords(lumps[BSP_LUMP_PLANES], level.planes);
  AppendRecords(lumps[BSP_LUMP_NODES], level.nodes);
  AppendRecords(lumps[BSP_LUMP_LEAVES], level.leaves);
  AppendRecords(lumps[BSP_LUMP_LEAF_SURFACES], level.leaf_surfaces);
  AppendRecords(lumps[BSP_LUMP_LEAF_BRUSHES], level.leaf_brushes);
  AppendRecords(lumps[BSP_LUMP_MODELS], level.models);
  AppendRecords(lumps[BSP_LUMP_BRUSHES], level.brushes);
  AppendRecords(lumps[BSP_LUMP_INDICES], level.indices);

  std::vector<typename Variant::brush_side> sides;
  for (const auto& s : level.brush_sides) {
    typename Variant::brush_side side = {};
    side.plane = s[0];
    side.shader = s[1];
    // Wide sides also carry a surface index, written as -1.
    if constexpr (kWide) side.surface = -1;
    sides.push_back(side);
  }
  AppendRecords(lumps[BSP_LUMP_BRUSH_SIDES], sides);

  std::vector<typename Variant::vertex> vertices;
  for (const BspVertex& v : level.vertices) {
    typename Variant::vertex out = {};
    std::memcpy(out.position, v.position.data(), 12);
    std::memcpy(out.texture, v.texture.data(), 8);
    std::memcpy(out.normal, v.normal.data(), 12);
    if constexpr (kWide) {
      for (int k = 0; k < 4; ++k) std::memcpy(out.lightmap[k], v.lightmap[k].data(), 8);
      // The single description colour fills all four colour slots.
      for (int k = 0; k < 4; ++k) std::memcpy(out.color[k], v.color.data(), 4);
    } else {
      std::memcpy(out.lightmap, v.lightmap[0].data(), 8);
      std::memcpy(out.color, v.color.data(), 4);
    }
    vertices.push_back(out);
  }
  AppendRecords(lumps[BSP_LUMP_VERTICES], vertices);

  std::vector<typename Variant::surface> surfaces;
  for (const BspSurface& s : level.surfaces) {
    typename Variant::surface out = {};
    out.shader = s.shader;
    out.fog = -1;
    out.type = s.type;
    out.first_vertex = s.first_vertex;
    out.vertex_count = s.vertex_count;
    out.first_index = s.first_index;
    out.index_count = s.index_count;
    out.patch_width = s.patch_width;
    out.patch_height = s.patch_height;
    if constexpr (kWide) {
      for (int k = 0; k < 4; ++k) out.lightmap[k] = s.lightmap[k];
      // Style 0 goes in slot 0 and 255 in slots 1 to 3, whatever the description holds.
      out.lightmap_styles[0] = 0;
      for (int k = 1; k < 4; ++k) out.lightmap_styles[k] = 255;
    } else {
      out.lightmap = s.lightmap[0];
    }
    surfaces.push_back(out);
  }
  AppendRecords(lumps[BSP_LUMP_SURFACES], surfaces);

  // Lightmaps are concatenated unchanged; the reader splits them back into 49152-byte pieces.
  for (const auto& map : level.lightmaps) lumps[BSP_LUMP_LIGHTMAPS].append(map.begin(), map.end());

  std::vector<typename Variant::light_grid_point> grid;
  for (const BspGridPoint& p : level.light_grid) {
    typename Variant::light_grid_point out = {};
    if constexpr (kWide) {
      for (int k = 0; k < 4; ++k) {
        std::memcpy(out.ambient[k], p.ambient[k].data(), 3);
        std::memcpy(out.directed[k], p.directed[k].data(), 3);
        out.styles[k] = p.styles[k];
      }
    } else {
      std::memcpy(out.ambient, p.ambient[0].data(), 3);
      std::memcpy(out.directed, p.directed[0].data(), 3);
    }
    out.angles[0] = p.angles[0];
    out.angles[1] = p.angles[1];
    grid.push_back(out);
  }
  AppendRecords(lumps[BSP_LUMP_LIGHT_GRID], grid);

  if constexpr (kWide) {
    std::vector<uint16_t> array = level.light_array;
    if (array.empty())
      for (size_t i = 0; i < level.light_grid.size(); ++i) array.push_back(static_cast<uint16_t>(i));
    AppendRecords(lumps[BSP_LUMP_LIGHT_ARRAY], array);
  }

  // Two 4-byte counts and then the rows, whose size is not checked against cluster_count *
  // row_bytes.
  if (level.visibility) {
    std::string& vis = lumps[BSP_LUMP_VISIBILITY];
    vis.append(reinterpret_cast<const char*>(&level.cluster_count), 4);
    vis.append(reinterpret_cast<const char*>(&level.row_bytes), 4);
    vis.append(level.rows.begin(), level.rows.end());
  }

  _bsp_header<kLumps> header = {};
  std::memcpy(header.magic, Variant::kMagic, 4);
  header.version = Variant::kVersion;
  std::string body;
  for (int i = 0; i < kLumps; ++i) {
    while (body.size() % 4) body.push_back('\0');
    // Offsets count from the start of the file, so they include the header; an empty lump gets
    // offset 0 and length 0.
    header.lumps[i].offset = lumps[i].empty() ? 0 : static_cast<int32_t>(sizeof(header) + body.size());
    header.lumps[i].length = static_cast<int32_t>(lumps[i].size());
    body += lumps[i];
  }
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
}

}  // namespace

std::string WriteIBSP(const BspDescription& level) { return Write<_ibsp_variant>(level); }
std::string WriteRBSP(const BspDescription& level) { return Write<_rbsp_variant>(level); }

// Reads directory entries and record bytes with no bounds checks; fields IBSP lacks keep the
// description defaults, so lightmap slots 1 to 3 stay -1 and the light array stays empty.
BspDescription ReadIBSPDescription(const std::string& file) {
  BspDescription level;
  auto lump = [&](int i) { return GetLump(file, i); };
  const _bsp_lump entities = lump(BSP_LUMP_ENTITIES);
  level.entities = file.substr(static_cast<size_t>(entities.offset), static_cast<size_t>(entities.length));
  level.shaders = RecordsOf<_bsp_shader_record>(file, lump(BSP_LUMP_SHADERS));
  level.planes = RecordsOf<_bsp_plane_record>(file, lump(BSP_LUMP_PLANES));
  level.nodes = RecordsOf<_bsp_node_record>(file, lump(BSP_LUMP_NODES));
  level.leaves = RecordsOf<_bsp_leaf_record>(file, lump(BSP_LUMP_LEAVES));
  level.leaf_surfaces = RecordsOf<int32_t>(file, lump(BSP_LUMP_LEAF_SURFACES));
  level.leaf_brushes = RecordsOf<int32_t>(file, lump(BSP_LUMP_LEAF_BRUSHES));
  level.models = RecordsOf<_bsp_model_record>(file, lump(BSP_LUMP_MODELS));
  level.brushes = RecordsOf<_bsp_brush_record>(file, lump(BSP_LUMP_BRUSHES));
  level.indices = RecordsOf<int32_t>(file, lump(BSP_LUMP_INDICES));
  for (const _ibsp_brush_side& s : RecordsOf<_ibsp_brush_side>(file, lump(BSP_LUMP_BRUSH_SIDES)))
    level.brush_sides.push_back({s.plane, s.shader});
  for (const _ibsp_vertex& v : RecordsOf<_ibsp_vertex>(file, lump(BSP_LUMP_VERTICES))) {
    BspVertex out;
    std::memcpy(out.position.data(), v.position, 12);
    std::memcpy(out.texture.data(), v.texture, 8);
    std::memcpy(out.lightmap[0].data(), v.lightmap, 8);
    std::memcpy(out.normal.data(), v.normal, 12);
    std::memcpy(out.color.data(), v.color, 4);
    level.vertices.push_back(out);
  }
  for (const _ibsp_surface& s : RecordsOf<_ibsp_surface>(file, lump(BSP_LUMP_SURFACES))) {
    BspSurface out;
    out.shader = s.shader;
    out.type = s.type;
    out.first_vertex = s.first_vertex;
    out.vertex_count = s.vertex_count;
    out.first_index = s.first_index;
    out.index_count = s.index_count;
    out.lightmap[0] = s.lightmap;
    out.patch_width = s.patch_width;
    out.patch_height = s.patch_height;
    level.surfaces.push_back(out);
  }
  const _bsp_lump maps = lump(BSP_LUMP_LIGHTMAPS);
  // Only whole 49152-byte pieces become lightmaps; a shorter tail is dropped.
  for (int32_t at = 0; at + 49152 <= maps.length; at += 49152)
    level.lightmaps.emplace_back(file.begin() + maps.offset + at, file.begin() + maps.offset + at + 49152);
  for (const _ibsp_light_grid_point& p : RecordsOf<_ibsp_light_grid_point>(file, lump(BSP_LUMP_LIGHT_GRID))) {
    BspGridPoint out;
    std::memcpy(out.ambient[0].data(), p.ambient, 3);
    std::memcpy(out.directed[0].data(), p.directed, 3);
    out.angles = {p.angles[0], p.angles[1]};
    level.light_grid.push_back(out);
  }
  const _bsp_lump vis = lump(BSP_LUMP_VISIBILITY);
  // A non-empty lump sets visibility, matching Write, which leaves the lump empty only when
  // visibility is false.
  level.visibility = vis.length != 0;
  if (level.visibility) {
    std::memcpy(&level.cluster_count, file.data() + vis.offset, 4);
    std::memcpy(&level.row_bytes, file.data() + vis.offset + 4, 4);
    level.rows.assign(file.begin() + vis.offset + 8,
                      file.begin() + vis.offset + 8 + static_cast<int64_t>(level.cluster_count) * level.row_bytes);
  }
  return level;
}

std::string ConvertIBSPToRBSP(const std::string& ibsp) { return WriteRBSP(ReadIBSPDescription(ibsp)); }

_bsp_lump GetLump(const std::string& file, int lump) {
  _bsp_lump out;
  // The directory follows the 4-byte magic and 4-byte version: entry i is at 8 + 8i, offset then
  // length, so lump 2 is at 24.
  std::memcpy(&out, file.data() + 8 + 8 * lump, sizeof(out));
  return out;
}

void SetLump(std::string& file, int lump, int32_t offset, int32_t length) {
  // Changes only the directory entry, not the lump bytes.
  PokeInt32(file, 8 + 8 * static_cast<size_t>(lump), offset);
  PokeInt32(file, 12 + 8 * static_cast<size_t>(lump), length);
}

// Host byte order and no bounds check: offset + 4 must lie within file.
void PokeInt32(std::string& file, size_t offset, int32_t value) { std::memcpy(&file[offset], &value, 4); }

_bsp_shader_record ShaderRecord(const std::string& name, int32_t content_flags) {
  _bsp_shader_record r = {};
  // Since r starts zeroed and at most sizeof(name) - 1 bytes are copied, the name stays
  // terminated; longer names are cut.
  std::strncpy(r.name, name.c_str(), sizeof(r.name) - 1);
  r.content_flags = content_flags;
  return r;
}

BspDescription SmallLevel() {
  BspDescription level;
  level.entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"small\"\n}\n";
  level.shaders = {ShaderRecord("textures/base/floor", kBspShaderContentSolid),
                   ShaderRecord("textures/base/wall", kBspShaderContentSolid)};
  // Plane 0 is the split x = 0; planes 1 to 6 bound the box: x <= 64, -x <= 64, y <= 64, -y <= 64,
  // z <= 128, -z <= 0.
  level.planes = {{{1, 0, 0}, 0},   {{1, 0, 0}, 64},   {{-1, 0, 0}, 64}, {{0, 1, 0}, 64},
                  {{0, -1, 0}, 64}, {{0, 0, 1}, 128}, {{0, 0, -1}, 0}};
  // Children -1 and -2 stand for leaves 0 and 1, a leaf index l being stored as -(l + 1).
  level.nodes = {{0, {-1, -2}, {-64, -64, 0}, {64, 64, 128}}};
  level.leaves = {{0, 0, {0, -64, 0}, {64, 64, 128}, 0, 1, 0, 1}, {1, 0, {-64, -64, 0}, {0, 64, 128}, 1, 1, 1, 1}};
  level.leaf_surfaces = {0, 1};
  // Both leaves list the one brush 0.
  level.leaf_brushes = {0, 0};
  level.models = {{{-64, -64, 0}, {64, 64, 128}, 0, 2, 0, 1}};
  level.brushes = {{0, 6, 1}};
  // Brush sides use planes 1 to 6; plane 0 serves only as the node's split.
  for (int32_t p = 1; p <= 6; ++p) level.brush_sides.push_back({p, 1});
  // Two floor quads at z = 0: x in [0, 64] and [-64, 0].
  for (int q = 0; q < 2; ++q) {
    const float x0 = q == 0 ? 0.0f : -64.0f;
    for (int c = 0; c < 4; ++c) {
      BspVertex v;
      // Quad 0 covers x 0 to 64 and quad 1 x -64 to 0, both y -64 to 64; lightmap coordinates run
      // 0 to 1 on each quad.
      const float x = x0 + ((c == 1 || c == 2) ? 64.0f : 0.0f), y = (c >= 2) ? 64.0f : -64.0f;
      v.position = {x, y, 0.0f};
      v.texture = {x / 64.0f, y / 64.0f};
      v.lightmap[0] = {c == 1 || c == 2 ? 1.0f : 0.0f, c >= 2 ? 1.0f : 0.0f};
      level.vertices.push_back(v);
    }
    for (int32_t i : {0, 1, 2, 0, 2, 3}) level.indices.push_back(i);
    BspSurface s;
    s.shader = 0;
    s.first_vertex = 4 * q;
    s.vertex_count = 4;
    s.first_index = 6 * q;
    s.index_count = 6;
    s.lightmap = {0, -1, -1, -1};
    level.surfaces.push_back(s);
  }
  level.lightmaps.assign(1, std::vector<uint8_t>(49152, 200));
  level.light_grid.resize(18);
  // Gives every grid point a distinct ambient red equal to its index.
  for (size_t i = 0; i < level.light_grid.size(); ++i) level.light_grid[i].ambient[0] = {static_cast<uint8_t>(i), 0, 0};
  level.cluster_count = 2;
  level.row_bytes = 1;
  // Each row is the single byte 3, with bits 0 and 1 set, so each cluster sees both.
  level.rows = {3, 3};
  return level;
}

}  // namespace tamber_test
