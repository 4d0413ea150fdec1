// Mesh descriptors: GPU buffers, vertex-cache order, hull points and raw mesh files.
#include "scene/mesh_descriptor.h"

#include <GL/glew.h>
#include <lua5.2/lua.h>

#include <array>
#include <bit>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/planes.h"
#include "core/script.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "scene/convex.h"
#include "scene/material.h"
#include "scene/material_script_functions.h"
#include "scene/vertex_cache.h"

// The file is little-endian and vertices are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little, "raw mesh files are read by plain copies");

namespace {

// Vertex bone indices are bytes: a longer palette could not be addressed.
constexpr uint32_t kMaxBonePalette = 256;

// Only the pointer and count change hands, so the descriptor takes the read arrays without a copy.
// The locals take back whatever the descriptor held and free it when they go out of scope.
template <class T>
void SwapArrays(_fixed_array<T>& a, _fixed_array<T>& b) {
  std::swap(a.data, b.data);
  std::swap(a.count, b.count);
}

// The matrix is read column-major with the translation in m[12..14]. The bottom row is not applied
// and w is always 1.
void TransformPoint(_vec4& out, const float p[3], const _mat4* matrix) {
  if (!matrix) {
    out = {p[0], p[1], p[2], 1.0f};
    return;
  }
  const float* m = matrix->m;
  out = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
         m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14], 1.0f};
}

// Whether the positions can have a hull with volume: at least 4 finite points, not all in one
// plane. Flat meshes are an expected case, so they never reach the hull builder's error line.
bool MayHaveVolume(const _fixed_array<_mesh_vertex>& vertices) {
  // Fewer than four points, or any NaN or infinite coordinate, answers false before the
  // coplanarity test with tolerance 1e-6.
  if (vertices.count < 4) return false;
  std::vector<_vec4> points(vertices.count);
  for (uint32_t i = 0; i < vertices.count; ++i) {
    const float* p = vertices[i].position;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    points[i] = {p[0], p[1], p[2], 1.0f};
  }
  return !IsCoplanar(points.data(), vertices.count, 1e-6f);
}

// Bounds-checked reads of a raw mesh file: every length is checked against the bytes left
// before anything is allocated; the first failure is logged and ends the read.
class _raw_mesh_reader {
public:
  // A null source becomes "", so the log lines always have text to print.
  _raw_mesh_reader(_stream& in, const char* source) : in_(in), source_(source ? source : "") {}

  // Clamps to 0 when the position is past the size, so the unsigned subtraction cannot wrap into a
  // huge remainder.
  uint64_t Remaining() { return in_.Size() >= in_.Tell() ? in_.Size() - in_.Tell() : 0; }

