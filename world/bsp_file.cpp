/*
 * Loads a BSP level into a reader and validates the indices its records hold. ReadHeaderAndLumps
 * identifies the variant and reads each used lump into an exact-size array, failing on lumps
 * outside the file or a broken visibility block. CheckBSPStructure then checks the level-wide
 * references in a fixed order; its node walk relies on the child ranges it checked just before.
 * CheckBSPSurface and CheckBSPBrush judge single records so that callers can skip them one at a
 * time. Every template is instantiated here for both the IBSP and RBSP readers.
 */
#include "world/bsp_file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/stream.h"
#include "import/shader_script.h"
#include "scene/convex.h"

template <class Variant>
_bsp_reader<Variant>::~_bsp_reader() {
  std::free(entity_text);
  for (_bsp_shader* shader : script_shaders) delete shader;
  script_shaders.Free();
}

template <class Variant>
bool _bsp_reader<Variant>::LumpInFile(int lump) {
  // The end is summed in 64 bits so a large offset plus length cannot wrap: offset 0x7fffffff with
  // length 1 gives 2^31 and fails against any smaller file.
  const _bsp_lump& l = header.lumps[lump];
  if (l.offset < 0 || l.length < 0 || static_cast<int64_t>(l.offset) + l.length > stream->Size()) {
    error.Format("lump %d lies outside the file", lump);
    return false;
  }
  return true;
}

template <class Variant>
template <class T>
bool _bsp_reader<Variant>::ReadLump(_fixed_array<T>& array, int lump) {
  if (!LumpInFile(lump)) return false;
  const _bsp_lump& l = header.lumps[lump];
  // A trailing partial record is ignored: a length of 100 with 36-byte records gives 2 records and
  // leaves 28 bytes unread.
  array.Resize(static_cast<uint32_t>(l.length) / sizeof(T));
  if (array.count) {
    stream->Seek(l.offset, 0);
    stream->Read(array.data, sizeof(T), array.count);
  }
  return true;
}

