// MD3 reader. Surfaces are found by walking the chain of next-surface offsets from the
// first; every count and offset is checked against the file before anything is read through
// it, and a surface that does not fit is left out.
#include "import/md3_import.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/class_registry.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "import/record_budget.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

namespace {

// Header fields are read at offsets 4, 84 and 100, all within these 108 bytes, so a file shorter
// than this is refused before any of them is read.
constexpr size_t kHeaderSize = 108;
// Every surface header field is read at an offset below 108 (the last is the next-surface offset
// at 104), so a surface needs this many bytes left from its start.
constexpr size_t kSurfaceHeaderSize = 108;
constexpr size_t kNameSize = 64;
// Only the leading name of a shader record is read, but the whole record must fit the file.
constexpr size_t kShaderSize = 68;
constexpr int32_t kVersion = 15;


// A fixed-size name field up to its first NUL.
std::string FixedName(const uint8_t* p) {
  // The search is bounded to the field, so a name with no NUL comes back as all 64 bytes; the
  // caller must make sure those 64 bytes lie inside the file.
  const void* nul = std::memchr(p, 0, kNameSize);
  const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : kNameSize;
  return std::string(reinterpret_cast<const char*>(p), length);
}

// True when count items of size bytes at start + offset lie inside the file.
bool Fits(size_t file_size, size_t start, int32_t offset, int32_t count, size_t size) {
  if (offset < 0 || count < 0) return false;
  // The sum is taken in 64 bits so that a start near the end plus a large offset cannot wrap.
  const uint64_t begin = uint64_t(start) + uint64_t(offset);
  // The size is compared with the bytes left after begin instead of adding it to begin, which
  // keeps the check free of overflow; e.g. file 1000, start 200, offset 700, 10 records of 12:
  // begin 900, 120 > 100, so false.
  return begin <= file_size && uint64_t(count) * size <= file_size - begin;
}

// The file name of a shader or surface name without folder and extension; false when that
// leaves no usable name (nothing, "." or "..").
bool TextureStem(const std::string& name, _string& stem) {
  // For "textures/wall.tga" the stem is "wall".
  stem.Assign(LastPathPart(name.c_str()));
  StripExtension(stem);
  return !stem.Empty() && !stem.Equals(".") && !stem.Equals("..");
}

}  // namespace

// Reuses a class already registered under name when it is a material; falls back to the default
// material when the name belongs to some other class; otherwise builds a new material from images
// found at the stream's directory plus base's stem, with "_spec" and then "_glow" or "_glw"
// companions.
_gmaterial2* GetSurfaceMaterial(_stream& stream, const char* name, const char* base) {
  _class* found = FindClassByName(name);
  if (found->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(found);
  if (!IsInvalid(found)) {
    engine_log("!warning: %s is a %s, not a material; %s used.\n", name, found->GetTypeName(), kDefaultMaterialName);
    return GetDefaultMaterial();
  }
  _string b(stream.directory);
  _string stem(LastPathPart(base));
  StripExtension(stem);
  b.Append(stem);
  auto* material = new _gmaterial2(name);
  material->layers[LAYER_COLOR]->LoadImage(b.text, "", 0);
  material->layers[LAYER_NORMAL]->LoadImage(b.text, "normal", 0);
  _string companion(b);
  companion.Append("_spec");
  material->layers[LAYER_MASK]->LoadImage(companion.text, "", 0);
  companion.Assign(b);
  companion.Append("_glow");
  material->layers[LAYER_EMISSIVE]->LoadImage(companion.text, "", 0);
  if (!material->layers[LAYER_EMISSIVE]->image) {
    companion.Assign(b);
    companion.Append("_glw");
    material->layers[LAYER_EMISSIVE]->LoadImage(companion.text, "", 0);
  }
  // These three floats are set only when one of the two glow images loaded.
  if (material->layers[LAYER_EMISSIVE]->image) material->floats[20] = material->floats[21] = material->floats[22] = 1.0f;
  return material;
}

// Splits text at each '\n' into key and value at the first comma; lines with no comma give
// nothing, the key is kept untrimmed, and trailing CR, spaces and tabs leave the value, so
// "head,h.tga\r\n" gives ("head", "h.tga").
std::vector<std::pair<std::string, std::string>> ReadSkinPairs(const char* text, size_t size) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!text) return pairs;
  const char* p = text;
  const char* end = text + size;
  while (p < end) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* line_end = stop ? stop : end;
    const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(line_end - p)));
    if (comma) {
      const char* value_end = line_end;
      // The bound stops the trim at the comma, so the value length never goes negative.
      while (value_end > comma + 1 && (value_end[-1] == '\r' || value_end[-1] == ' ' || value_end[-1] == '\t'))
        --value_end;
      pairs.emplace_back(std::string(p, size_t(comma - p)), std::string(comma + 1, size_t(value_end - comma - 1)));
    }
    // A last line with no newline is still read, and the loop then ends at end.
    p = stop ? stop + 1 : end;
  }
  return pairs;
}