  // The reason is cut at 256 bytes. It always returns false, so callers can write return
  // Refuse(...).
  bool Refuse(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char reason[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    engine_log("!warning: raw mesh %s refused: %s.\n", source_, reason);
    return false;
  }

  // The length is compared with the bytes left before reading. A zero-byte field skips Read
  // entirely.
  bool Bytes(void* out, uint64_t bytes, const char* field) {
    if (bytes > Remaining()) return Refuse("%s runs past the end of the file", field);
    if (bytes && in_.Read(out, 1, size_t(bytes)) != bytes) return Refuse("%s cannot be read", field);
    return true;
  }

  bool U8(uint8_t& value, const char* field) { return Bytes(&value, 1, field); }

  bool U32(uint32_t& value, const char* field) {
    uint8_t b[4];
    if (!Bytes(b, 4, field)) return false;
    // Little-endian assembly: bytes 01 02 00 00 give 0x201 = 513.
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }

  bool Text(_string& out, const char* field) {
    uint32_t length;
    if (!U32(length, field)) return false;
    // A length of exactly kMaxRawMeshNameLength is allowed, and the cap is what lets the fixed
    // stack buffer below hold any accepted name.
    if (length > kMaxRawMeshNameLength) return Refuse("%s length %u is over %u", field, length, kMaxRawMeshNameLength);
    char buffer[kMaxRawMeshNameLength];
    if (!Bytes(buffer, length, field)) return false;
    // Checked before Assign, so on refusal out keeps its old value.
    if (std::memchr(buffer, 0, length)) return Refuse("%s holds a NUL byte", field);
    out.Assign(buffer, length);
    return true;
  }

  // A count, then count elements of element_size bytes into the array.
  template <class T>
  bool Array(_fixed_array<T>& out, const char* field, uint32_t limit) {
    uint32_t count;
    if (!U32(count, field)) return false;
    // Both limits are checked before Resize, so a huge count in a short file never allocates. For
    // example, 1,000,000 vertices need 1,000,000 × sizeof(_mesh_vertex) bytes still unread; the
    // product is taken in 64 bits.
    if (count > limit) return Refuse("%s count %u is over %u", field, count, limit);
    if (uint64_t(count) * sizeof(T) > Remaining())
      return Refuse("%s count %u runs past the end of the file", field, count);
    out.Resize(count);
    // A failed Resize shows as null data; count is zeroed so the array never claims elements it
    // does not hold.
    if (count && !out.data) {
      out.count = 0;
      return Refuse("no memory for %u %s", count, field);
    }
    return Bytes(out.data, uint64_t(count) * sizeof(T), field);
  }

private:
  _stream& in_;
  const char* source_;
};

// A material script a raw mesh names comes with the model: it runs with the functions
// _gmaterial2::WriteScript writes, and those only make and fill the one material it is named
// for, its pictures loaded as they are.
struct _material_script_run {
  const char* material_name;
  // Stays 0 until the script has made its material; the setters refuse everything while it is 0.
  uint32_t material_id = 0;
};
// The run in progress. The functions below dereference it, so they are only registered for the
// duration of a run, and RawMeshMaterial saves and restores it around each one.
_material_script_run* material_script_run = nullptr;

int CreateTheScriptsGmaterial(lua_State* L) {
  ScriptArgs a(L, "CreateGmaterial");
  const char* name;
  if (!a.Exactly(1) || !a.Text(1, name)) return 0;
  // Three refusals: a second material, a material under another name, or a name any registered
  // object already holds.
  if (material_script_run->material_id != 0 || std::strcmp(name, material_script_run->material_name) != 0 ||
      !IsInvalid(FindClassByName(name))) {
    engine_log("!warning: material script %s may make only the material %s, once; %s not made.\n",
               material_script_run->material_name, material_script_run->material_name, name);
    return 0;
  }
  const int results = script::CreateGmaterial(L);
  // One result means script::CreateGmaterial pushed the new id; it is read back from the top of
  // the stack.
  if (results == 1) material_script_run->material_id = static_cast<uint32_t>(lua_tonumberx(L, -1, nullptr));
  return results;
}

// The call goes on when its first argument is the script's own material.
bool OnTheScriptsGmaterial(lua_State* L, const char* function) {
  ScriptArgs a(L, function);
  // a.Id(1) must equal the recorded id, so a script can touch no other material, even one it could
  // name.
  if (a.Count() >= 1 && material_script_run->material_id != 0 && a.Id(1) == material_script_run->material_id)
    return true;
  a.InvalidArgument(1);
  return false;
}

int SetTheScriptsGmaterialf(lua_State* L) {
  return OnTheScriptsGmaterial(L, "SetGmaterialf") ? script::SetGmaterialf(L) : 0;
}

int SetTheScriptsGmaterialui(lua_State* L) {
  return OnTheScriptsGmaterial(L, "SetGmaterialui") ? script::SetGmaterialui(L) : 0;
}

// No options: a normal map would write a picture file.
int LoadTheScriptsGmaterialImage(lua_State* L) {
  if (!OnTheScriptsGmaterial(L, "LoadGmaterialImage")) return 0;
  ScriptArgs a(L, "LoadGmaterialImage");
  const char* options;
  // Only a non-empty text fourth argument is refused here. A wrong count or a non-text options
  // argument falls through to script::LoadGmaterialImage, which refuses it.
  if (a.Count() == 4 && a.Text(4, options) && *options) {
    a.InvalidArgument(4);
    return 0;
  }
  return script::LoadGmaterialImage(L);
}

// Material scripts get only these four functions; getters, layer access and GetGmaterialLayer are
// absent.
const _script_function kMaterialScriptFunctions[] = {
    {"CreateGmaterial", CreateTheScriptsGmaterial},
    {"SetGmaterialui", SetTheScriptsGmaterialui},
    {"SetGmaterialf", SetTheScriptsGmaterialf},
    {"LoadGmaterialImage", LoadTheScriptsGmaterialImage},
};

// The material a raw mesh names, running its script when it is not registered yet; the
// default material when there is none (or only another kind of object under that name).
_gmaterial2* RawMeshMaterial(const _string& material_name, const char* source) {
  _class* found = FindClassByString(material_name);
  // A script runs only when the name is unregistered, non-empty, not the default material (which
  // GetDefaultMaterial makes itself) and a path inside the data root.
  if (IsInvalid(found) && !material_name.Empty() && !material_name.Equals(kDefaultMaterialName) &&
      IsContainedDataPath(material_name.text, "material script")) {
    _stream script(material_name.text, IO_READ);
    if (script.is_open) {
      // For the script's duration, its layer images load only from inside the data root and share
      // their pictures.
      const _contained_image_paths contained;
      _material_script_run run{material_name.text};
      // The outer run is restored afterwards, so a raw mesh loaded from within a material script
      // does not leave the outer run pointing at this one's stack frame.
      _material_script_run* const outer = material_script_run;
      material_script_run = &run;
      RunDataLuaText(script.Text(), material_name.text, kMaterialScriptFunctions, std::size(kMaterialScriptFunctions));
      material_script_run = outer;
      // Looked up again: the script may have made the material, or it may still be missing.
      found = FindClassByString(material_name);
    }
  }
  if (found->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(found);
  // Only an object of another type is logged; a name with no object at all falls back to the
  // default silently.
  if (!IsInvalid(found))
    engine_log("!warning: %s is a %s, not a material; %s uses %s.\n", material_name.text, found->GetTypeName(),
               source, kDefaultMaterialName);
  return GetDefaultMaterial();
}

}  // namespace

namespace {

// Never destroyed: descriptors go from static destructors.
std::unordered_set<const _mesh_descriptor*>& LiveDescriptors() {
  static auto* descriptors = new std::unordered_set<const _mesh_descriptor*>();
  return *descriptors;
}

}  // namespace

const std::unordered_set<const _mesh_descriptor*>& LiveMeshDescriptors() { return LiveDescriptors(); }

_mesh_descriptor::_mesh_descriptor(const char* descriptor_name, _gmaterial2* mesh_material)
    : _descriptor(CT_MESH_DESCRIPTOR, descriptor_name), material(mesh_material) {
  // The same reference ReplaceMaterial moves. The destructor does not drop it;
  // DeleteDescriptorReleasingMaterial does.
  if (material) ++material->reference_count;
  LiveDescriptors().insert(this);
}

_mesh_descriptor::~_mesh_descriptor() {
  LiveDescriptors().erase(this);
  if (vertex_buffer) glDeleteBuffers(1, &vertex_buffer);
  if (element_buffer) glDeleteBuffers(1, &element_buffer);
  hull_points.Free();
}

void _mesh_descriptor::ReplaceMaterial(_gmaterial2* new_material) {
  // Replacing a material with itself is a no-op, so its count is never lowered. The decrement is
  // guarded so a count already at 0 does not wrap.
  if (new_material == material) return;
  if (new_material) ++new_material->reference_count;
  if (material && material->reference_count) --material->reference_count;
  material = new_material;
}

void DeleteDescriptorReleasingMaterial(_mesh_descriptor* descriptor) {
  if (!descriptor) return;
  descriptor->ReplaceMaterial(nullptr);
  delete descriptor;
}

bool ChargeDescriptorGeometry(uint64_t vertex_count, uint64_t index_count) {
  // Each vertex costs sizeof(_mesh_vertex) and each index 2 bytes. For example, 1,000 vertices and
  // 3,000 indices cost 1,000 vertex sizes plus 6,000 bytes.
  return ChargeLoad(_load_cost::geometry_bytes, vertex_count * sizeof(_mesh_vertex) + index_count * sizeof(uint16_t));
}

bool _mesh_descriptor::SetPiece(const _mesh_piece& piece) {
  // Charged before anything is copied, so a refusal leaves the descriptor as it was. Index list 1
  // is never touched.
  if (!ChargeDescriptorGeometry(piece.vertices.size(), piece.indices.size())) return false;
  vertices.Assign(piece.vertices.data(), uint32_t(piece.vertices.size()));
  indices[0].Assign(piece.indices.data(), uint32_t(piece.indices.size()));
  return true;
}

bool _mesh_descriptor::Upload() {
  // Processes without a GL context (tools, fuzzing) have no buffer functions.
  if (!glGenBuffers || !glBindBuffer || !glBufferData || !glDeleteBuffers) {
    engine_log("!warning: no GL buffers, %s is not uploaded.\n", name.text);
    return false;
  }
  // Old buffers are deleted first, so re-uploading does not leak them. The bindings are reset to 0
  // after each fill so later GL code does not inherit them.
  if (vertex_buffer) glDeleteBuffers(1, &vertex_buffer);
  if (element_buffer) glDeleteBuffers(1, &element_buffer);
  glGenBuffers(1, &vertex_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.count) * GLsizeiptr(sizeof(_mesh_vertex)), vertices.data,
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenBuffers(1, &element_buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices[0].count) * GLsizeiptr(sizeof(uint16_t)),
               indices[0].data, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  return true;
}

bool _mesh_descriptor::OptimizeIndices() {
  // The reorder permutes the vertices; list 1 must follow. Each vertex carries its old
  // number in its reserved bytes through the reorder, which are restored afterwards.
  const uint32_t n = vertices.count;
  // Renumbering is done only when list 1 has entries; otherwise the reserved bytes are not
  // disturbed.
  const bool renumber = indices[1].count > 0;
  std::vector<std::array<uint8_t, 4>> saved;
  if (renumber) {
    saved.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(saved[i].data(), vertices[i].reserved, 4);
      std::memcpy(vertices[i].reserved, &i, 4);
    }
  }
  const bool reordered = OptimizeVertexCache(indices[0], vertices);
  if (renumber) {
    std::vector<uint32_t> new_number(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t old;
      std::memcpy(&old, vertices[i].reserved, 4);
      // Inverts the permutation: if the vertex first numbered 5 ends up at position 2, then
      // new_number[5] = 2, and every 5 in list 1 becomes 2.
      new_number[old] = i;
      std::memcpy(vertices[i].reserved, saved[old].data(), 4);
    }
    for (uint16_t& index : indices[1])
      if (index < n) index = uint16_t(new_number[index]);
  }
  // The flag is only ever set here, never cleared, so a failed reorder keeps an earlier setting.
  if (reordered) optimised = 1;
  return reordered;
}