template <class Variant>
bool _bsp_reader<Variant>::ReadHeaderAndLumps() {
  error.Assign("");
  // Zeroing first means the bytes a short read did not fill are zero when the magic and version
  // are compared.
  std::memset(&header, 0, sizeof(header));
  if (stream->Read(&header, 1, sizeof(header)) != sizeof(header)) {
    // Too short to hold a header: only the variant test decides, as for a full one.
    if (std::memcmp(header.magic, Variant::kMagic, 4) != 0 && header.version != Variant::kVersion) return false;
    error.Assign("the file is shorter than its header");
    return false;
  }
  if (std::memcmp(header.magic, Variant::kMagic, 4) != 0 && header.version != Variant::kVersion) return false;

  // The lumps are read in this order, and the first one outside the file stops the load with the
  // error that LumpInFile set.
  if (!ReadLump(nodes, BSP_LUMP_NODES) || !ReadLump(leaves, BSP_LUMP_LEAVES) ||
      !ReadLump(shaders, BSP_LUMP_SHADERS) || !ReadLump(lightmaps, BSP_LUMP_LIGHTMAPS) ||
      !ReadLump(planes, BSP_LUMP_PLANES) || !ReadLump(vertices, BSP_LUMP_VERTICES) ||
      !ReadLump(indices, BSP_LUMP_INDICES) || !ReadLump(surfaces, BSP_LUMP_SURFACES) ||
      !ReadLump(leaf_surfaces, BSP_LUMP_LEAF_SURFACES) || !ReadLump(leaf_brushes, BSP_LUMP_LEAF_BRUSHES) ||
      !ReadLump(models, BSP_LUMP_MODELS))
    return false;

  if (!LumpInFile(BSP_LUMP_ENTITIES)) return false;
  entity_length = static_cast<uint32_t>(header.lumps[BSP_LUMP_ENTITIES].length);
  // Freeing the previous text lets the reader be loaded again without leaking it.
  std::free(entity_text);
  // One extra zeroed byte guarantees the text ends in a zero, even when the read returns less than
  // the length.
  entity_text = static_cast<char*>(std::calloc(entity_length + 1, 1));
  stream->Seek(header.lumps[BSP_LUMP_ENTITIES].offset, 0);
  stream->Read(entity_text, 1, entity_length);

  if (!ReadLump(light_grid, BSP_LUMP_LIGHT_GRID)) return false;
  // Only RBSP stores a light array, as 16-bit entries widened here to 32 bits; for IBSP, entry i
  // simply names grid point i.
  if constexpr (Variant::kLumpCount > BSP_LUMP_LIGHT_ARRAY) {
    _fixed_array<uint16_t> stored;
    if (!ReadLump(stored, BSP_LUMP_LIGHT_ARRAY)) return false;
    light_array.Resize(stored.count);
    for (uint32_t i = 0; i < stored.count; ++i) light_array[i] = stored[i];
  } else {
    light_array.Resize(light_grid.count);
    for (uint32_t i = 0; i < light_grid.count; ++i) light_array[i] = i;
  }

  if (!ReadLump(brushes, BSP_LUMP_BRUSHES) || !ReadLump(brush_sides, BSP_LUMP_BRUSH_SIDES)) return false;

  if (!LumpInFile(BSP_LUMP_VISIBILITY)) return false;
  const _bsp_lump& vis = header.lumps[BSP_LUMP_VISIBILITY];
  if (vis.length != 0) {
    int32_t counts[2] = {0, 0};
    stream->Seek(vis.offset, 0);
    // The lump starts with two 32-bit counts, clusters and bytes per row, and the rows follow
    // them.
    if (vis.length < 8 || stream->Read(counts, 4, 2) != 2) {
      error.Assign("the visibility lump is shorter than its counts");
      return false;
    }
    // The product is taken in 64 bits: 50,000 clusters times 50,000 bytes would overflow 32.
    const int64_t bytes = static_cast<int64_t>(counts[0]) * counts[1];
    if (counts[0] < 0 || counts[1] < 0 || bytes > vis.length - 8) {
      error.Format("visibility rows (%d x %d bytes) run past the lump", counts[0], counts[1]);
      return false;
    }
    // Each row needs one bit per cluster, rounded up: 9 clusters need (9 + 7) / 8 = 2 bytes.
    if (counts[1] < (static_cast<int64_t>(counts[0]) + 7) / 8) {
      error.Format("visibility rows of %d bytes cannot hold %d clusters", counts[1], counts[0]);
      return false;
    }
    cluster_count = counts[0];
    row_bytes = counts[1];
    // bytes is at most vis.length - 8, so it fits in 32 bits.
    rows.Resize(static_cast<uint32_t>(bytes));
    if (rows.count) stream->Read(rows.data, 1, rows.count);
  } else {
    engine_log("!warning: no PVS data, %s", stream->file_name.text);
    // An empty lump leaves zero clusters and no rows.
    cluster_count = 0;
    row_bytes = 0;
    rows.Free();
  }
  return true;
}

template class _bsp_reader<_ibsp_variant>;
template class _bsp_reader<_rbsp_variant>;

