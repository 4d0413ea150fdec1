// Import of a Tomb Raider level as rooms of the room graph: one material per texture page,
// descriptors for the object meshes, room geometry split by page into meshes (opaque ones
// with a "trimesh" shape), static meshes, connections with portals, alternate rooms removed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "scene/vertex_welder.h"

class _legacy_level;
struct _legacy_mesh;
struct _legacy_room;
class _room_graph;

// 440 level units make one engine unit.
constexpr float kLegacyUnitsPerMetre = 440.0f;
// What the static meshes of a level place in all, scaled by the file's size: a node per this
// many bytes and this many vertices of the placed descriptors per byte (each at least its
// floor). Static meshes past either are left out.
constexpr uint64_t kLegacyBytesPerStaticNode = 16;
constexpr uint64_t kLegacyStaticVerticesPerByte = 2;
constexpr uint64_t kLegacyStaticNodesFloor = 4096;
constexpr uint64_t kLegacyStaticVerticesFloor = 262144;

// Entries of the level that name what is not there are skipped; each cause is logged once
// per file.
class _legacy_import_faults {
public:
  explicit _legacy_import_faults(const char* source) : source_(source ? source : "") {}
  void Skip(const char* cause);
  bool Reported(const char* cause) const { return causes_.count(cause) != 0; }
  size_t Count() const { return causes_.size(); }

private:
  _string source_;
  std::set<std::string> causes_;
};

// The start position reaches the actors through this record, which the actor layer fills.
struct _legacy_level_hooks {
  // Places the actor named "en", when there is one: activated, turned by degrees about z,
  // at position.
  void (*place_start)(const _vec3& position, float degrees) = nullptr;
};
extern _legacy_level_hooks legacy_level_hooks;

// True for a printf format with exactly one integer conversion (d, i, u, x, X or o, with
// flags and width) besides any "%%".
bool IsLegacyRoomNameFormat(const char* format);

// The faces of an object mesh into the builder, keyed by texture page, around the mesh centre.
void GatherLegacyMeshFaces(const _legacy_level& level, const _legacy_mesh& mesh, _mesh_builder& builder,
                           _legacy_import_faults& faults);
// The faces of a room, relative to its centre, into the opaque or the see-through builder by
// the object texture's attribute, keyed by texture page.
void GatherLegacyRoomFaces(const _legacy_level& level, const _legacy_room& room, _mesh_builder& opaque,
                           _mesh_builder& see_through, _legacy_import_faults& faults);
// The room's centre in engine axes, level units: its corner plus the half extents of its
// sectors, at mid height.
_vec3 LegacyRoomCentre(const _legacy_room& room);

// Reads the level at path (variant 0, 1 or 2) and builds it into the graph; rooms are named
// by name_format with their index in the file. A file that does not read makes nothing.
void ImportLegacyLevel(_room_graph& graph, const char* name_format, const char* path, int32_t variant);
