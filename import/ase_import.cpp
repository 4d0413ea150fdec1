// ASE reader. The text is a stream of blank-separated tokens; keywords start with '*' and
// open blocks in braces, which are followed by counting braces. Numbers are read with the
// letters 'A', 'B', 'C' and ':' as separators too, so the "A:" labels of face lines vanish.
// Every list index is checked against its list; a face that names something outside is left
// out.
#include "import/ase_import.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

#include "core/class_registry.h"
#include "core/log.h"
#include "core/planes.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"
#include "scene/vertex_welder.h"

namespace {

// Submaterials nest; deeper ones than this are skipped with their blocks.
constexpr uint32_t kMaxMaterialDepth = 16;

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\v' || c == '\f'; }

bool IsNumberSeparator(char c) { return IsSeparator(c) || c == 'A' || c == 'B' || c == 'C' || c == ':'; }

bool ParseUnsigned(std::string_view token, uint64_t& out) {
  if (token.empty()) return false;
  const auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), out);
  return error == std::errc() && stop == token.data() + token.size();
}

}  // namespace

struct _ase_reader::_cursor {
  const char* p;
  const char* end;

  // A token of the ordinary kind: a run of non-separators, or a quoted text up to its closing
  // quote on the same line (so a brace inside a name is no brace).
  std::string_view Peek() const {
    const char* q = p;
    while (q < end && IsSeparator(*q)) ++q;
    const char* start = q;
    if (q < end && *q == '"') {
      ++q;
      while (q < end && *q != '"' && *q != '\n' && *q != '\r') ++q;
      if (q < end && *q == '"') ++q;
    }
    while (q < end && !IsSeparator(*q)) ++q;
    return std::string_view(start, size_t(q - start));
  }
  std::string_view Word() {
    const std::string_view token = Peek();
    p = token.data() + token.size();
    return token;
  }
  bool Done() const { return Peek().empty(); }

