// 3DS chunk reader. Every chunk is a 6-byte header (id, length with the header) and its data;
// a level is read chunk after chunk until its end. A length below the header or past the
// enclosing chunk ends the level (a seek by length - 6 would stand still or run away), and
// every count is checked against the bytes of its chunk.
#include "import/3ds_import.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "import/record_budget.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

namespace {

constexpr uint16_t kMain = 0x4D4D;
constexpr uint16_t kEditor = 0x3D3D;
constexpr uint16_t kObject = 0x4000;
constexpr uint16_t kTriangleMesh = 0x4100;
constexpr uint16_t kVertices = 0x4110;
constexpr uint16_t kFaces = 0x4120;
constexpr uint16_t kFaceMaterial = 0x4130;
constexpr uint16_t kTexcoords = 0x4140;
constexpr uint16_t kMaterial = 0xAFFF;
constexpr uint16_t kMaterialName = 0xA000;
constexpr size_t kHeader = 6;
constexpr float kScale = 32.0f;


struct _chunk {
  uint16_t id;
  size_t data;  // first byte after the header
  size_t end;   // one past the chunk's last byte
};

// Walks the chunks of one level. Next fails at the level's end or at a chunk whose length
// cannot be: below the header or past the level.
struct _level {
  const uint8_t* bytes;
  size_t at, end;
  uint32_t* broken;

  bool Next(_chunk& chunk) {
    if (at >= end) return false;
    if (end - at < kHeader) {
      ++*broken;
      return false;
    }
    const uint32_t length = LoadU32LE(bytes + at + 2);
    if (length < kHeader || length > end - at) {
      ++*broken;
      return false;
    }
    chunk = {LoadU16LE(bytes + at), at + kHeader, at + length};
    at += length;
    return true;
  }
};

// The reader's notes go to standard output, each charged as a log line of the load: a file of
// many objects or groups cannot print more lines than a load may log.
void Note(const char* before, const std::string& name, const char* after) {
  if (ChargeLoad(_load_cost::log_lines, 1)) std::printf("%s%s%s\n", before, name.c_str(), after);
}

}  // namespace

bool _3ds_reader::Read(const uint8_t* data, size_t size) {
  data_ = data;
  size_ = size;
  objects.clear();
  materials.clear();
  if (!data || size < kHeader || LoadU16LE(data) != kMain) return false;
  // A main chunk that claims more than the file holds is read to the file's end.
  size_t end = LoadU32LE(data + 2);
  if (end > size) end = size;
  _level level{data_, kHeader, end, &broken_chunks};
  _chunk chunk;
  while (level.Next(chunk))
    if (chunk.id == kEditor) ReadEditor(chunk.data, chunk.end);
  return true;
}

void _3ds_reader::ReadEditor(size_t begin, size_t end) {
  _level level{data_, begin, end, &broken_chunks};
  _chunk chunk;
  while (level.Next(chunk)) {
    if (chunk.id == kObject)
      ReadObject(chunk.data, chunk.end);
    else if (chunk.id == kMaterial)
      ReadMaterial(chunk.data, chunk.end);
  }
}

bool _3ds_reader::ReadText(size_t begin, size_t end, std::string& text, size_t& after) const {
  const void* nul = begin < end ? std::memchr(data_ + begin, 0, end - begin) : nullptr;
  if (!nul) return false;
  const size_t length = size_t(static_cast<const uint8_t*>(nul) - (data_ + begin));
  text.assign(reinterpret_cast<const char*>(data_ + begin), length);
  after = begin + length + 1;
  return true;
}

void _3ds_reader::ReadObject(size_t begin, size_t end) {
  _3ds_object object;
  size_t children;
  // Without its terminated name the object's children cannot be found.
  if (!ReadText(begin, end, object.name, children)) {
    ++broken_chunks;
    return;
  }
  _level level{data_, children, end, &broken_chunks};
  _chunk chunk;
  bool had_mesh = false;
  while (level.Next(chunk)) {
    if (chunk.id != kTriangleMesh) continue;
    had_mesh = true;
    ReadMesh(chunk.data, chunk.end, object);
    if (!object.has_texcoords) Note(".warning: mesh without texcoords at ", object.name, ".");
  }
  if (had_mesh) objects.push_back(std::move(object));
}

