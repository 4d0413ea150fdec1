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

// "data://meshes/<name>" in output, the "meshes/" folder of the first data root made when
// missing. False (logged) when the name would leave the data root.
bool MakeRoomMeshPath(_string& output, const char* name);
