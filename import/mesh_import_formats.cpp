// The importer table of the model import dispatch.
#include "import/mesh_import_formats.h"

#include "core/stream.h"
#include "import/3ds_import.h"
#include "import/ase_import.h"
#include "import/fbx_import.h"
#include "import/glm_import.h"
#include "import/md3_import.h"
#include "import/obj_import.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"

namespace {

// Each row adapts an importer to one signature (file, skin file, opened stream); OBJ, ASE and 3DS
// ignore the skin file and build their names from the path the caller gave.
int ImportObjRow(const char* file, const char*, _stream& opened) { return ImportOBJFrom(opened, file); }

int ImportAseRow(const char* file, const char*, _stream& opened) { return ImportASEFrom(opened, file); }

// The MD3 and GLM rows pass the skin file on; the MD3 import reads it but uses nothing of it.
int ImportMd3Row(const char* file, const char* skin_file, _stream& opened) {
  return ImportMD3From(opened, file, skin_file);
}

int ImportGlmRow(const char* file, const char* skin_file, _stream& opened) {
  return ImportGLMFrom(opened, file, skin_file);
}

int Import3dsRow(const char* file, const char*, _stream& opened) { return Import3DSFrom(opened, file); }

// Patches are no descriptors: the FBX row's result is its own.
int ImportFbxRow(const char*, const char*, _stream& opened) { return ImportFBXFrom(opened, opened.full_path.text); }

// Raw meshes are read from the file name alone, so the opened stream goes unused.
int ImportRawRow(const char* file, const char*, _stream&) { return ReadRawMesh(file); }

// Each row pairs an extension with its importer; md5mesh and md5anim have none, and the FBX and
// raw rows set a third field to false.
const _mesh_import_format kMeshImportFormats[] = {
    {".obj", ImportObjRow},
    {".ase", ImportAseRow},
    {".md3", ImportMd3Row},
    {".3ds", Import3dsRow},
    {".md5mesh", nullptr},
    {".md5anim", nullptr},
    {".glm", ImportGlmRow},
    {".fbx", ImportFbxRow, false},
    {".raw", ImportRawRow, false},
};

}  // namespace

void InstallMeshImporters() {
  mesh_import_table.rows = kMeshImportFormats;
  // The count comes from the array's size, so a row added to the table needs no other change.
  mesh_import_table.count = uint32_t(sizeof kMeshImportFormats / sizeof kMeshImportFormats[0]);
}
