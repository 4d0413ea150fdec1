/*
 * Builds test levels as BspDescription values by growing SmallLevel with box submodels, a cobweb
 * patch and entity text, writes one of them to the data root as an IBSP file, and finds or places
 * actors in the running engine. AddBoxModel and AddCobweb derive every new index from the current
 * array sizes, and each AddBoxModel call becomes the next submodel, *1 then *2, which the
 * entities' model keys name. EntityActor matches only actors marked as spawned by the level.
 */
#include "support/bsp_entity_level.h"

#include <filesystem>
#include <fstream>

#include "gameplay/actor.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "world/physics.h"

namespace tamber_test {

void AddBoxModel(BspDescription& level, std::array<float, 3> lo, std::array<float, 3> hi) {
  // Taken before anything is appended, so they index this box's first surface and brush for the
  // model record.
  const int32_t first_surface = static_cast<int32_t>(level.surfaces.size());
  const int32_t first_brush = static_cast<int32_t>(level.brushes.size());
  for (int axis = 0; axis < 3; ++axis) {
    // u and v are the other two axes in cyclic order, e.g. axis 2 gives u = 0 and v = 1.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int side = 0; side < 2; ++side) {
      BspSurface s;
      s.first_vertex = static_cast<int32_t>(level.vertices.size());
      s.vertex_count = 4;
      s.first_index = static_cast<int32_t>(level.indices.size());
      s.index_count = 6;
      for (int c = 0; c < 4; ++c) {
        BspVertex vertex;
        vertex.position[axis] = side ? hi[axis] : lo[axis];
        // Corners 0 to 3 run lo/lo, hi/lo, hi/hi, lo/hi over (u, v), so indices 0 1 2 and 0 2 3
        // make the quad's two triangles; indices stay local to the quad because first_vertex
        // offsets them.
        vertex.position[u] = (c == 1 || c == 2) ? hi[u] : lo[u];
        vertex.position[v] = c >= 2 ? hi[v] : lo[v];
        vertex.normal = {0, 0, 0};
        vertex.normal[axis] = side ? 1.0f : -1.0f;
        vertex.texture = {c == 1 || c == 2 ? 1.0f : 0.0f, c >= 2 ? 1.0f : 0.0f};
        level.vertices.push_back(vertex);
      }
      for (int32_t i : {0, 1, 2, 0, 2, 3}) level.indices.push_back(i);
      level.surfaces.push_back(s);
    }
    const int32_t plane = static_cast<int32_t>(level.planes.size());
    // The plus plane keeps the coordinate at most hi; the minus plane stores -lo, e.g. lo = 20 on
    // x gives -x <= -20, that is x >= 20.
    _bsp_plane_record plus = {{0, 0, 0}, hi[axis]}, minus = {{0, 0, 0}, -lo[axis]};
    plus.normal[axis] = 1.0f;
    minus.normal[axis] = -1.0f;
    level.planes.push_back(plus);
    level.planes.push_back(minus);
    level.brush_sides.push_back({plane, 1});
    level.brush_sides.push_back({plane + 1, 1});
  }
  level.brushes.push_back({static_cast<int32_t>(level.brush_sides.size()) - 6, 6, 1});
  level.models.push_back({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, first_surface, 6, first_brush, 1});
}

// The patch gets its own shader and no indices, and is counted into model 0, so it must be
// appended directly after the world's surfaces: after an AddBoxModel call, model 0's grown range
// would take in a box face instead.
void AddCobweb(BspDescription& level) {
  level.shaders.push_back(ShaderRecord("textures/web/cobweb", 0));
  BspSurface s;
  s.shader = static_cast<int32_t>(level.shaders.size()) - 1;
  s.type = BSP_SURFACE_PATCH;
  s.first_vertex = static_cast<int32_t>(level.vertices.size());
  s.vertex_count = 9;
  s.patch_width = 3;
  s.patch_height = 3;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) {
      BspVertex v;
      // x runs 8 to 12 across the columns and z falls from 20 to 16 down the rows, so row 0 is the
      // top.
      v.position = {8.0f + 2.0f * column, 8.0f, 20.0f - 2.0f * row};
      v.texture = {0.5f * column, 0.5f * row};
      v.normal = {0, 1, 0};
      level.vertices.push_back(v);
    }
  level.surfaces.push_back(s);
  ++level.models[0].surface_count;
}

BspDescription EntityLevel(const std::string& entities) {
  BspDescription level = SmallLevel();
  // Leaf 1 (x < 0) becomes area 1, giving two areas that submodel 1, spanning x -2 to 2,
  // straddles.
  level.leaves[1].area = 1;
  AddCobweb(level);
  AddBoxModel(level, {-2, 80, 0}, {2, 82, 4});
  AddBoxModel(level, {20, -4, 0}, {24, 4, 8});
  level.entities = entities;
  return level;
}

