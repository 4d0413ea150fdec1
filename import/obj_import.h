// Wavefront OBJ models with their MTL material libraries: read into one welded mesh per group
// and material, turned from the file's Y-up axes into the engine's Z-up axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engine_strings.h"
#include "scene/vertex_welder.h"

class _stream;

// One "newmtl" block.
struct _obj_material {
  _string name;
  _string diffuse_map;  // model folder + file name, "" when none was given
  _string bump_map;
  uint8_t two_sided = 0;
};

class _obj_reader {
public:
  struct _material_entry {
    uint32_t hash;
    _string name;
    std::unique_ptr<_obj_material> material;  // null until a "newmtl" block names it
  };
  // A face corner by its resolved file indices (UINT32_MAX for an absent one): equal corners
  // make equal vertices.
  struct _corner_key {
    uint32_t v, vt, vn;
    bool operator==(const _corner_key& o) const { return v == o.v && vt == o.vt && vn == o.vn; }
  };
  struct _corner_hash {
    size_t operator()(const _corner_key& k) const {
      uint64_t h = (uint64_t(k.v) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k.vt) * 0xC2B2AE3D27D4EB4Full);
      h ^= uint64_t(k.vn) * 0x165667B19E3779F9ull;
      return size_t(h ^ (h >> 31));
    }
  };
  struct _group_material {
    _string material_name;
    uint32_t hash;
    // One welder, or several when the faces pass what 16-bit indices address.
    std::unique_ptr<_vertex_welder_chain> welders;
    // The index the current welder gave each corner seen so far.
    std::unordered_map<_corner_key, uint32_t, _corner_hash> corners;
  };
  struct _group {
    _string name;
    uint32_t hash;
    std::vector<_group_material> materials;
    // Entries by material name: a face finds its entry without walking the others.
    std::unordered_map<std::string, size_t> material_index;
    uint32_t listed_on_line = 0;  // the last "g" line that named it, counting from 1
  };

  std::vector<std::unique_ptr<_group>> groups;  // in order of first appearance
  std::vector<_material_entry> materials;       // one per distinct "usemtl" name
  _stream* stream;
  _string material_library;  // argument of the last "mtllib" line
  _string folder;            // the model's folder, scheme included, with its last separator

  // Corners refused for an index of 0 or outside the lists read so far (whole faces skipped).
  uint32_t skipped_faces = 0;
  uint32_t first_skipped_line = 0;
  // A face named by several groups goes to its first group, and to the others while the
  // corners they add stay within one per byte of text read; the copies left out are counted.
  // A copy that opens a mesh of its own (the group's first face of a material) counts that
  // mesh as this many corners: a mesh weighs far more than a corner.
  static constexpr uint64_t kFurtherMeshCorners = 64;
  uint64_t refused_group_copies = 0;
  uint64_t further_corner_limit = 0;
  // Group material entries looked at to place faces: one per face and group it goes to.
  uint64_t entries_visited = 0;

  explicit _obj_reader(_stream* stream);
  ~_obj_reader();
  _obj_reader(const _obj_reader&) = delete;
  _obj_reader& operator=(const _obj_reader&) = delete;

  // Reads the OBJ text of the stream, then the material library. False when the stream is not
  // open.
  bool Parse();
  // Opens folder + material_library; false (logged) when there is none or it cannot be had.
  bool LoadMaterialLibrary();

  // The two text passes on their own (the fuzz targets feed them memory).
  void ParseText(const char* text, size_t size);
  void ParseMaterialText(const char* text, size_t size);

  // Entries by name; null when absent.
  _material_entry* FindMaterial(const std::string& name);

private:
  void ParseLine(const char* line, const char* end, uint32_t line_number);
  void ParseFace(const char* p, const char* end, uint32_t line_number);
  _group* FindOrAddGroup(const std::string& name);
  _group_material* WelderOf(_group* group);

  std::vector<float> positions_;  // 3 floats each, engine axes
  std::vector<float> uvs_;        // 2 floats each: (u, 1 - v)
  std::vector<float> normals_;    // 3 floats each, engine axes, unit or zero
  std::vector<_group*> current_groups_;
  uint32_t group_lines_ = 0;
  uint64_t further_corners_ = 0;
  std::string current_material_;
  std::unordered_map<std::string, size_t> group_index_;
  std::unordered_map<std::string, size_t> material_index_;
  // Scratch of one face: the corners as vertices and whether each had a normal.
  std::vector<_mesh_vertex> face_;
  std::vector<uint8_t> face_has_normal_;
  std::vector<_corner_key> face_keys_;
};

// Imports the model at path: registers the descriptors path#0, path#1, ... (one per group and
// material that holds triangles, more where one passes 65,536 vertices) with their materials.
// 1 when at least one descriptor was made; 0 (logged) when the file could not be opened or
// held no usable face. Nothing is merged, saved or uploaded: that is the import dispatch's job.
int ImportOBJ(const char* path);
// The same over a stream the caller opened for path.
int ImportOBJFrom(_stream& stream, const char* path);