namespace {

// The sum is taken in 64 bits; an empty range ending exactly at size is inside, so first 10 with
// count 0 against size 10 is true.
bool RangeInside(int32_t first, int32_t count, uint32_t size) {
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= static_cast<int64_t>(size);
}

// The listings of all owners together against the records there are: each owner's range is
// its own, so a range shared by many owners would multiply the work of every list.
bool SharedOnce(const char* owners, int64_t listed, const char* records, uint32_t count, _string& cause) {
  // For example, three leaves each listing 4 of 10 records total 12, which fails.
  if (listed <= static_cast<int64_t>(count)) return true;
  cause.Format("the %s list %lld %s, more than the %u there are", owners, static_cast<long long>(listed), records, count);
  return false;
}

// Every node reachable from node 0 once: a file whose children point back into the tree
// would send the walks of the runtime round forever.
template <class Reader>
bool NodeTreeIsTree(const Reader& reader) {
  // seen[0] and the child indices depend on the node count being nonzero and every child being
  // checked in range first. Negative children are leaves and are not walked. A revisit rejects
  // both cycles and subtrees reached from two parents.
  std::vector<uint8_t> seen(reader.nodes.count, 0);
  std::vector<int32_t> pending = {0};
  while (!pending.empty()) {
    const int32_t n = pending.back();
    pending.pop_back();
    if (seen[n]) return false;
    seen[n] = 1;
    for (int32_t child : reader.nodes[n].children)
      if (child >= 0) pending.push_back(child);
  }
  return true;
}

}  // namespace

