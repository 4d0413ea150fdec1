// GLM reader. The surface hierarchy names each surface and its shader; level of detail 0
// holds the surfaces' geometry one after the other. Every count and offset is checked against
// the file before anything is read through it: a hierarchy or a surface that leaves the file
// ends the walk, a triangle or weight that points outside its tables is left out.
#include "import/glm_import.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/byte_order.h"
#include "core/class_registry.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "import/md3_import.h"
#include "import/record_budget.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

namespace {

// The header fields read below, at offsets 140 to 159, all lie inside these 164 bytes.
constexpr size_t kHeaderSize = 164;
constexpr size_t kNameSize = 64;
// An entry holds a 64-byte name at 0, a 64-byte shader at 68 and a child count at 140. One 4-byte
// index per child follows it.
constexpr size_t kHierarchyEntrySize = 144;  // without child indices
constexpr size_t kSurfaceHeaderSize = 40;
// A vertex holds a normal at 0, a position at 12, a packed weight word at 24 and four weight bytes
// at 28. Texture coordinates sit in a separate table of 8 bytes per vertex.
constexpr size_t kVertexSize = 32;
constexpr size_t kSkinLineSize = 512;

// Engine bone id of each bone of a 72-bone skeleton.
constexpr uint8_t kBoneRemap72[72] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  10, 10, 11, 12, 13, 14, 15,
                                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 34, 35, 35,
                                      30, 31, 31, 32, 33, 33, 32, 33, 33, 34, 35, 35, 36, 37, 38, 39, 40, 41,
                                      42, 42, 43, 44, 44, 43, 44, 44, 45, 46, 46, 45, 46, 46, 47, 48, 48, 52};


// A name ends at its first NUL. A name that fills all 64 bytes without one is kept whole.
std::string FixedName(const uint8_t* p) {
  const void* nul = std::memchr(p, 0, kNameSize);
  const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : kNameSize;
  return std::string(reinterpret_cast<const char*>(p), length);
}

// The file name of a shader without folder and extension; false when that leaves no usable
// name (nothing, "." or "..").
bool ShaderStem(const std::string& shader, _string& stem) {
  stem.Assign(LastPathPart(shader.c_str()));
  StripExtension(stem);
  // When this fails, the surface falls back to the default material.
  return !stem.Empty() && !stem.Equals(".") && !stem.Equals("..");
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// shown decides whether a surface's geometry is built. Hidden surfaces are still walked so that
// later ones can be reached.
struct _glm_surface_entry {
  std::string name;
  std::string texture;
  bool shown = false;
};

// What went wrong in one file, logged once each at the end.
struct _glm_faults {
  bool hierarchy_short = false;
  bool surfaces_short = false;
  uint32_t triangles = 0;
  uint32_t weights = 0;
  uint32_t oversized = 0;
  uint32_t left_out = 0;
};

}  // namespace

// Counts every hierarchy entry looked up in a skin, across all files.
uint64_t glm_skin_probes = 0;

// Only a line's last comma becomes a space, and its first two blank-separated words form a pair:
// "torso,skins/torso.tga" gives (torso, skins/torso.tga), while "a,b,c" gives ("a,b", "c"). Lines
// with fewer than two words are dropped.
std::vector<std::pair<std::string, std::string>> ReadGLMSkin(const char* text, size_t size) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!text) return pairs;
  size_t p = 0;
  while (p < size) {
    std::string line = NextBufferedLine(text, size, p, kSkinLineSize);
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) line[comma] = ' ';
    std::string words[2];
    size_t at = 0;
    int found = 0;
    for (; found < 2; ++found) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (at == line.size()) break;
      const size_t start = at;
      while (at < line.size() && !IsBlank(line[at])) ++at;
      words[found] = line.substr(start, at - start);
    }
    // Pairs keep file order, and duplicate names are all kept here.
    if (found == 2) pairs.emplace_back(words[0], words[1]);
  }
  return pairs;
}