void _mesh_descriptor::BuildHullPoints(float tolerance) {
  // Freed first, so stale points never survive a rebuild.
  hull_points.Free();
  if (MayHaveVolume(vertices)) {
    _convex hull;
    // The builder reads positions from the vertex array with the vertex size as stride. Rebuild
    // derives the polytope's corners from its planes.
    if (hull.planes.BuildConvexHull(vertices.count, vertices.data, sizeof(_mesh_vertex), tolerance) && hull.Rebuild())
      for (const _vec4& p : hull.vertices) hull_points.Append({p.x, p.y, p.z, 1.0f});
  }
  // Also reached when the builder or Rebuild fails, or the hull yields no corners; the positions
  // are then taken untransformed.
  if (hull_points.count == 0) AppendPositions(hull_points, nullptr);
}

void _mesh_descriptor::AppendPositions(_array<_vec4>& points, const _mat4* matrix) const {
  for (const _mesh_vertex& v : vertices) {
    _vec4 p;
    TransformPoint(p, v.position, matrix);
    points.Append(p);
  }
}

void _mesh_descriptor::CopyPositions(_array<_vec4>& points, const _mat4* matrix) const {
  // Unlike AppendPositions, earlier contents are discarded.
  points.Clear();
  AppendPositions(points, matrix);
}

