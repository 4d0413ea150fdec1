// Model import dispatch (raw mesh cache, importer by extension, merge per material, raw mesh
// and material script writing) and the passes that rework descriptors in place: welding,
// subdivision for per-vertex lighting, border directions, convex room meshes and Bezier
// patches.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"

class _gmaterial2;
class _mesh_descriptor;
class _stream;
struct _patch_params;
struct lua_State;

// One row of the importer table: file is the path as given, opened the stream the dispatch
// opened for it (read mode, at its start). Returns the import's result code.
using _mesh_import_function = int (*)(const char* file, const char* skin_file, _stream& opened);

struct _mesh_import_format {
  const char* extension;  // with its dot, compared without regard to case
  _mesh_import_function import;  // null: the format is known and imports nothing
  // The importer registers file#0, file#1, ...; an import that registered none of them made
  // nothing and returns 0. False for a row that names what it makes itself (a raw mesh
  // keeps the name it holds): its own result tells.
  bool names_pieces_after_file = true;
};

// The importers, in the order they are tried; the import module fills the table at engine
// start-up.
struct _mesh_import_table {
  const _mesh_import_format* rows = nullptr;
  uint32_t count = 0;
};
extern _mesh_import_table mesh_import_table;

// The rows, in the order they are tried.
const _mesh_import_format* MeshImportFormats(uint32_t& count);

// 2 when the raw mesh files of an earlier import were found (file#0, file#1, ... registered or
// read, none older than the model file); otherwise the importer's result, or 0 when the file
// does not open or the import made no descriptor. A fresh import is merged per material into
// file#0, file#1, ... (first-use order of the materials; a material past 65,536 vertices goes
// on in the next names), uploaded and saved as raw mesh files next to the model, each
// material written as a script named like the material when that is a data path.
int ImportMeshFile(const char* file, const char* skin_file);

// The name file's pieces are made and found under ("<name>#0", ...): the file's path written
// plainly ('/' separators, no empty or "." elements), or, when another spelling of the same
// file (by its resolved real path) came first in this run, that one's. ImportMeshFile uses it,
// so every spelling of one file imports it once.
void MeshImportName(const char* file, _string& name);

// Convex room meshes: the box-mapped hull of the points becomes name#0 (up-facing, material 0),
// name#1 (sides, material 1) and name#2 (down-facing, material 2), each welded, put in cache
// order, uploaded and saved. scales holds the u and v scale of each class in turn.
void BoxMapMeshDescriptor(const char* name, _gmaterial2* const materials[3], const _vec4* points,
                          uint32_t point_count, uint32_t flip, const float scales[6]);

// Bezier room surfaces: the patch grid of patch (control points width x height, both odd)
// becomes name#0 with the material, with normals, tangents and cache order, uploaded and
// saved. Null (logged) when the grid cannot be used.
_mesh_descriptor* evaluatePatch(const char* name, _gmaterial2* material, const _patch_params& patch);

namespace script {

int ImportMesh(lua_State* L);

}  // namespace script