int ImportMD3From(_stream& stream, const char* path, const char* skin_file) {
  if (!path || !stream.is_open || !stream.data) return 0;
  const uint8_t* data = stream.data;
  const size_t size = stream.size;
  if (size < kHeaderSize || LoadI32LE(data + 4) != kVersion) return 0;

  if (skin_file && *skin_file) {
    _stream skin(skin_file, IO_READ);
    if (skin.is_open) ReadSkinPairs(skin.Text(), skin.size);
  }

  _string folder;
  // The folder is the prefix of path before its last part, so textures resolve beside the model.
  folder.Assign(path, size_t(LastPathPart(path) - path));
  const int32_t surface_count = LoadI32LE(data + 84);
  int32_t first = LoadI32LE(data + 100);
  uint32_t skipped_surfaces = 0, skipped_triangles = 0, left_out = 0;
  // Surfaces may name one block of vertices or triangles; each copies it.
  _piece_budget budget(8, 12);
  bool chain_left_file = false;
  int32_t walked = 0;
  std::vector<_mesh_descriptor*> made;
  // A negative first offset becomes UINT64_MAX, so the first bound check below stops the walk and
  // reports the chain as leaving the file.
  uint64_t start = first < 0 ? UINT64_MAX : uint64_t(first);
  // A zero or negative surface count walks nothing, and the import still returns 1.
  for (int32_t s = 0; s < surface_count; ++s) {
    // start is tested against size first so that size - start cannot underflow.
    if (start > size || size - start < kSurfaceHeaderSize) {
      chain_left_file = true;
      break;
    }
    ++walked;
    const uint8_t* surface = data + start;
    // All block offsets in a surface header count from the surface's own start.
    const int32_t shader_count = LoadI32LE(surface + 76);
    const int32_t vertex_count = LoadI32LE(surface + 80);
    const int32_t triangle_count = LoadI32LE(surface + 84);
    const int32_t triangles_at = LoadI32LE(surface + 88);
    const int32_t shaders_at = LoadI32LE(surface + 92);
    const int32_t texcoords_at = LoadI32LE(surface + 96);
    const int32_t vertices_at = LoadI32LE(surface + 100);
    const int32_t next = LoadI32LE(surface + 104);

    // Only the first shader record is checked, and only when there is one, since only its name is
    // read.
    const bool fits = Fits(size, start, triangles_at, triangle_count, 12) && Fits(size, start, texcoords_at, vertex_count, 8) &&
                      Fits(size, start, vertices_at, vertex_count, 8) &&
                      (shader_count <= 0 || Fits(size, start, shaders_at, 1, kShaderSize));
    if (!fits) {
      ++skipped_surfaces;
    } else if (uint32_t(vertex_count) > kMaxMeshVertices) {
      engine_log("!warning: md3 (%s): surface %s has %d vertices, more than 16-bit indices address; skipped.\n", path,
                 FixedName(surface + 4).c_str(), vertex_count);
    } else if (!budget.Take(start + uint64_t(vertices_at), uint64_t(vertex_count), start + uint64_t(triangles_at),
                            uint64_t(triangle_count)) ||
               !ChargeDescriptorGeometry(uint64_t(vertex_count), uint64_t(triangle_count) * 3)) {
      ++left_out;
    } else {
      std::vector<uint16_t> indices;
      indices.reserve(size_t(triangle_count) * 3);
      for (int32_t t = 0; t < triangle_count; ++t) {
        const uint8_t* tri = surface + triangles_at + size_t(t) * 12;
        const int32_t a = LoadI32LE(tri), b = LoadI32LE(tri + 4), c = LoadI32LE(tri + 8);
        // A triangle with any index outside its surface is dropped alone; the rest of the surface
        // is kept.
        if (a < 0 || b < 0 || c < 0 || a >= vertex_count || b >= vertex_count || c >= vertex_count) {
          ++skipped_triangles;
          continue;
        }
        // Storing b, a, c reverses each triangle's winding.
        indices.insert(indices.end(), {uint16_t(b), uint16_t(a), uint16_t(c)});
      }
      if (!indices.empty()) {
        // The first shader's name names the texture; an empty one falls back to the surface name
        // at offset 4.
        std::string texture = shader_count > 0 ? FixedName(surface + shaders_at) : std::string();
        if (texture.empty()) texture = FixedName(surface + 4);
        _string stem;
        _gmaterial2* material = nullptr;
        if (TextureStem(texture, stem)) {
          _string texture_name;
          texture_name.Concat(folder, stem);
          material = GetSurfaceMaterial(stream, texture_name.text, texture_name.text);
        } else {
          material = GetDefaultMaterial();
        }
        _string name;
        // Names are numbered by descriptors made, so skipped surfaces leave no gaps in the
        // numbering.
        MakeIndexedName(name, path, int32_t(made.size()));
        auto* d = new _mesh_descriptor(name.text, material);
        d->vertices.Resize(uint32_t(vertex_count));
        for (int32_t i = 0; i < vertex_count; ++i) {
          _mesh_vertex& v = d->vertices[uint32_t(i)];
          const uint8_t* xyz = surface + vertices_at + size_t(i) * 8;
          const uint8_t* st = surface + texcoords_at + size_t(i) * 8;
          // Positions are the raw 16-bit values with no scaling; the last two bytes of each 8-byte
          // vertex record are not read.
          for (int k = 0; k < 3; ++k) v.position[k] = float(LoadI16LE(xyz + 2 * k));
          v.position[3] = 1.0f;
          v.uv0[0] = LoadF32LE(st);
          v.uv0[1] = LoadF32LE(st + 4);
          v.uv1[0] = v.uv1[1] = -1.0f;
        }
        d->indices[0].Resize(uint32_t(indices.size()));
        std::memcpy(d->indices[0].data, indices.data(), indices.size() * sizeof(uint16_t));
        // Normals and tangents are computed from the kept triangles, not read from the file.
        GenerateNormals(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
        GenerateTangents(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
        made.push_back(d);
      }
    }
    // A surface smaller than its header cannot be followed by another.
    if (next < int32_t(kSurfaceHeaderSize)) {
      if (s + 1 < surface_count) chain_left_file = true;
      break;
    }
    start += uint64_t(next);
  }
  // info is filled once all surfaces are walked, from the final vertex and index counts.
  for (_mesh_descriptor* d : made) d->info.Format("nv: %u, ni: %u", d->vertices.count, d->indices[0].count);

  if (chain_left_file)
    engine_log("!warning: md3 (%s): the surface chain leaves the file after %d of %d surfaces.\n", path, walked,
               surface_count);
  if (skipped_surfaces)
    engine_log("!warning: md3 (%s): %u surfaces skipped for counts or offsets outside the file.\n", path,
               skipped_surfaces);
  if (skipped_triangles)
    engine_log("!warning: md3 (%s): %u triangles skipped for vertex indices outside their surface.\n", path,
               skipped_triangles);
  if (left_out)
    engine_log("!warning: md3 (%s): %u surfaces left out: they would copy more than %llu times the vertex or "
               "triangle records the file holds.\n",
               path, left_out, static_cast<unsigned long long>(_record_budget::kMultiple));
  // Once the header and version pass, the result is 1 even when no surface was made.
  return 1;
}

int ImportMD3(const char* path, const char* skin_file) {
  if (!path || !*path) return 0;
  // The stream is closed when this function returns, after ImportMD3From has read everything it
  // needs from its data.
  _stream stream(path, IO_READ);
  if (!stream.is_open) return 0;
  return ImportMD3From(stream, path, skin_file);
}