std::string Entity(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text = "{\n";
  for (const auto& [key, value] : pairs) text += "\"" + key + "\" \"" + value + "\"\n";
  return text + "}\n";
}

std::string CharactersAndDoorEntities() {
  // Entity numbers follow this order, 0 worldspawn to 4 func_static, and are the numbers
  // EntityActor takes.
  return Entity({{"classname", "worldspawn"}}) + Entity({{"classname", "NPC_guard"}, {"origin", "4 -6 0"}}) +
         Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"lip", "1"}, {"speed", "1500"}}) +
         Entity({{"classname", "NPC_cook"}, {"origin", "6 -6 0"}}) +
         Entity({{"classname", "func_static"}, {"model", "*2"}});
}

std::string WriteCharactersAndDoorLevel() {
  const std::string folder = DataRoot() + "level_saves/maps/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "guards.bsp", std::ios::binary) << WriteIBSP(EntityLevel(CharactersAndDoorEntities()));
  return "data://level_saves/maps/guards.bsp";
}

BspDescription DoorsAtOneSpot(uint32_t count) {
  BspDescription level = SmallLevel();
  // The world's brush becomes a floor slab 16 thick under z = 0.
  const int32_t top = static_cast<int32_t>(level.planes.size());
  level.planes.push_back({{0, 0, 1}, 0});
  level.planes.push_back({{0, 0, -1}, 16});
  // Sides 4 and 5 held planes 5 and 6 (z <= 128 and z >= 0); the x and y sides stay at plus or
  // minus 64.
  level.brush_sides[4] = {top, 1};
  level.brush_sides[5] = {top + 1, 1};
  // One set of six planes serves every door's brush.
  const std::array<float, 3> lo = {-4, -32, 0}, hi = {4, 32, 96};
  // Planes first_plane to first_plane + 5 are +x, -x, +y, -y, +z, -z of the box lo to hi.
  const int32_t first_plane = static_cast<int32_t>(level.planes.size());
  for (int axis = 0; axis < 3; ++axis) {
    _bsp_plane_record plus = {{0, 0, 0}, hi[axis]}, minus = {{0, 0, 0}, -lo[axis]};
    plus.normal[axis] = 1.0f;
    minus.normal[axis] = -1.0f;
    level.planes.push_back(plus);
    level.planes.push_back(minus);
  }
  std::string entities = Entity({{"classname", "worldspawn"}});
  for (uint32_t d = 0; d < count; ++d) {
    // The door's face towards +x.
    BspSurface s;
    s.shader = 1;
    s.first_vertex = static_cast<int32_t>(level.vertices.size());
    s.vertex_count = 4;
    s.first_index = static_cast<int32_t>(level.indices.size());
    s.index_count = 6;
    for (int c = 0; c < 4; ++c) {
      BspVertex v;
      // The quad lies at x = hi[0] = 4, spanning y -32 to 32 and z 0 to 96.
      v.position = {hi[0], (c == 1 || c == 2) ? hi[1] : lo[1], c >= 2 ? hi[2] : lo[2]};
      v.normal = {1, 0, 0};
      level.vertices.push_back(v);
    }
    for (int32_t i : {0, 1, 2, 0, 2, 3}) level.indices.push_back(i);
    const int32_t surface = static_cast<int32_t>(level.surfaces.size());
    level.surfaces.push_back(s);
    const int32_t brush = static_cast<int32_t>(level.brushes.size());
    for (int32_t p = 0; p < 6; ++p) level.brush_sides.push_back({first_plane + p, 1});
    level.brushes.push_back({static_cast<int32_t>(level.brush_sides.size()) - 6, 6, 1});
    level.models.push_back({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, surface, 1, brush, 1});
    entities += Entity({{"classname", "func_door"}, {"model", "*" + std::to_string(d + 1)}});
  }
  // The player start goes last, so its entity number is count + 1.
  level.entities = entities + Entity({{"classname", "info_player_start"}, {"origin", "24 0 40"}});
  return level;
}

_actor3* EntityActor(int32_t n) {
  // A linear walk where the first match wins; actors not spawned by the level are skipped even
  // when their level_entity equals n.
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->spawned_by_level && a->level_entity == n) return a;
  return nullptr;
}

_actor3* VisitorAboveTheDoor() {
  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  if (!visitor) return nullptr;
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.2f, 0.2f, 0.2f);
  // These entries get 81 and 7.6: 81 is the middle of submodel 1's y span 80 to 82, and 7.6 lies
  // above its top at 4 plus the 3-unit slide, leaving room for the 0.1 half-size.
  visitor->global.m[13] = 81.0f;
  visitor->global.m[14] = 7.6f;
  visitor->ForceSyncPhysicsBody();
  visitor->UpdateInfluence();
  visitor->Activate();
  return visitor;
}

}  // namespace tamber_test