// Returns 0 only when the path or the stream is missing. Every problem in the file's contents is
// logged and still returns 1.
int ImportGLMWithSkin(_stream& stream, const char* path, const char* skin_file, const char* skin_text,
                      size_t skin_size) {
  if (!path || !stream.is_open || !stream.data) return 0;
  const uint8_t* data = stream.data;
  const size_t size = stream.size;
  const float scale = (std::strstr(path, "walker") || std::strstr(path, "mutant_brute")) ? 1.0f / 32.0f : 1.0f / 64.0f;

  // Any skin text, even one without usable pairs, makes the import skinned. Every surface missing
  // from the skin is then hidden.
  const bool skinned = skin_text != nullptr;
  std::vector<std::pair<std::string, std::string>> skin;
  // The texture of each surface name: the skin's first line of that name.
  std::unordered_map<std::string_view, const std::string*> skin_texture;
  if (skinned) {
    skin = ReadGLMSkin(skin_text, skin_size);
    // The views point into skin's strings, so skin must stay unchanged while the map is used.
    // emplace keeps the first line of a repeated name.
    for (const auto& pair : skin) skin_texture.emplace(pair.first, &pair.second);
  } else
    engine_log("!warning: no %s file found - import as a non-skinned mesh.", skin_file ? skin_file : "");

  if (size < kHeaderSize) {
    engine_log("!warning: glm (%s): shorter than its header.\n", path);
    return 1;
  }
  const int32_t bone_count = LoadI32LE(data + 140);
  const int32_t lod_offset = LoadI32LE(data + 148);
  const int32_t surface_count = LoadI32LE(data + 152);
  const int32_t hierarchy_offset = LoadI32LE(data + 156);
  _glm_faults faults;

  // Surface hierarchy: names and shaders, in surface order.
  std::vector<_glm_surface_entry> entries;
  // A negative offset becomes UINT64_MAX, so the first bound check below fails at once.
  uint64_t at = hierarchy_offset < 0 ? UINT64_MAX : uint64_t(hierarchy_offset);
  for (int32_t s = 0; s < surface_count; ++s) {
    // at > size is tested first, so that size - at cannot wrap.
    if (at > size || size - at < kHierarchyEntrySize) {
      faults.hierarchy_short = true;
      break;
    }
    const uint8_t* entry = data + at;
    const int32_t children = LoadI32LE(entry + 140);
    // The child indices must fit after the entry as well. The product is taken in 64 bits, so a
    // huge count cannot wrap.
    if (children < 0 || uint64_t(children) * 4 > size - at - kHierarchyEntrySize) {
      faults.hierarchy_short = true;
      break;
    }
    _glm_surface_entry e;
    e.name = FixedName(entry);
    const std::string shader = FixedName(entry + 68);
    // Names starting with '*' and the name "stupidtriangle_off" are never shown.
    bool shown = (e.name.empty() || e.name[0] != '*') && e.name != "stupidtriangle_off";
    e.texture = shader;
    if (skinned) {
      ++glm_skin_probes;
      const auto line = skin_texture.find(e.name);
      if (line != skin_texture.end())
        e.texture = *line->second;
      else
        shown = false;
    }
    // This test runs on the final texture, so it also applies to textures taken from the skin.
    if (e.texture.find('*') != std::string::npos || e.texture.find("caps.") != std::string::npos) shown = false;
    e.shown = shown;
    entries.push_back(std::move(e));
    // The next entry starts after this entry's child indices.
    at += kHierarchyEntrySize + uint64_t(children) * 4;
  }

  _string folder;
  folder.Assign(path, size_t(LastPathPart(path) - path));

  // Level of detail 0: its end, a table of surface offsets, then the surfaces in order.
  uint64_t start = UINT64_MAX;
  // The walk skips the 4-byte field and the offset table and reads the surfaces back to back: an
  // offset of 1000 with 3 surfaces starts at 1016. A negative offset or count leaves start at
  // UINT64_MAX.
  if (lod_offset >= 0 && surface_count >= 0)
    start = uint64_t(lod_offset) + 4 + uint64_t(surface_count) * 4;
  // k counts only the meshes built, so mesh names stay consecutive when surfaces are hidden or
  // skipped.
  int32_t k = 0;
  // Surfaces may overlap, each reading what the next ones hold; each copies it.
  _piece_budget budget(kVertexSize, 12);
  for (size_t s = 0; s < entries.size(); ++s) {
    if (start > size || size - start < kSurfaceHeaderSize) {
      faults.surfaces_short = true;
      break;
    }
    const uint8_t* surface = data + start;
    const int32_t vertex_count = LoadI32LE(surface + 12);
    const int32_t triangle_count = LoadI32LE(surface + 20);
    const int32_t reference_count = LoadI32LE(surface + 28);
    const int32_t end = LoadI32LE(surface + 36);
    const uint64_t left = size - start - kSurfaceHeaderSize;
    // 12 bytes per triangle, 32 plus 8 per vertex and 4 per reference: 100 vertices, 50 triangles
    // and 10 references need 4,640 bytes after the 40-byte header. Any negative count is treated
    // as needing more than the file holds.
    const uint64_t needed = vertex_count < 0 || triangle_count < 0 || reference_count < 0
                                ? UINT64_MAX
                                : uint64_t(triangle_count) * 12 + uint64_t(vertex_count) * (kVertexSize + 8) +
                                      uint64_t(reference_count) * 4;
    if (needed > left) {
      faults.surfaces_short = true;
      break;
    }
    const uint8_t* triangles = surface + kSurfaceHeaderSize;
    const uint8_t* vertices = triangles + size_t(triangle_count) * 12;
    const uint8_t* texcoords = vertices + size_t(vertex_count) * kVertexSize;
    const uint8_t* references = texcoords + size_t(vertex_count) * 8;

    // The vertex limit and the budgets are only charged for shown surfaces.
    if (entries[s].shown && uint32_t(vertex_count) > kMaxMeshVertices) {
      ++faults.oversized;
    } else if (entries[s].shown && (!budget.Take(uint64_t(vertices - data), uint64_t(vertex_count),
                                                 uint64_t(triangles - data), uint64_t(triangle_count)) ||
                                    !ChargeDescriptorGeometry(uint64_t(vertex_count), uint64_t(triangle_count) * 3))) {
      ++faults.left_out;
    } else if (entries[s].shown) {
      std::vector<uint16_t> indices;
      indices.reserve(size_t(triangle_count) * 3);
      for (int32_t t = 0; t < triangle_count; ++t) {
        const uint8_t* tri = triangles + size_t(t) * 12;
        const int32_t a = LoadI32LE(tri), b = LoadI32LE(tri + 4), c = LoadI32LE(tri + 8);
        if (a < 0 || b < 0 || c < 0 || a >= vertex_count || b >= vertex_count || c >= vertex_count) {
          ++faults.triangles;
          continue;
        }
        // The order b, a, c reverses each triangle's winding.
        indices.insert(indices.end(), {uint16_t(b), uint16_t(a), uint16_t(c)});
      }
      // A surface whose triangles were all skipped builds no mesh and does not advance k.
      if (!indices.empty()) {
        _string stem;
        _gmaterial2* material = nullptr;
        if (ShaderStem(entries[s].texture, stem)) {
          _string material_name;
          material_name.Concat(folder, stem);
          // The stem as the texture base: the images come from the model's folder only.
          material = GetSurfaceMaterial(stream, material_name.text, stem.text);
        } else {
          material = GetDefaultMaterial();
        }
        _string name;
        MakeIndexedName(name, path, k);
        auto* d = new _mesh_descriptor(name.text, material);
        d->vertices.Resize(uint32_t(vertex_count));
        std::vector<uint8_t> palette;
        for (int32_t i = 0; i < vertex_count; ++i) {
          _mesh_vertex& v = d->vertices[uint32_t(i)];
          const uint8_t* in = vertices + size_t(i) * kVertexSize;
          const uint8_t* st = texcoords + size_t(i) * 8;
          for (int c = 0; c < 3; ++c) {
            v.normal[c] = LoadF32LE(in + 4 * c);
            v.position[c] = LoadF32LE(in + 12 + 4 * c) * scale;
          }
          v.position[3] = 1.0f;
          v.uv0[0] = LoadF32LE(st);
          v.uv0[1] = LoadF32LE(st + 4);
          v.uv1[0] = v.uv1[1] = -1.0f;
          // Without a skin, vertices carry no bone weights.
          if (!skinned) continue;
          const uint32_t word = LoadU32LE(in + 24);
          // The top two bits give 1 to 4 weights.
          const uint32_t weights = (word >> 30) + 1;
          float sum = 0.0f;
          for (uint32_t w = 0; w < weights; ++w) {
            // Each weight's reference takes 5 bits, at bit 5w of the word.
            const uint32_t reference = (word >> (5 * w)) & 31;
            // Bits 8 and 9 of the weight lie above the five-bit references (bits 20 + 2w, 21 + 2w).
            const uint32_t value = in[28 + w] | ((word >> (12 + 2 * w)) & 0x300);
            // The last weight is whatever remains of 1. Two weights with a stored value of 700
            // give 0.684 and 0.316. A dropped weight's share still counts in sum.
            const float weight = w + 1 < weights ? float(value) / 1023.0f : 1.0f - sum;
            sum += weight;
            int32_t bone = -1;
            // A reference outside the surface's table, or a bone the remap below rejects, drops
            // the weight.
            if (reference < uint32_t(reference_count)) {
              bone = int32_t(LoadU32LE(references + 4 * reference) & 0xFF);
              if (bone_count == 72) bone = bone < 72 ? kBoneRemap72[bone] : -1;
            }
            if (bone < 0) {
              ++faults.weights;
              continue;
            }
            size_t slot = 0;
            while (slot < palette.size() && palette[slot] != uint8_t(bone)) ++slot;
            if (slot == palette.size()) palette.push_back(uint8_t(bone));
            v.bone_indices[w] = uint8_t(slot);
            v.bone_weights[w] = weight;
          }
        }
        d->indices[0].Resize(uint32_t(indices.size()));
        std::memcpy(d->indices[0].data, indices.data(), indices.size() * sizeof(uint16_t));
        d->bone_palette.Resize(uint32_t(palette.size()));
        if (!palette.empty()) std::memcpy(d->bone_palette.data, palette.data(), palette.size());
        // This runs after positions, normals and texture coordinates are all filled.
        GenerateTangents(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
        ++k;
      }
    }
    // A surface that ends inside its own header cannot be followed by another.
    if (end < int32_t(kSurfaceHeaderSize)) {
      if (s + 1 < entries.size()) faults.surfaces_short = true;
      break;
    }
    start += uint64_t(end);
  }

  // Each fault is logged once per file, after both walks.
  if (faults.hierarchy_short)
    engine_log("!warning: glm (%s): the surface hierarchy leaves the file after %u of %d surfaces.\n", path,
               uint32_t(entries.size()), surface_count);
  if (faults.surfaces_short) engine_log("!warning: glm (%s): the surfaces of level 0 leave the file.\n", path);
  if (faults.oversized)
    engine_log("!warning: glm (%s): %u surfaces have more vertices than 16-bit indices address; skipped.\n", path,
               faults.oversized);
  if (faults.left_out)
    engine_log("!warning: glm (%s): %u surfaces left out: they would copy more than %llu times the vertex or "
               "triangle records the file holds.\n",
               path, faults.left_out, static_cast<unsigned long long>(_record_budget::kMultiple));
  if (faults.triangles)
    engine_log("!warning: glm (%s): %u triangles skipped for vertex indices outside their surface.\n", path,
               faults.triangles);
  if (faults.weights)
    engine_log("!warning: glm (%s): %u bone weights dropped for bone references outside their table.\n", path,
               faults.weights);
  return 1;
}

int ImportGLMFrom(_stream& stream, const char* path, const char* skin_file) {
  if (!path || !stream.is_open || !stream.data) return 0;
  // With no skin name, the import is unskinned, and the warning still logs with an empty name.
  if (!skin_file || !*skin_file) return ImportGLMWithSkin(stream, path, "", nullptr, 0);
  // A skin that cannot be opened leads to an unskinned import, and the warning names the skin
  // file.
  _stream skin(skin_file, IO_READ);
  if (skin.is_open && skin.data) return ImportGLMWithSkin(stream, path, skin_file, skin.Text(), skin.size);
  return ImportGLMWithSkin(stream, path, skin_file, nullptr, 0);
}

// Returns 0 for an empty path or a file that cannot be opened. Otherwise it returns what
// ImportGLMFrom returns.
int ImportGLM(const char* path, const char* skin_file) {
  if (!path || !*path) return 0;
  _stream stream(path, IO_READ);
  if (!stream.is_open) return 0;
  return ImportGLMFrom(stream, path, skin_file);
}
