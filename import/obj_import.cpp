// Wavefront OBJ and MTL reader. Lines are split into blank-separated tokens; numbers take the
// usual decimal and exponent forms; names and paths run to the end of their line, so names
// with '.', '-' or blanks survive. Every polygon is fanned from its first corner in the file's
// order: counter-clockwise faces stay counter-clockwise, because the Y-up to Z-up mapping
// (x, y, z) -> (-x, z, y) is a rotation.
#include "import/obj_import.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/class_registry.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\0'; }

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// The next run of non-blank characters; p moves past it.
std::string_view NextToken(const char*& p, const char* end) {
  p = SkipBlanks(p, end);
  const char* start = p;
  while (p < end && !IsBlank(*p)) ++p;
  return std::string_view(start, size_t(p - start));
}

// What is left of the line without leading and trailing blanks.
std::string_view RestOfLine(const char* p, const char* end) {
  p = SkipBlanks(p, end);
  // Names are C texts: they end at a NUL byte.
  for (const char* q = p; q < end; ++q) {
    if (*q == '\0') {
      end = q;
      break;
    }
  }
  while (end > p && IsBlank(end[-1])) --end;
  return std::string_view(p, size_t(end - p));
}

// A decimal number in any of the usual forms (sign, fraction, exponent); the default when the
// token is missing, does not start with a number, or is not finite.
float NumberOr(std::string_view token, float fallback) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first < last && *first == '+') ++first;
  float value = 0.0f;
  const auto [stop, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || stop == first || !std::isfinite(value)) return fallback;
  return value;
}

// A whole token as a signed index; false for anything else.
bool ParseIndex(std::string_view token, int64_t& out) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first < last && *first == '+') ++first;
  if (first == last) return false;
  const auto [stop, error] = std::from_chars(first, last, out);
  return error == std::errc() && stop == last;
}

// 1-based positions count from the start, negative ones back from the last element read.
bool ResolveIndex(int64_t index, size_t count, uint32_t& out) {
  if (index > 0 && uint64_t(index) <= count) {
    out = uint32_t(index - 1);
    return true;
  }
  if (index < 0 && uint64_t(-index) <= count) {
    out = uint32_t(int64_t(count) + index);
    return true;
  }
  return false;
}

// The file a map line names: its last word when it starts with options ("-bm 0.5 a.png"),
// else the whole argument.
std::string MapArgument(std::string_view rest) {
  if (!rest.empty() && rest[0] == '-') {
    const size_t blank = rest.find_last_of(" \t");
    if (blank == std::string_view::npos) return std::string();
    rest.remove_prefix(blank + 1);
  }
  return std::string(rest);
}

// Texture names keep only their file-name part, so they stay in the model's folder.
void SetMapPath(_string& out, const _string& folder, const std::string& argument) {
  const char* file = LastPathPart(argument.c_str());
  if (!*file || std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0) return;
  out.Concat(folder, file);
}

// A library name that stays in the model's folder (or below it); "/" separators afterwards.
bool ContainedLibraryName(const _string& name, std::string& out) {
  out.assign(name.text, size_t(name.length));
  for (char& c : out)
    if (c == '\\') c = '/';
  while (out.compare(0, 2, "./") == 0) out.erase(0, 2);
  if (out.empty() || out[0] == '/' || out.find(':') != std::string::npos) return false;
  for (size_t start = 0; start <= out.size();) {
    size_t stop = out.find('/', start);
    if (stop == std::string::npos) stop = out.size();
    if (out.compare(start, stop - start, "..") == 0) return false;
    start = stop + 1;
  }
  return true;
}

template <class Function>
void ForEachLine(const char* text, size_t size, Function&& function) {
  const char* p = text;
  const char* end = text + size;
  uint32_t number = 0;
  while (p < end) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* line_end = stop ? stop : end;
    // A comment runs from the first '#' to the end of the line.
    const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(line_end - p)));
    function(p, hash ? hash : line_end, ++number);
    p = stop ? stop + 1 : end;
  }
}