void _3ds_reader::ReadMesh(size_t begin, size_t end, _3ds_object& object) {
  _level level{data_, begin, end, &broken_chunks};
  _chunk chunk;
  while (level.Next(chunk)) {
    const size_t bytes = chunk.end - chunk.data;
    const uint8_t* p = data_ + chunk.data;
    const uint16_t n = bytes >= 2 ? LoadU16LE(p) : 0;
    if (chunk.id == kVertices) {
      if (bytes < 2 || size_t(n) * 12 > bytes - 2) {
        ++broken_chunks;
        continue;
      }
      object.vertices.resize(size_t(n) * 3);
      for (size_t i = 0; i < size_t(n) * 3; ++i) object.vertices[i] = LoadF32LE(p + 2 + 4 * i);
    } else if (chunk.id == kFaces) {
      if (bytes < 2 || size_t(n) * 8 > bytes - 2) {
        ++broken_chunks;
        continue;
      }
      object.faces.resize(size_t(n) * 3);
      object.faces_at = chunk.data + 2;
      for (size_t f = 0; f < n; ++f)
        for (size_t k = 0; k < 3; ++k) object.faces[f * 3 + k] = LoadU16LE(p + 2 + 8 * f + 2 * k);
      // The face chunk's own children (material groups, smoothing) follow the face data:
      // they are read as further chunks of this level.
      level.at = chunk.data + 2 + size_t(n) * 8;
    } else if (chunk.id == kFaceMaterial) {
      _3ds_face_group group;
      size_t after;
      if (!ReadText(chunk.data, chunk.end, group.material_name, after) || chunk.end - after < 2) {
        ++broken_chunks;
        continue;
      }
      const uint16_t count = LoadU16LE(data_ + after);
      if (size_t(count) * 2 > chunk.end - after - 2) {
        ++broken_chunks;
        continue;
      }
      group.faces.resize(count);
      for (size_t i = 0; i < count; ++i) group.faces[i] = LoadU16LE(data_ + after + 2 + 2 * i);
      if (!object.groups.empty())
        Note(".warning: mesh multi-material found at ", object.name, ". +1 mesh is generated.");
      object.groups.push_back(std::move(group));
    } else if (chunk.id == kTexcoords) {
      if (bytes < 2 || size_t(n) * 8 > bytes - 2) {
        ++broken_chunks;
        continue;
      }
      object.texcoords.resize(size_t(n) * 2);
      for (size_t i = 0; i < size_t(n) * 2; ++i) object.texcoords[i] = LoadF32LE(p + 2 + 4 * i);
      object.has_texcoords = true;
    }
  }
}

void _3ds_reader::ReadMaterial(size_t begin, size_t end) {
  _level level{data_, begin, end, &broken_chunks};
  _chunk chunk;
  while (level.Next(chunk)) {
    if (chunk.id != kMaterialName) continue;
    std::string name;
    size_t after;
    if (!ReadText(chunk.data, chunk.end, name, after)) {
      ++broken_chunks;
      continue;
    }
    _3ds_material& entry = materials[name];
    entry.name.Assign(name.c_str());
  }
}

const _3ds_material* _3ds_reader::FindMaterial(const std::string& name) const {
  auto it = materials.find(name);
  return it == materials.end() ? nullptr : &it->second;
}

