// NURBS surfaces of FBX scenes as bicubic Bezier patches of 16 control vertices, kept for the
// life of the library in imported_patches and drawn by the tessellation program each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/mesh_vertex.h"

class _stream;
struct _fbx_document;

constexpr uint32_t kImportedPatchRecords = 1024;
// 16-bit indices number at most this many patch vertices in one record.
constexpr uint32_t kMaxPatchVertices = 65536;
// Patch vertices one file may make, all its surfaces together: as many as one surface may have
// (4,096 patches, which the tessellation draws as two million triangles every frame).
constexpr uint32_t kMaxFilePatchVertices = kMaxPatchVertices;

// All patches of one NURBS surface: 16 vertices and 16 indices (numbering them) per patch.
struct _imported_patch_record {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices;
};

extern _imported_patch_record imported_patches[kImportedPatchRecords];
extern uint32_t imported_patch_count;  // records in use; imports only append

// A root child of the scene with its NURBS surface, as the import sees it.
struct _fbx_nurbs_surface {
  std::string model_name;
  double global[16];  // column-major, translation in 12..14
  uint32_t u_count = 0, v_count = 0;
  std::vector<double> points;  // x, y, z, w; point (u, v) at v * u_count + u
};

// The NURBS surfaces of the root's direct children in the order the root lists them, each
// with the child's global transform from its static values (Lcl Translation, Rotation,
// Scaling, RotationOrder, Pre/PostRotation, Rotation and Scaling Offset and Pivot, over the
// FbxNode template of the Definitions), and the control points its patches use (none when it
// makes no patches: none on a side, more than kMaxPatchVertices patch vertices, or fewer
// control values than its dimensions need). Models sharing a surface read it once. Surfaces
// past kMaxFilePatchVertices of the file are left out and counted in left_out.
std::vector<_fbx_nurbs_surface> RootNurbsSurfaces(const _fbx_document& document, uint32_t* left_out = nullptr);

// 16 vertices for each whole patch: ((u_count - 1) / 3) x ((v_count - 1) / 3) patches.
uint64_t PatchVertexCount(const _fbx_nurbs_surface& surface);

// Why a surface makes no patch record.
enum _patch_refusal : uint8_t {
  PATCHES_MADE = 0,
  PATCHES_NONE = 1,          // fewer than 4 control points on a side
  PATCHES_TOO_MANY = 2,      // more than kMaxPatchVertices patch vertices
  PATCHES_SHORT_POINTS = 3,  // fewer control values than its dimensions need
};

// Fills a record with the patches of one surface: control points through the transform, axes
// mapped to (-x', z', y'), columns reversed inside each patch when the transform mirrors, and
// positions in the Bezier coefficient form B G B. A surface without patches, of more than
// 65,536 patch vertices, or with fewer control values than its dimensions need is refused
// before anything is allocated, and the record left empty.
_patch_refusal BuildPatchRecord(const _fbx_nurbs_surface& surface, _imported_patch_record& record);

// Imports the NURBS surfaces of the FBX file: 1 when it was read (with or without surfaces),
// 2 when the same file was imported before (nothing is added), 0 when it cannot be read.
// Surfaces past kMaxFilePatchVertices of the file, and surfaces BuildPatchRecord refuses, are
// left out with one line per cause.
// full_path names the file in log lines and in the list of imported files.
int ImportFBX(const char* full_path);
int ImportFBXFrom(_stream& stream, const char* full_path);

// Draws every patch record in use with the tessellation program; the frame renderer calls it
// in its opaque pass.
void DrawImportedPatches();
