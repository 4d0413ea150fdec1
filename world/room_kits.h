// Room and prop construction kits: the fixed materials and box-face meshes that furnish a
// sketched graph of rooms (floor "padlo", walls "fal", ceiling "plafon" and wall colliders),
// the corridors put into gaps between connected rooms, and the portals of junction pieces.
// The members live on _room_graph and _room_graph_node (world/room_graph.h).
#pragma once

#include "core/maths.h"
#include "world/room_graph.h"

// Pieces are built in the room's frame: X and Y horizontal, Z up, floor at z = 0.
constexpr _aabb kRoomPieceBox = {-2.0f, -2.0f, 0.0f, 0.0f, 2.0f, 2.0f, 4.0f, 0.0f};
constexpr _aabb kHangarBox = {-34.0f, -34.0f, 0.0f, 0.0f, 34.0f, 34.0f, 16.0f, 0.0f};
// A straight line of two neighbours this far apart makes a hangar.
constexpr float kHangarSpan = 72.0f;
// Corridor segments are this long.
constexpr float kCorridorSegment = 4.0f;
// Segments one call lays in all its corridors at most (three mesh nodes each, as many nodes as a
// level's static meshes may place at least): the gaps are distances a level states, not things
// it holds.
constexpr uint32_t kCorridorSegmentsPerCall = 1365;
// Kit meshes are cut this finely for per-vertex lightmaps.
constexpr float kKitSubdivision = 2.0f;