_gmaterial2* Find3DSMaterial(const char* path, const _3ds_material* material) {
  if (!material || !path) return GetDefaultMaterial();
  _string name;
  name.Concat(path, material->name);
  _class* found = FindClassByName(name.text);
  if (found->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(found);
  if (!IsInvalid(found)) {
    engine_log("!warning: %s is a %s, not a material; %s used.\n", name.text, found->GetTypeName(),
               kDefaultMaterialName);
    return GetDefaultMaterial();
  }
  return new _gmaterial2(name.text);
}

namespace {

// A descriptor with the vertices and the triangles; none when no triangle is left.
void AddDescriptor(const char* path, int32_t& k, const _3ds_material* source, const std::vector<_mesh_vertex>& vertices,
                   const std::vector<uint16_t>& indices) {
  if (indices.empty() || !ChargeDescriptorGeometry(vertices.size(), indices.size())) return;
  _gmaterial2* material = Find3DSMaterial(path, source);
  _string name;
  MakeIndexedName(name, path, k++);
  auto* d = new _mesh_descriptor(name.text, material);
  d->vertices.Resize(uint32_t(vertices.size()));
  std::memcpy(static_cast<void*>(d->vertices.data), vertices.data(), vertices.size() * sizeof(_mesh_vertex));
  d->indices[0].Resize(uint32_t(indices.size()));
  if (!indices.empty()) std::memcpy(d->indices[0].data, indices.data(), indices.size() * sizeof(uint16_t));
  GenerateNormals(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
  GenerateTangents(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
}

}  // namespace

int Import3DSFrom(_stream& stream, const char* path) {
  if (!path || !stream.is_open) return 0;
  _3ds_reader reader;
  if (!reader.Read(stream.data, stream.size)) return 0;

  int32_t k = 0;
  // Groups may list every face of an object again, each into a mesh of its own.
  _record_budget budget(8);
  uint32_t left_out = 0;
  for (const _3ds_object& object : reader.objects) {
    if (object.faces.empty()) continue;
    const size_t vertex_count = object.vertices.size() / 3;
    std::vector<_mesh_vertex> vertices(vertex_count);
    for (size_t i = 0; i < vertex_count; ++i) {
      _mesh_vertex& v = vertices[i];
      std::memset(&v, 0, sizeof v);
      const float* p = &object.vertices[i * 3];
      for (int a = 0; a < 3; ++a) v.position[a] = kScale * p[a];
      v.position[3] = 1.0f;
      if (object.has_texcoords && i < object.texcoords.size() / 2) {
        v.uv0[0] = object.texcoords[i * 2];
        v.uv0[1] = 1.0f - object.texcoords[i * 2 + 1];
      } else {
        v.uv0[0] = p[0];
        v.uv0[1] = p[1];
      }
      v.uv1[0] = 0.0f;
      v.uv1[1] = 1.0f;
    }
    const size_t face_count = object.faces.size() / 3;
    auto append_face = [&](std::vector<uint16_t>& indices, size_t f) {
      const uint16_t* corner = &object.faces[f * 3];
      if (corner[0] >= vertex_count || corner[1] >= vertex_count || corner[2] >= vertex_count) {
        ++reader.skipped_faces;
        return;
      }
      indices.insert(indices.end(), corner, corner + 3);
    };
    budget.Hold(object.faces_at, face_count);
    if (object.groups.size() < 2) {
      budget.Spend(face_count);
      std::vector<uint16_t> indices;
      for (size_t f = 0; f < face_count; ++f) append_face(indices, f);
      const _3ds_material* material = object.groups.empty() ? nullptr : reader.FindMaterial(object.groups[0].material_name);
      AddDescriptor(path, k, material, vertices, indices);
    } else {
      // A group's mesh holds the vertices its faces use, numbered in first use; the stamp
      // tells which group numbered a vertex last.
      std::vector<uint32_t> stamp(vertex_count, 0), number(vertex_count);
      uint32_t group_stamp = 0;
      for (const _3ds_face_group& group : object.groups) {
        if (group.faces.empty()) continue;
        std::vector<uint16_t> indices;
        for (uint16_t f : group.faces) {
          if (f >= face_count) {
            ++reader.skipped_faces;
            continue;
          }
          append_face(indices, f);
        }
        if (!budget.Allows(indices.size() / 3)) {
          ++left_out;
          continue;
        }
        budget.Spend(indices.size() / 3);
        ++group_stamp;
        std::vector<_mesh_vertex> used;
        for (uint16_t& index : indices) {
          if (stamp[index] != group_stamp) {
            stamp[index] = group_stamp;
            number[index] = uint32_t(used.size());
            used.push_back(vertices[index]);
          }
          index = uint16_t(number[index]);
        }
        AddDescriptor(path, k, reader.FindMaterial(group.material_name), used, indices);
      }
    }
  }
  if (reader.skipped_faces)
    engine_log("!warning: 3ds (%s): %u faces skipped for indices outside their lists.\n", path, reader.skipped_faces);
  if (left_out)
    engine_log("!warning: 3ds (%s): %u material groups left out: they would list more than %llu times the "
               "faces the file holds.\n",
               path, left_out, static_cast<unsigned long long>(_record_budget::kMultiple));
  if (reader.broken_chunks)
    engine_log("!warning: 3ds (%s): %u chunks with lengths or counts outside their data, read up to them.\n", path,
               reader.broken_chunks);
  return 1;
}

int Import3DS(const char* path) {
  if (!path || !*path) return 0;
  _stream stream(path, IO_READ);
  if (!stream.is_open) return 0;
  return Import3DSFrom(stream, path);
}