  // The next number token, or "" (nothing consumed) when the next thing is a keyword or a
  // brace: a missing value never swallows the structure that follows it.
  std::string_view NumberToken() {
    const char* q = p;
    while (q < end && IsNumberSeparator(*q)) ++q;
    if (q >= end || *q == '*' || *q == '{' || *q == '}') return {};
    const char* start = q;
    while (q < end && !IsNumberSeparator(*q)) ++q;
    p = q;
    return std::string_view(start, size_t(q - start));
  }
  float Float() {
    const std::string_view token = NumberToken();
    const char* first = token.data();
    const char* last = first + token.size();
    if (first < last && *first == '+') ++first;
    float value = 0.0f;
    const auto [stop, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || stop == first || !std::isfinite(value)) return 0.0f;
    return value;
  }
  // An index or count; UINT64_MAX for anything that is no whole unsigned number.
  uint64_t Index() {
    uint64_t value;
    return ParseUnsigned(NumberToken(), value) ? value : UINT64_MAX;
  }
  // The rest of the line up to a tab or line end, without the blanks around it.
  std::string_view Line() {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* start = p;
    while (p < end && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\0') ++p;
    const char* stop = p;
    while (stop > start && stop[-1] == ' ') --stop;
    return std::string_view(start, size_t(stop - start));
  }
  // Consumes the "{" of a block; false (nothing consumed) when the next token is none.
  bool Open() {
    if (Peek() != "{") return false;
    Word();
    return true;
  }
  // The next keyword inside the block opened last, or "" at its closing brace (consumed) or
  // at the end of the text. depth counts the nested braces passed on the way.
  std::string_view NextInBlock(uint32_t& depth) {
    for (std::string_view token = Word(); !token.empty(); token = Word()) {
      if (token == "{") {
        ++depth;
      } else if (token == "}") {
        if (depth == 0) return {};
        --depth;
      } else if (token[0] == '*') {
        return token;
      }
    }
    return {};
  }
  void SkipBlock() {
    if (!Open()) return;
    uint32_t depth = 0;
    while (!NextInBlock(depth).empty()) {
    }
  }
};

_ase_reader::_ase_reader(_stream* in) : stream(in) {}

_ase_material* _ase_reader::NewMaterial() {
  owned_materials_.push_back(std::make_unique<_ase_material>());
  return owned_materials_.back().get();
}

size_t _ase_reader::KeptNameLength(size_t length) {
  if (length <= kMaxAseNameLength) return length;
  ++cut_names;
  return kMaxAseNameLength;
}

bool _ase_reader::TakeCount(uint64_t n) {
  if (n > count_budget_) return false;
  count_budget_ -= size_t(n);
  return true;
}

_ase_reader::~_ase_reader() = default;

bool _ase_reader::Parse() {
  if (!stream || !stream->is_open || !stream->Text()) return false;
  ParseText(stream->Text(), stream->size);
  return true;
}

void _ase_reader::ParseText(const char* text, size_t size) {
  if (!text) return;
  // Every list entry takes a token of its own, and a token and its separator two bytes: the
  // counts of a file together never need more entries than that.
  count_budget_ = size / 2 + 1;
  _cursor c{text, text + size};
  for (std::string_view token = c.Word(); !token.empty(); token = c.Word()) {
    if (token == "*GEOMOBJECT") {
      auto object = std::make_unique<_ase_geomobject>();
      ReadGeomObject(c, *object);
      objects.push_back(std::move(object));
    } else if (token == "*MATERIAL_LIST") {
      ReadMaterialList(c);
    }
  }
}

void _ase_reader::ReadMaterialList(_cursor& c) {
  if (!c.Open()) return;
  uint32_t depth = 0;
  for (std::string_view key = c.NextInBlock(depth); !key.empty(); key = c.NextInBlock(depth)) {
    if (key == "*MATERIAL_COUNT") {
      const uint64_t n = c.Index();
      if (TakeCount(n)) materials.resize(size_t(n));
    } else if (key == "*MATERIAL") {
      const uint64_t i = c.Index();
      if (i >= materials.size()) {
        c.SkipBlock();
        continue;
      }
      materials[i] = NewMaterial();
      ReadMaterial(c, *materials[i], 0);
    }
  }
}

void _ase_reader::ReadMaterial(_cursor& c, _ase_material& material, uint32_t depth_of_material) {
  if (!c.Open()) return;
  uint32_t depth = 0;
  for (std::string_view key = c.NextInBlock(depth); !key.empty(); key = c.NextInBlock(depth)) {
    if (key == "*MATERIAL_NAME") {
      const std::string_view line = c.Line();
      material.name.Assign(line.data(), KeptNameLength(line.size()));
    } else if (key == "*MATERIAL_CLASS") {
      const std::string_view line = c.Line();
      material.class_name.Assign(line.data(), line.size());
    } else if (key == "*MATERIAL_XP_TYPE") {
      if (c.Peek() != "{" && c.Peek() != "}" && c.Peek().substr(0, 1) != "*") c.Word();
    } else if (key == "*MATERIAL_TWOSIDED") {
      material.two_sided = 1;
    } else if (key == "*MAP_DIFFUSE" || key == "*MAP_OPACITY" || key == "*MAP_BUMP") {
      std::unique_ptr<_ase_map>& slot = key == "*MAP_DIFFUSE"   ? material.diffuse_map
                                        : key == "*MAP_OPACITY" ? material.opacity_map
                                                                : material.bump_map;
      slot = std::make_unique<_ase_map>();
      ReadMap(c, *slot);
    } else if (key == "*NUMSUBMTLS") {
      const uint64_t n = c.Index();
      if (TakeCount(n)) material.submaterials.resize(size_t(n));
    } else if (key == "*SUBMATERIAL") {
      const uint64_t i = c.Index();
      if (i >= material.submaterials.size() || depth_of_material + 1 >= kMaxMaterialDepth) {
        c.SkipBlock();
        continue;
      }
      _ase_material* sub = NewMaterial();
      ReadMaterial(c, *sub, depth_of_material + 1);
      // Every submaterial copies its parent's name: the joined name is kept short too.
      _string joined;
      joined.Concat(material.name, sub->name);
      sub->name.Assign(joined.text, KeptNameLength(size_t(joined.length)));
      material.submaterials[i] = sub;
    }
  }
}

void _ase_reader::ReadMap(_cursor& c, _ase_map& map) {
  if (!c.Open()) return;
  uint32_t depth = 0;
  for (std::string_view key = c.NextInBlock(depth); !key.empty(); key = c.NextInBlock(depth)) {
    if (key == "*MAP_NAME") {
      const std::string_view line = c.Line();
      map.name.Assign(line.data(), line.size());
    } else if (key == "*MAP_CLASS") {
      const std::string_view line = c.Line();
      map.class_name.Assign(line.data(), line.size());
    } else if (key == "*BITMAP") {
      const std::string_view line = c.Line();
      std::string text;
      for (char ch : line)
        if (ch != '"') text += ch;
      // Only the file name counts, so the texture stays in the model's folder.
      const char* file = LastPathPart(text.c_str());
      map.bitmap.Assign("");
      if (*file && std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0) map.bitmap.Concat(folder, file);
    }
  }
}

void _ase_reader::ReadGeomObject(_cursor& c, _ase_geomobject& object) {
  positions_.clear();
  tvertices_.clear();
  faces_.clear();
  if (c.Open()) {
    uint32_t depth = 0;
    for (std::string_view key = c.NextInBlock(depth); !key.empty(); key = c.NextInBlock(depth)) {
      if (key == "*MATERIAL_REF") {
        const uint64_t i = c.Index();
        object.material = i < materials.size() ? materials[i] : nullptr;
      } else if (key == "*MESH_NUMVERTEX" || key == "*MESH_NUMTVERTEX" || key == "*MESH_NUMFACES") {
        uint64_t n = c.Index();
        if (!TakeCount(n)) n = 0;
        if (key == "*MESH_NUMVERTEX") {
          positions_.assign(size_t(n) * 3, 0.0f);
        } else if (key == "*MESH_NUMTVERTEX") {
          tvertices_.assign(size_t(n) * 2, 0.0f);
        } else {
          _ase_face empty;
          std::memset(&empty, 0, sizeof empty);
          faces_.assign(size_t(n), empty);
        }
      } else if (key == "*MESH_NUMTVFACES") {
        c.NumberToken();
      } else if (key == "*MESH_VERTEX") {
        const uint64_t i = c.Index();
        float xyz[3];
        for (float& v : xyz) v = c.Float();
        if (i < positions_.size() / 3) std::memcpy(&positions_[size_t(i) * 3], xyz, sizeof xyz);
      } else if (key == "*MESH_TVERT") {
        const uint64_t i = c.Index();
        const float u = c.Float(), v = c.Float();
        c.Float();
        if (i < tvertices_.size() / 2) {
          tvertices_[size_t(i) * 2] = u;
          tvertices_[size_t(i) * 2 + 1] = flip ? 1.0f - v : v;
        }
      } else if (key == "*MESH_FACE") {
        const uint64_t i = c.Index();
        uint64_t corner[3];
        for (uint64_t& v : corner) v = c.Index();
        for (int k = 0; k < 3; ++k) c.NumberToken();  // edge flags
        uint64_t material_id = 0;
        if (c.Peek() == "*MESH_SMOOTHING") {
          c.Word();
          uint64_t groups;
          if (ParseUnsigned(c.Peek(), groups)) c.Word();
        }
        if (c.Peek() == "*MESH_MTLID") {
          c.Word();
          material_id = c.Index();
        }
        if (i >= faces_.size()) continue;
        _ase_face& face = faces_[i];
        for (int k = 0; k < 3; ++k) face.positions[k] = corner[k] > UINT32_MAX ? UINT32_MAX : uint32_t(corner[k]);
        face.material_id = material_id > UINT32_MAX ? UINT32_MAX : uint32_t(material_id);
        face.given = 1;
      } else if (key == "*MESH_TFACE") {
        const uint64_t i = c.Index();
        uint64_t corner[3];
        for (uint64_t& v : corner) v = c.Index();
        if (i >= faces_.size()) continue;
        for (int k = 0; k < 3; ++k) faces_[i].textures[k] = corner[k] > UINT32_MAX ? UINT32_MAX : uint32_t(corner[k]);
      }
    }
  }

  // Faces that name a position or texture vertex outside the lists are left out.
  const size_t position_count = positions_.size() / 3;
  const size_t tvertex_count = tvertices_.size() / 2;
  std::vector<const _ase_face*> usable;
  usable.reserve(faces_.size());
  for (const _ase_face& face : faces_) {
    if (!face.given) continue;
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      inside = inside && face.positions[k] < position_count;
      inside = inside && (tvertex_count == 0 || face.textures[k] < tvertex_count);
    }
    if (inside)
      usable.push_back(&face);
    else
      ++skipped_faces;
  }

