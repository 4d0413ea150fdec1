// Room CSG: rooms modelled as overlapping solids are cut against each other; every cut mesh
// descriptor (saved under "data://meshes/") remembers the uncut descriptor it came from, so
// the cut can run again and save scripts can restore the mapping. Also the mesh conversions
// of rooms (triangle-mesh colliders, convex and Bezier room meshes); the members live on
// _room_graph and _room_graph_node (world/room_graph.h).
#pragma once

#include <map>

#include "core/engine_strings.h"
#include "world/room_graph.h"

// Cut descriptor -> the uncut descriptor it stands for (never itself a key).
extern std::map<_mesh_descriptor*, _mesh_descriptor*> csg_mesh_map;

// True while a descriptor recorded by MapCSGMeshDescriptor is still the object of its id (it
// may have been deleted since).
bool CsgMappingLive(const _mesh_descriptor* d);
// The uncut descriptor of a cut one, null when it has none; a mapping to or from a deleted
// descriptor is dropped.
_mesh_descriptor* CsgOriginalOf(_mesh_descriptor* d);
// Drops every mapping to or from a deleted descriptor.
void ForgetDeletedCsgMappings();

// For tests that count the work: meshes the room cuts clipped, and mappings checked for a
// deleted descriptor.
extern uint64_t csg_mesh_clips;
extern uint64_t csg_mapping_checks;
// Pairs of rooms a cut may look at besides 16 for every room; tests lower it.
extern uint64_t csg_pair_floor;

// "data://meshes/<name>" in output, the "meshes/" folder of the first data root made when
// missing. False (logged) when the name would leave the data root.
bool MakeRoomMeshPath(_string& output, const char* name);
