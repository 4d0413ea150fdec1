// ASCII scene export (ASE) models: nested '*' keyword blocks read into one flat-shaded, welded
// mesh per geometry object and material, with the file's materials and submaterials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine_strings.h"
#include "scene/mesh_vertex.h"

class _stream;

// Material names (a submaterial's with its parent's in front) are kept to this many bytes.
constexpr size_t kMaxAseNameLength = 256;

struct _ase_map {
  _string name;
  _string class_name;
  _string bitmap;  // model folder + the file-name part of "*BITMAP"; "" when it names no file
};

// One "*MESH_FACE" with its "*MESH_TFACE".
struct _ase_face {
  uint32_t positions[3];
  uint32_t textures[3];
  uint32_t material_id;
  uint8_t given;  // 0 for a slot that no "*MESH_FACE" filled
};

struct _ase_material {
  _string name;  // the rest of the keyword's line, quotes kept (at most kMaxAseNameLength bytes)
  _string class_name;
  uint8_t two_sided = 0;
  std::unique_ptr<_ase_map> diffuse_map, opacity_map, bump_map;
  // Slots; null where none was given. The reader owns every material: a slot given twice
  // points to the newer one, and objects that took the older one keep it.
  std::vector<_ase_material*> submaterials;
};

struct _ase_submesh {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices;
  const _ase_material* material;  // null: "default_two_sided"
};

struct _ase_geomobject {
  const _ase_material* material = nullptr;
  std::vector<_ase_submesh> submeshes;
};

class _ase_reader {
public:
  std::vector<_ase_material*> materials;  // slots of "*MATERIAL_LIST"; null where none was given
  std::vector<std::unique_ptr<_ase_geomobject>> objects;  // in file order
  _stream* stream;
  uint8_t flip = 0;  // texture v becomes 1 - v
  _string folder;    // the model's folder with its last separator

  // Faces left out for an index outside its list, and material names cut to
  // kMaxAseNameLength (one log line each per file, by the importer).
  uint32_t skipped_faces = 0;
  uint32_t cut_names = 0;
  // Face lists made to split objects by submaterial, one per submaterial an object uses: what
  // the split costs, whatever the number of slots.
  uint64_t split_lists = 0;

  explicit _ase_reader(_stream* stream);
  ~_ase_reader();
  _ase_reader(const _ase_reader&) = delete;
  _ase_reader& operator=(const _ase_reader&) = delete;

  // Reads the whole stream; false when it is not open.
  bool Parse();
  // The same over text in memory (the fuzz targets).
  void ParseText(const char* text, size_t size);

private:
  struct _cursor;
  void ReadMaterialList(_cursor& c);
  void ReadMaterial(_cursor& c, _ase_material& material, uint32_t depth);
  void ReadMap(_cursor& c, _ase_map& map);
  void ReadGeomObject(_cursor& c, _ase_geomobject& object);
  void BuildSubmeshes(_ase_geomobject& object, const std::vector<const _ase_face*>& faces,
                      const _ase_material* material);

  // Parse-time arrays of the geometry object being read.
  std::vector<float> positions_;  // 3 per vertex
  std::vector<float> tvertices_;  // 2 per texture vertex
  std::vector<_ase_face> faces_;
  // Entries the lists may still be sized to: a count larger than the text could fill is
  // refused (the list stays empty), so no count makes a large allocation from a small file.
  size_t count_budget_ = 0;
  std::vector<std::unique_ptr<_ase_material>> owned_materials_;
  _ase_material* NewMaterial();
  bool TakeCount(uint64_t n);
  size_t KeptNameLength(size_t length);
};

// Imports the model at path: the descriptors path#0, path#1, ... (one per geometry object and
// material, in file order) with their materials. 1 when the file was read, 0 when it could not
// be opened. Merging, saving and uploading are the import dispatch's.
int ImportASE(const char* path);
// The same over a stream the caller opened for path.
int ImportASEFrom(_stream& stream, const char* path);