// The field order here is the one ReadRawMeshFrom reads: name, material name, the two flag bytes,
// vertices, index lists 0 and 1, bone palette, then four reserved words. Counts and lengths are
// 32-bit little-endian.
bool _mesh_descriptor::WriteRawMesh(_stream* out) const {
  if (!out || !out->is_open) return false;
  bool ok = true;
  auto put = [&](const void* data, size_t bytes) {
    // A short write clears ok but writing goes on, so the result is false if any field failed.
    if (bytes && out->Write(data, 1, bytes) != bytes) ok = false;
  };
  auto put32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
  };
  // A null material is written as an empty name, for which the reader runs no material script.
  const char* material_name = material ? material->name.text : "";
  const uint32_t material_length = uint32_t(std::strlen(material_name));
  put32(uint32_t(name.length));
  put(name.text, size_t(name.length));
  put32(material_length);
  put(material_name, material_length);
  put(&optimised, 1);
  put(&has_lightmap_uv, 1);
  put32(vertices.count);
  put(vertices.data, size_t(vertices.count) * sizeof(_mesh_vertex));
  for (const _fixed_array<uint16_t>& list : indices) {
    put32(list.count);
    put(list.data, size_t(list.count) * sizeof(uint16_t));
  }
  put32(bone_palette.count);
  // Palette entries are single bytes, so the byte count equals the entry count.
  put(bone_palette.data, bone_palette.count);
  for (uint32_t word : reserved) put32(word);
  return ok;
}

bool _mesh_descriptor::Save() const {
  _stream out(name.text, IO_WRITE);
  if (!out.is_open) {
    engine_log("!warning: cannot write the raw mesh %s.\n", name.text);
    return false;
  }
  if (!WriteRawMesh(&out)) {
    engine_log("!warning: writing the raw mesh %s failed.\n", name.text);
    return false;
  }
  return true;
}