  const _ase_material* material = object.material;
  if (material && !material->submaterials.empty()) {
    // One sub-mesh per submaterial its faces use, in slot order; ids without a submaterial go
    // last, under the default material. Only the slots used are visited: a material of many
    // slots costs each object no more than its faces.
    const size_t slots = material->submaterials.size();
    std::map<size_t, std::vector<const _ase_face*>> by_slot;
    for (const _ase_face* face : usable) {
      const size_t id = face->material_id;
      const bool known = id < slots && material->submaterials[id];
      by_slot[known ? id : slots].push_back(face);
    }
    split_lists += by_slot.size();
    for (const auto& [slot, faces] : by_slot)
      BuildSubmeshes(object, faces, slot < slots ? material->submaterials[slot] : nullptr);
  } else if (!usable.empty()) {
    BuildSubmeshes(object, usable, material);
  }
}

void _ase_reader::BuildSubmeshes(_ase_geomobject& object, const std::vector<const _ase_face*>& faces,
                                 const _ase_material* material) {
  const bool textured = !tvertices_.empty();
  // The material goes on in a further welder where the next face could pass what 16-bit
  // indices address.
  _vertex_welder_chain chain(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  for (const _ase_face* face : faces) {
    _vertex_welder& welder = chain.ForTriangle(3);
    _vec3 corner[3];
    for (int k = 0; k < 3; ++k) {
      const float* p = &positions_[size_t(face->positions[k]) * 3];
      corner[k] = {p[0], p[1], p[2]};
    }
    _plane plane;
    ComputeTrianglePlane(plane, corner[0], corner[1], corner[2]);
    for (int k = 0; k < 3; ++k) {
      _mesh_vertex v;
      std::memset(&v, 0, sizeof v);
      v.position[0] = corner[k].x;
      v.position[1] = corner[k].y;
      v.position[2] = corner[k].z;
      v.position[3] = 1.0f;
      if (textured) {
        v.uv0[0] = tvertices_[size_t(face->textures[k]) * 2];
        v.uv0[1] = tvertices_[size_t(face->textures[k]) * 2 + 1];
      } else {
        v.uv0[0] = corner[k].y;
        v.uv0[1] = corner[k].x;
      }
      v.uv1[0] = v.uv1[1] = -1.0f;
      v.normal[0] = plane.a;
      v.normal[1] = plane.b;
      v.normal[2] = plane.c;
      welder.AddVertex(v, face->positions[k]);
    }
  }
  for (auto& welder : chain.welders)
    if (!welder->indices16.empty())
      object.submeshes.push_back({std::move(welder->vertices), std::move(welder->indices16), material});
}

namespace {

_gmaterial2* MaterialOf(const _string& folder, const _ase_material& source) {
  _string name;
  name.Concat(folder, source.name);
  _class* found = FindClassByName(name.text);
  if (found->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(found);
  if (!IsInvalid(found)) {
    engine_log("!warning: %s is a %s, not a material; %s used.\n", name.text, found->GetTypeName(),
               kDefaultMaterialName);
    return GetDefaultMaterial();
  }
  auto* material = new _gmaterial2(name.text);
  const _ase_map* diffuse = source.diffuse_map && !source.diffuse_map->bitmap.Empty() ? source.diffuse_map.get() : nullptr;
  const _ase_map* bump = source.bump_map && !source.bump_map->bitmap.Empty() ? source.bump_map.get() : nullptr;
  // Without a diffuse map the layers keep their defaults.
  if (diffuse) material->layers[LAYER_COLOR]->LoadImage(diffuse->bitmap.text, "", 0);
  if (bump)
    material->layers[LAYER_NORMAL]->LoadImage(bump->bitmap.text, "", 0);
  else if (diffuse)
    material->layers[LAYER_NORMAL]->LoadImage(diffuse->bitmap.text, "normal", 0);
  material->uints[0] = source.two_sided ? 2 : 0;
  return material;
}

}  // namespace

int ImportASEFrom(_stream& stream, const char* path) {
  if (!path) return 0;
  _ase_reader reader(&stream);
  reader.flip = 1;
  // Names are built from the path as given, whatever the stream resolved it to.
  reader.folder.Assign(path, size_t(LastPathPart(path) - path));
  if (!reader.Parse()) return 0;
  if (reader.skipped_faces)
    engine_log("!warning: ase (%s): %u faces skipped for indices outside their lists.\n", path, reader.skipped_faces);
  if (reader.cut_names)
    engine_log("!warning: ase (%s): %u material names cut to %zu bytes.\n", path, reader.cut_names,
               kMaxAseNameLength);

  int32_t k = 0;
  for (const auto& object : reader.objects) {
    for (const _ase_submesh& submesh : object->submeshes) {
      if (!ChargeDescriptorGeometry(submesh.vertices.size(), submesh.indices.size())) break;
      _gmaterial2* material = submesh.material ? MaterialOf(reader.folder, *submesh.material) : GetDefaultMaterial();
      _string name;
      MakeIndexedName(name, path, k);
      auto* descriptor = new _mesh_descriptor(name.text, material);
      const uint32_t vertex_count = uint32_t(submesh.vertices.size());
      descriptor->vertices.Resize(vertex_count);
      std::memcpy(static_cast<void*>(descriptor->vertices.data), submesh.vertices.data(),
                  size_t(vertex_count) * sizeof(_mesh_vertex));
      descriptor->indices[0].Resize(uint32_t(submesh.indices.size()));
      std::memcpy(descriptor->indices[0].data, submesh.indices.data(), submesh.indices.size() * sizeof(uint16_t));
      const float* n = descriptor->vertices[0].normal;
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] == 0.0f)
        GenerateNormals(vertex_count, descriptor->vertices.data, descriptor->indices[0].data,
                        descriptor->indices[0].count, 3);
      GenerateTangents(vertex_count, descriptor->vertices.data, descriptor->indices[0].data,
                       descriptor->indices[0].count, 3);
      ++k;
    }
  }
  return 1;
}

int ImportASE(const char* path) {
  if (!path || !*path) return 0;
  _stream stream(path, IO_READ);
  if (!stream.is_open) return 0;
  return ImportASEFrom(stream, path);
}
