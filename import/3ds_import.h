// 3D Studio (3DS) models: the chunk tree's triangle meshes (vertices, faces, texture
// coordinates, face-material groups) and material names, positions scaled by 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engine_strings.h"

class _gmaterial2;
class _stream;

struct _3ds_material {
  _string name;
};

struct _3ds_face_group {
  std::string material_name;
  std::vector<uint16_t> faces;  // indices into the object's faces
};

// One named object (0x4000) with its triangle mesh.
struct _3ds_object {
  std::string name;
  std::vector<float> vertices;   // x, y, z as read
  std::vector<uint16_t> faces;   // a, b, c per face
  size_t faces_at = 0;           // file offset of the face records
  std::vector<float> texcoords;  // u, v as read; empty when the mesh had none
  bool has_texcoords = false;
  std::vector<_3ds_face_group> groups;
};

class _3ds_reader {
public:
  std::vector<_3ds_object> objects;  // in file order
  // By the low 32 bits of HashName of the name; a later material of the same hash replaces
  // the earlier one.
  std::unordered_map<std::string, _3ds_material> materials;  // by name: names sharing a hash stay apart
  // Faces left out for a vertex index past the object's vertices, and group entries naming
  // no face (one log line per file, by the importer).
  uint32_t skipped_faces = 0;
  // Chunks cut short: a length below the header or past the chunk that holds it ends its level.
  uint32_t broken_chunks = 0;

  // False when the data does not begin with a main chunk (0x4D4D).
  bool Read(const uint8_t* data, size_t size);
  const _3ds_material* FindMaterial(const std::string& name) const;

private:
  void ReadEditor(size_t begin, size_t end);
  void ReadObject(size_t begin, size_t end);
  void ReadMesh(size_t begin, size_t end, _3ds_object& object);
  void ReadMaterial(size_t begin, size_t end);
  // A NUL-terminated text inside [begin, end); false when there is no NUL.
  bool ReadText(size_t begin, size_t end, std::string& text, size_t& after) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The material named path + the 3DS material name (made with default layers when missing);
// "default_two_sided" without one.
_gmaterial2* Find3DSMaterial(const char* path, const _3ds_material* material);

// Imports the model at path: one descriptor per object with faces, or one per face-material
// group of an object that has two or more (with the vertices its faces use), named path#0,
// path#1, ... 0 when the file does not open or does not begin with a main chunk, else 1.
int Import3DS(const char* path);
// The same over a stream the caller opened for path.
int Import3DSFrom(_stream& stream, const char* path);