_gmaterial2* MaterialOf(const _string& name, const _obj_material& source) {
  _class* found = FindClassByName(name.text);
  if (found->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(found);
  if (!IsInvalid(found)) {
    engine_log("!warning: %s is a %s, not a material; %s used.\n", name.text, found->GetTypeName(),
               kDefaultMaterialName);
    return GetDefaultMaterial();
  }
  auto* material = new _gmaterial2(name.text);
  material->layers[LAYER_COLOR]->LoadImage(source.diffuse_map.text, "", 0);
  if (!source.bump_map.Empty())
    material->layers[LAYER_NORMAL]->LoadImage(source.bump_map.text, "", 0);
  else
    material->layers[LAYER_NORMAL]->LoadImage(source.diffuse_map.text, "normal", 0);
  material->uints[0] = source.two_sided ? 2 : 0;
  return material;
}

// A generated normal is a sum of face normals normalised in float, which is not unit length
// when the faces around the vertex all but cancel (the squared length of a tiny sum loses its
// precision); normalised again in double, (0, 0, 1) when nothing is left.
void SetUnitNormal(float out[4], const float in[4]) {
  const double x = in[0], y = in[1], z = in[2];
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length > 0.0 && std::isfinite(length)) {
    out[0] = float(x / length);
    out[1] = float(y / length);
    out[2] = float(z / length);
  } else {
    out[0] = out[1] = 0.0f;
    out[2] = 1.0f;
  }
  out[3] = in[3];
}

}  // namespace

_obj_reader::_obj_reader(_stream* in) : stream(in) {
  // The folder keeps the scheme and the last separator of the path the stream was given.
  if (in) folder.Assign(in->directory);
}

_obj_reader::~_obj_reader() = default;

_obj_reader::_material_entry* _obj_reader::FindMaterial(const std::string& name) {
  auto it = material_index_.find(name);
  return it == material_index_.end() ? nullptr : &materials[it->second];
}

_obj_reader::_group* _obj_reader::FindOrAddGroup(const std::string& name) {
  auto it = group_index_.find(name);
  if (it != group_index_.end()) return groups[it->second].get();
  auto group = std::make_unique<_group>();
  group->name.Assign(name.c_str());
  group->hash = HashId(name.c_str());
  group_index_.emplace(name, groups.size());
  groups.push_back(std::move(group));
  return groups.back().get();
}