// Checks run in a fixed order, and the first failure writes cause and returns false. The counts
// are checked first, then node planes and children, then the tree walk, which depends on those
// children. Leaves follow with their lists, clusters and areas, then the entries of the leaf
// lists, models, brush sides and the light array.
template <class Reader>
bool CheckBSPStructure(const Reader& reader, _string& cause) {
  if (reader.shaders.count > kBspMaxShaders) {
    cause.Format("%u shaders, over %u", reader.shaders.count, kBspMaxShaders);
    return false;
  }
  if (reader.nodes.count == 0 || reader.leaves.count == 0) {
    cause.Assign("no nodes or no leaves");
    return false;
  }
  if (reader.models.count == 0) {
    cause.Assign("no world model");
    return false;
  }
  if (reader.models.count > kBspMaxModels) {
    cause.Format("%u models, over %u", reader.models.count, kBspMaxModels);
    return false;
  }
  if (reader.brushes.count > kBspMaxBrushes) {
    cause.Format("%u brushes, over %u", reader.brushes.count, kBspMaxBrushes);
    return false;
  }
  for (uint32_t i = 0; i < reader.nodes.count; ++i) {
    const _bsp_node_record& node = reader.nodes[i];
    if (node.plane < 0 || static_cast<uint32_t>(node.plane) >= reader.planes.count) {
      cause.Format("node %u has plane %d of %u", i, node.plane, reader.planes.count);
      return false;
    }
    for (int32_t child : node.children) {
      // The leaf number -1 - child is computed in 64 bits, so child -1 is leaf 0 and INT32_MIN
      // gives 2^31 - 1 without overflow.
      const bool ok = child >= 0 ? static_cast<uint32_t>(child) < reader.nodes.count
                                 : static_cast<int64_t>(-1) - child < reader.leaves.count;
      if (!ok) {
        cause.Format("node %u has child %d outside %u nodes and %u leaves", i, child, reader.nodes.count,
                     reader.leaves.count);
        return false;
      }
    }
  }
  if (!NodeTreeIsTree(reader)) {
    cause.Assign("the node walk revisits a node");
    return false;
  }
  // The counts being summed have already passed RangeInside, so they are not negative, and 64 bits
  // cannot overflow for any number of leaves.
  int64_t leaf_surfaces = 0, leaf_brushes = 0;
  for (uint32_t i = 0; i < reader.leaves.count; ++i) {
    const _bsp_leaf_record& leaf = reader.leaves[i];
    if (!RangeInside(leaf.first_leaf_surface, leaf.leaf_surface_count, reader.leaf_surfaces.count) ||
        !RangeInside(leaf.first_leaf_brush, leaf.leaf_brush_count, reader.leaf_brushes.count)) {
      cause.Format("leaf %u lists past the leaf surfaces or brushes", i);
      return false;
    }
    leaf_surfaces += leaf.leaf_surface_count;
    leaf_brushes += leaf.leaf_brush_count;
    // Without visibility rows the cluster count comes from the leaves and sizes all-visible
    // rows of count squared bits: bound it.
    const int64_t clusters = reader.row_bytes != 0 ? reader.cluster_count : std::max<int64_t>(reader.leaves.count, 4096);
    // A cluster or area of -1 is accepted, as well as any index below the bound.
    if (leaf.cluster < -1 || leaf.cluster >= clusters) {
      cause.Format("leaf %u has cluster %d of %d", i, leaf.cluster, reader.cluster_count);
      return false;
    }
    if (leaf.area < -1 || leaf.area >= static_cast<int32_t>(kBspMaxAreas)) {
      cause.Format("leaf %u has area %d (at most %u areas)", i, leaf.area, kBspMaxAreas);
      return false;
    }
  }
  if (!SharedOnce("leaves", leaf_surfaces, "leaf surfaces", reader.leaf_surfaces.count, cause) ||
      !SharedOnce("leaves", leaf_brushes, "leaf brushes", reader.leaf_brushes.count, cause))
    return false;
  // Each leaf-surface entry must name an existing surface, since leaves reach surfaces only
  // through this list.
  for (uint32_t i = 0; i < reader.leaf_surfaces.count; ++i)
    if (reader.leaf_surfaces[i] < 0 || static_cast<uint32_t>(reader.leaf_surfaces[i]) >= reader.surfaces.count) {
      cause.Format("leaf surface %u is %d of %u surfaces", i, reader.leaf_surfaces[i], reader.surfaces.count);
      return false;
    }
  for (uint32_t i = 0; i < reader.leaf_brushes.count; ++i)
    if (reader.leaf_brushes[i] < 0 || static_cast<uint32_t>(reader.leaf_brushes[i]) >= reader.brushes.count) {
      cause.Format("leaf brush %u is %d of %u brushes", i, reader.leaf_brushes[i], reader.brushes.count);
      return false;
    }
  int64_t model_surfaces = 0, model_brushes = 0;
  for (uint32_t i = 0; i < reader.models.count; ++i) {
    const _bsp_model_record& model = reader.models[i];
    if (!RangeInside(model.first_surface, model.surface_count, reader.surfaces.count) ||
        !RangeInside(model.first_brush, model.brush_count, reader.brushes.count)) {
      cause.Format("model %u lists past the surfaces or brushes", i);
      return false;
    }
    model_surfaces += model.surface_count;
    model_brushes += model.brush_count;
  }
  if (!SharedOnce("models", model_surfaces, "surfaces", reader.surfaces.count, cause) ||
      !SharedOnce("models", model_brushes, "brushes", reader.brushes.count, cause))
    return false;
  // Brushes of the same sides are one brush (the copies add no shape); different brushes do
  // not share sides. A range past the sides only skips its brush.
  std::vector<std::pair<int32_t, int32_t>> side_ranges;
  for (const _bsp_brush_record& brush : reader.brushes)
    if (RangeInside(brush.first_side, brush.side_count, reader.brush_sides.count))
      side_ranges.push_back({brush.first_side, brush.side_count});
  std::sort(side_ranges.begin(), side_ranges.end());
  side_ranges.erase(std::unique(side_ranges.begin(), side_ranges.end()), side_ranges.end());
  int64_t brush_sides = 0;
  for (const auto& range : side_ranges) brush_sides += range.second;
  if (!SharedOnce("brushes", brush_sides, "brush sides", reader.brush_sides.count, cause)) return false;
  const uint32_t points = reader.light_grid.count;
  // Every light-array entry must name an existing grid point, including the identity entries made
  // for IBSP.
  for (uint32_t i = 0; i < reader.light_array.count; ++i)
    if (reader.light_array[i] >= points) {
      cause.Format("light array entry %u names point %u of %u", i, reader.light_array[i], points);
      return false;
    }
  return true;
}