// Every field is read before any check. On any refusal the locals free what was read and nothing
// is registered.
_mesh_descriptor* ReadRawMeshFrom(_stream& in, const char* source) {
  _raw_mesh_reader r(in, source);
  _string name, material_name;
  uint8_t optimised = 0, has_lightmap_uv = 0;
  _fixed_array<_mesh_vertex> vertices;
  _fixed_array<uint16_t> lists[2];
  _fixed_array<uint8_t> palette;
  uint8_t reserved_bytes[16];
  // Only vertices and the palette have element limits; index lists are bounded by the bytes left
  // in the file.
  if (!r.Text(name, "descriptor name") || !r.Text(material_name, "material name") ||
      !r.U8(optimised, "optimised flag") || !r.U8(has_lightmap_uv, "lightmap flag") ||
      !r.Array(vertices, "vertex", kMaxMeshVertices) || !r.Array(lists[0], "index list 0", UINT32_MAX) ||
      !r.Array(lists[1], "index list 1", UINT32_MAX) || !r.Array(palette, "bone palette", kMaxBonePalette) ||
      !r.Bytes(reserved_bytes, sizeof reserved_bytes, "reserved words"))
    return nullptr;
  if (name.Empty()) {
    r.Refuse("empty descriptor name");
    return nullptr;
  }
  // Both index lists are charged, although only list 0 is drawn.
  if (!ChargeDescriptorGeometry(vertices.count, uint64_t(lists[0].count) + lists[1].count)) {
    r.Refuse("its load made all the geometry it may");
    return nullptr;
  }
  for (int l = 0; l < 2; ++l) {
    for (uint32_t i = 0; i < lists[l].count; ++i) {
      // For example, a mesh with 3 vertices refuses an index of 3 in either list.
      if (lists[l][i] >= vertices.count) {
        r.Refuse("index %u of list %d is not below the vertex count %u", lists[l][i], l, vertices.count);
        return nullptr;
      }
    }
  }
  // Skinned vertices address the palette.
  if (palette.count) {
    // Only meshes with a palette are checked; the bone bytes of unskinned vertices may hold
    // anything.
    for (uint32_t i = 0; i < vertices.count; ++i) {
      for (uint8_t bone : vertices[i].bone_indices) {
        if (bone >= palette.count) {
          r.Refuse("bone %u of vertex %u is not in the palette of %u", bone, i, palette.count);
          return nullptr;
        }
      }
    }
  }

  // This may run a material script, which is why the descriptor's name is checked for being taken
  // only afterwards.
  _gmaterial2* material = RawMeshMaterial(material_name, source ? source : "");
  // Null only when even the default material cannot be had, because another kind of object holds
  // its name.
  if (!material) {
    r.Refuse("no material");
    return nullptr;
  }
  // Neither the material script nor the file may take over another object's name.
  if (!IsInvalid(FindClassByString(name))) {
    r.Refuse("the name %s is taken", name.text);
    return nullptr;
  }

  // The constructor registers the descriptor and takes the material reference.
  _mesh_descriptor* descriptor = new _mesh_descriptor(name.text, material);
  descriptor->optimised = optimised;
  descriptor->has_lightmap_uv = has_lightmap_uv;
  SwapArrays(descriptor->vertices, vertices);
  SwapArrays(descriptor->indices[0], lists[0]);
  SwapArrays(descriptor->indices[1], lists[1]);
  SwapArrays(descriptor->bone_palette, palette);
  // The 16 bytes become four little-endian words, in the same way as U32.
  for (int i = 0; i < 4; ++i)
    descriptor->reserved[i] = uint32_t(reserved_bytes[i * 4]) | uint32_t(reserved_bytes[i * 4 + 1]) << 8 |
                              uint32_t(reserved_bytes[i * 4 + 2]) << 16 | uint32_t(reserved_bytes[i * 4 + 3]) << 24;
  // Only logged: a mesh that is not optimised is still accepted and is not reordered here.
  if (!optimised) engine_log("!warning: non-opt( %s).", descriptor->name.text);
  return descriptor;
}

int ReadRawMesh(const char* path) {
  if (!path || !*path) return 0;
  // A registered name counts as success without reading, even if the object is not a mesh
  // descriptor.
  if (!IsInvalid(FindClassByName(path))) return 1;
  const _load_scope load(path);
  _stream in(path, IO_READ);
  if (!in.is_open) return 0;
  _mesh_descriptor* descriptor = ReadRawMeshFrom(in, path);
  if (!descriptor) return 0;
  // The upload result is ignored: without GL buffers the descriptor stays registered and 1 is
  // still returned.
  descriptor->Upload();
  return 1;
}