_obj_reader::_group_material* _obj_reader::WelderOf(_group* group) {
  ++entries_visited;
  auto [it, added] = group->material_index.try_emplace(current_material_, group->materials.size());
  if (!added) return &group->materials[it->second];
  _group_material entry;
  entry.material_name.Assign(current_material_.c_str());
  entry.hash = HashId(current_material_.c_str());
  entry.welders = std::make_unique<_vertex_welder_chain>(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  group->materials.push_back(std::move(entry));
  return &group->materials.back();
}

bool _obj_reader::Parse() {
  if (!stream || !stream->is_open || !stream->Text()) return false;
  ParseText(stream->Text(), stream->size);
  LoadMaterialLibrary();
  return true;
}

void _obj_reader::ParseText(const char* text, size_t size) {
  if (!text) return;
  further_corner_limit += size;
  ForEachLine(text, size, [this](const char* p, const char* end, uint32_t number) { ParseLine(p, end, number); });
}

void _obj_reader::ParseLine(const char* p, const char* end, uint32_t line_number) {
  const std::string_view keyword = NextToken(p, end);
  if (keyword == "v") {
    float n[3];
    for (float& value : n) value = NumberOr(NextToken(p, end), 1.0f);
    positions_.insert(positions_.end(), {-n[0], n[2], n[1]});
  } else if (keyword == "vt") {
    const float u = NumberOr(NextToken(p, end), 0.0f);
    const float v = NumberOr(NextToken(p, end), 0.0f);
    uvs_.insert(uvs_.end(), {u, 1.0f - v});
  } else if (keyword == "vn") {
    float n[3];
    for (float& value : n) value = NumberOr(NextToken(p, end), 0.0f);
    float x = -n[0], y = n[2], z = n[1];
    // Lighting and the weld expect unit normals; a zero normal stays zero.
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (length > 0.0 && std::isfinite(length)) {
      x = float(x / length), y = float(y / length), z = float(z / length);
    } else {
      x = y = z = 0.0f;
    }
    normals_.insert(normals_.end(), {x, y, z});
  } else if (keyword == "f") {
    ParseFace(p, end, line_number);
  } else if (keyword == "g") {
    current_groups_.clear();
    ++group_lines_;
    for (std::string_view name = NextToken(p, end); !name.empty(); name = NextToken(p, end)) {
      _group* group = FindOrAddGroup(std::string(name));
      // A name given twice on one line would weld every face twice into the same mesh.
      if (group->listed_on_line == group_lines_) continue;
      group->listed_on_line = group_lines_;
      current_groups_.push_back(group);
    }
  } else if (keyword == "usemtl") {
    current_material_.assign(RestOfLine(p, end));
    // An empty name is no name: such faces take the default material, like faces before any
    // "usemtl" line.
    if (!current_material_.empty() && !FindMaterial(current_material_)) {
      _material_entry entry;
      entry.hash = HashId(current_material_.c_str());
      entry.name.Assign(current_material_.c_str());
      material_index_.emplace(current_material_, materials.size());
      materials.push_back(std::move(entry));
    }
  } else if (keyword == "mtllib") {
    const std::string_view name = RestOfLine(p, end);
    material_library.Assign(name.data(), name.size());
  }
}

void _obj_reader::ParseFace(const char* p, const char* end, uint32_t line_number) {
  face_.clear();
  face_has_normal_.clear();
  face_keys_.clear();
  const size_t position_count = positions_.size() / 3;
  const size_t uv_count = uvs_.size() / 2;
  const size_t normal_count = normals_.size() / 3;
  bool valid = true;
  for (std::string_view corner = NextToken(p, end); !corner.empty() && valid; corner = NextToken(p, end)) {
    // v, v/vt, v//vn or v/vt/vn
    std::string_view parts[3];
    const size_t first_slash = corner.find('/');
    parts[0] = corner.substr(0, first_slash);
    if (first_slash != std::string_view::npos) {
      const size_t second_slash = corner.find('/', first_slash + 1);
      parts[1] = corner.substr(first_slash + 1, second_slash == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : second_slash - first_slash - 1);
      if (second_slash != std::string_view::npos) {
        parts[2] = corner.substr(second_slash + 1);
        if (parts[2].find('/') != std::string_view::npos) valid = false;
      }
    }
    int64_t index;
    uint32_t v = 0, vt = 0, vn = 0;
    bool has_uv = !parts[1].empty(), has_normal = !parts[2].empty();
    if (!valid || !ParseIndex(parts[0], index) || !ResolveIndex(index, position_count, v) ||
        (has_uv && (!ParseIndex(parts[1], index) || !ResolveIndex(index, uv_count, vt))) ||
        (has_normal && (!ParseIndex(parts[2], index) || !ResolveIndex(index, normal_count, vn)))) {
      valid = false;
      break;
    }
    _mesh_vertex vertex;
    std::memset(&vertex, 0, sizeof vertex);
    const float* position = &positions_[size_t(v) * 3];
    vertex.position[0] = position[0];
    vertex.position[1] = position[1];
    vertex.position[2] = position[2];
    vertex.position[3] = 1.0f;
    if (has_uv) {
      const float* uv = &uvs_[size_t(vt) * 2];
      vertex.uv0[0] = vertex.uv1[0] = uv[0];
      vertex.uv0[1] = vertex.uv1[1] = uv[1];
    } else {
      vertex.uv0[0] = position[0];
      vertex.uv0[1] = position[1];
      vertex.uv1[0] = position[2];
      vertex.uv1[1] = 1.0f;
    }
    if (has_normal) {
      const float* normal = &normals_[size_t(vn) * 3];
      has_normal = normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f;
      vertex.normal[0] = normal[0];
      vertex.normal[1] = normal[1];
      vertex.normal[2] = normal[2];
      vertex.normal[3] = 1.0f;
    }
    if (!has_normal) {
      // Corners without a normal weld on position and texture coordinates: one shared
      // direction makes the normal test pass, and the normal is generated afterwards.
      vertex.normal[0] = vertex.normal[1] = vertex.normal[3] = 0.0f;
      vertex.normal[2] = 1.0f;
    }
    face_.push_back(vertex);
    face_has_normal_.push_back(has_normal ? 1 : 0);
    face_keys_.push_back({v, parts[1].empty() ? UINT32_MAX : vt, parts[2].empty() ? UINT32_MAX : vn});
  }
  if (!valid) {
    if (skipped_faces++ == 0) first_skipped_line = line_number;
    return;
  }
  const size_t n = face_.size();
  if (n < 3) return;
  _group* default_group = nullptr;
  if (current_groups_.empty()) default_group = FindOrAddGroup("default");
  _group* const* targets = default_group ? &default_group : current_groups_.data();
  const size_t target_count = default_group ? 1 : current_groups_.size();
  const uint64_t corners = 3 * uint64_t(n - 2);
  for (size_t g = 0; g < target_count; ++g) {
    if (g > 0) {
      const bool opens_mesh = targets[g]->material_index.count(current_material_) == 0;
      const uint64_t cost = corners + (opens_mesh ? kFurtherMeshCorners : 0);
      if (further_corners_ + cost > further_corner_limit) {
        refused_group_copies += target_count - g;
        break;
      }
      further_corners_ += cost;
    }
    _group_material& entry = *WelderOf(targets[g]);
    // One fan from the first corner for every polygon size, in the file's corner order.
    for (size_t i = 1; i + 1 < n; ++i) {
      const size_t corners[3] = {0, i, i + 1};
      uint32_t unseen = 0;
      for (size_t c : corners) unseen += entry.corners.count(face_keys_[c]) ? 0 : 1;
      bool started = false;
      _vertex_welder& welder = entry.welders->ForTriangle(unseen, &started);
      // Corner indices belong to the welder that gave them.
      if (started) entry.corners.clear();
      for (size_t c : corners) {
        auto [known, added] = entry.corners.try_emplace(face_keys_[c], 0u);
        if (added)
          known->second = welder.AddVertex(face_[c], face_has_normal_[c] ? 0u : 1u);
        else
          welder.AddKnownVertex(known->second);
      }
    }
  }
}

bool _obj_reader::LoadMaterialLibrary() {
  if (material_library.Empty()) {
    engine_log("!warning: mtl file cannot be opened.");
    return false;
  }
  std::string name;
  if (!ContainedLibraryName(material_library, name)) {
    engine_log("!warning: mtl file %s refused: outside the model's folder.\n", material_library.text);
    return false;
  }
  _string path;
  path.Concat(folder, name.c_str());
  _stream in(path.text, IO_READ);
  if (!in.is_open || !in.Text()) {
    engine_log("!warning: mtl file cannot be opened.");
    return false;
  }
  ParseMaterialText(in.Text(), in.size);
  return true;
}

void _obj_reader::ParseMaterialText(const char* text, size_t size) {
  if (!text) return;
  _obj_material* current = nullptr;
  ForEachLine(text, size, [&](const char* p, const char* end, uint32_t) {
    const std::string_view keyword = NextToken(p, end);
    if (keyword == "newmtl") {
      const std::string name(RestOfLine(p, end));
      _material_entry* entry = name.empty() ? nullptr : FindMaterial(name);
      current = nullptr;
      if (!entry) return;
      if (!entry->material) entry->material = std::make_unique<_obj_material>();
      current = entry->material.get();
      current->name.Assign(name.c_str());
      return;
    }
    if (!current) return;
    if (keyword == "map_Kd") {
      SetMapPath(current->diffuse_map, folder, MapArgument(RestOfLine(p, end)));
    } else if (keyword == "map_bump" || keyword == "bump") {
      SetMapPath(current->bump_map, folder, MapArgument(RestOfLine(p, end)));
    } else if (keyword == "two_sided") {
      current->two_sided = 1;
    }
  });
}

namespace {

_gmaterial2* MaterialOfEntry(_obj_reader& reader, const _obj_reader::_group_material& entry) {
  const _obj_reader::_material_entry* found =
      reader.FindMaterial(std::string(entry.material_name.text, size_t(entry.material_name.length)));
  if (!found || !found->material) return GetDefaultMaterial();
  _string material_name;
  material_name.Concat(reader.folder, entry.material_name);
  return MaterialOf(material_name, *found->material);
}

// The welder's vertices and 16-bit indices, with normals and tangents.
void FillDescriptor(_mesh_descriptor& descriptor, const _vertex_welder& welder) {
  const uint32_t vertex_count = uint32_t(welder.vertices.size());
  descriptor.vertices.Resize(vertex_count);
  std::memcpy(static_cast<void*>(descriptor.vertices.data), welder.vertices.data(),
              size_t(vertex_count) * sizeof(_mesh_vertex));
  descriptor.indices[0].Resize(uint32_t(welder.indices16.size()));
  if (!welder.indices16.empty())
    std::memcpy(descriptor.indices[0].data, welder.indices16.data(), welder.indices16.size() * sizeof(uint16_t));

  // Vertices first seen without a normal get the smooth normal of their triangles.
  bool missing = false;
  for (uint32_t i = 0; i < vertex_count; ++i) {
    if (welder.values[i] == 0) continue;
    std::memset(descriptor.vertices[i].normal, 0, sizeof descriptor.vertices[i].normal);
    missing = true;
  }
  if (missing) {
    _fixed_array<_mesh_vertex> generated(descriptor.vertices);
    GenerateNormals(vertex_count, generated.data, descriptor.indices[0].data, descriptor.indices[0].count, 3);
    for (uint32_t i = 0; i < vertex_count; ++i)
      if (welder.values[i] != 0) SetUnitNormal(descriptor.vertices[i].normal, generated[i].normal);
  }
  GenerateTangents(vertex_count, descriptor.vertices.data, descriptor.indices[0].data, descriptor.indices[0].count,
                   3);
}

}  // namespace

int ImportOBJFrom(_stream& stream, const char* path) {
  if (!path) return 0;
  _obj_reader reader(&stream);
  // Names are built from the path as given, whatever the stream resolved it to.
  const char* file = LastPathPart(path);
  reader.folder.Assign(path, size_t(file - path));
  if (!reader.Parse()) return 0;
  if (reader.skipped_faces)
    engine_log("!warning: obj (%s): %u faces skipped for corner indices outside the lists (first on line %u).\n",
               path, reader.skipped_faces, reader.first_skipped_line);

  if (reader.refused_group_copies)
    engine_log("!warning: obj (%s): %llu copies of faces into further groups left out: faces in several groups may "
               "add at most %llu corners, one per byte of the file (a mesh of a group's own counting as %llu).\n",
               path, static_cast<unsigned long long>(reader.refused_group_copies),
               static_cast<unsigned long long>(reader.further_corner_limit),
               static_cast<unsigned long long>(_obj_reader::kFurtherMeshCorners));

  int32_t k = 0;
  for (const auto& group : reader.groups) {
    for (const _obj_reader::_group_material& entry : group->materials) {
      _gmaterial2* material = nullptr;
      for (const auto& welder : entry.welders->welders) {
        // An overflowing welder has already said so; its 16-bit list is empty.
        if (welder->vertices.empty() || welder->index_overflow) continue;
        if (!ChargeDescriptorGeometry(welder->vertices.size(), welder->indices16.size())) break;
        if (!material) material = MaterialOfEntry(reader, entry);
        _string name;
        MakeIndexedName(name, path, k++);
        auto* descriptor = new _mesh_descriptor(name.text, material);
        descriptor->info.Concat(path, group->name);
        FillDescriptor(*descriptor, *welder);
      }
    }
  }
  if (k == 0) {
    engine_log("!error: obj (%s): no face to import.\n", path);
    return 0;
  }
  return 1;
}

int ImportOBJ(const char* path) {
  if (!path || !*path) return 0;
  _stream stream(path, IO_READ);
  if (!stream.is_open) return 0;
  return ImportOBJFrom(stream, path);
}