template <class Reader>
const char* CheckBSPSurface(const Reader& reader, uint32_t s) {
  // s must be below the surface count; the index is not checked here.
  const auto& surface = reader.surfaces[s];
  // A type other than planar, patch or triangles passes with no checks.
  if (surface.type < BSP_SURFACE_PLANAR || surface.type > BSP_SURFACE_TRIANGLES) return nullptr;
  // A negative shader or one with bit 23 set means no shader and passes.
  if (surface.shader >= 0 && !(surface.shader & kBspShaderNone) &&
      static_cast<uint32_t>(surface.shader) >= reader.shaders.count)
    return "shader index out of range";
  if (surface.type == BSP_SURFACE_PATCH) {
    const int32_t w = surface.patch_width, h = surface.patch_height;
    // 3 x 5 passes; 33 x 33 = 1089 points is too many, and 4 x 3 fails because 4 is even.
    if (w < 3 || h < 3 || !(w & 1) || !(h & 1) || static_cast<int64_t>(w) * h > kBspMaxPatchPoints)
      return "patch size not odd x odd from 3 up to 1024 points";
    // The point limit alone allows a side of up to 341 (341 x 3), so 131 x 7 = 917 points passes
    // the first test and fails here.
    if (w > kBspMaxPatchControlSide || h > kBspMaxPatchControlSide)
      return "patch side of more than 129 control points, past the game's grid of 65 vertices";
    // w * h cannot overflow because the point limit above caps it at 1024.
    if (!RangeInside(surface.first_vertex, w * h, reader.vertices.count)) return "patch points past the vertices";
    return nullptr;
  }
  if (!RangeInside(surface.first_vertex, surface.vertex_count, reader.vertices.count))
    return "vertex range past the vertices";
  if (!RangeInside(surface.first_index, surface.index_count, reader.indices.count))
    return "index range past the indices";
  if (surface.index_count % 3) return "index count not a multiple of 3";
  // The compiler shares equal index runs among surfaces, so the bound is per surface.
  if (surface.index_count > kBspMaxSurfaceIndices) return "more than the game's 6000 indices";
  if (surface.vertex_count > kBspMaxSurfaceVertices) return "more than the game's 1000 vertices";
  // Indices count from the surface's first vertex. Because the index range was checked above,
  // first_index + k stays inside the array.
  for (int32_t k = 0; k < surface.index_count; ++k) {
    const int32_t i = reader.indices[static_cast<uint32_t>(surface.first_index + k)];
    if (i < 0 || i >= surface.vertex_count) return "index past its surface's vertices";
  }
  return nullptr;
}

template <class Reader>
const char* CheckBSPBrush(const Reader& reader, uint32_t b) {
  const _bsp_brush_record& brush = reader.brushes[b];
  if (brush.shader >= 0 && !(brush.shader & kBspShaderNone) &&
      static_cast<uint32_t>(brush.shader) >= reader.shaders.count)
    return "shader index out of range";
  // The side range is checked before the side count and the planes are read, so the loop below
  // stays inside brush_sides.
  if (!RangeInside(brush.first_side, brush.side_count, reader.brush_sides.count)) return "sides past the brush sides";
  if (brush.side_count > static_cast<int32_t>(kMaxConvexPlanes)) return "more sides than a hull takes (512)";
  for (int32_t k = 0; k < brush.side_count; ++k) {
    const int32_t plane = reader.brush_sides[static_cast<uint32_t>(brush.first_side + k)].plane;
    if (plane < 0 || static_cast<uint32_t>(plane) >= reader.planes.count) return "side plane out of range";
  }
  return nullptr;
}

// Both readers are instantiated here because the templates are defined only in this file.
template bool CheckBSPStructure(const _ibsp_reader&, _string&);
template bool CheckBSPStructure(const _rbsp_reader&, _string&);
template const char* CheckBSPSurface(const _ibsp_reader&, uint32_t);
template const char* CheckBSPSurface(const _rbsp_reader&, uint32_t);
template const char* CheckBSPBrush(const _ibsp_reader&, uint32_t);
template const char* CheckBSPBrush(const _rbsp_reader&, uint32_t);
