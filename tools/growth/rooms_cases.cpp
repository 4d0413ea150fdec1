// Legacy levels, rooms and the script calls that work over what a load made: the legacy level
// reader from memory, LoadTombRaider through the engine, then each room call over the rooms it
// made (cuts, corridors, portals, kits, colliders, conversions, navigation, lightmaps, probes),
// and the navigation and voxel readers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "growth.h"
#include "import/legacy_level.h"
#include "import/legacy_level_writer.cpp"
#include "scene/delaunay.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/voxel_mesh.h"
#include "world/navigation.h"
#include "world/room_csg.h"
#include "world/room_graph.h"

namespace growth {
namespace {

namespace lw = legacy_writer;

constexpr int32_t kSector = 1024;

// A box room of sx by sz sectors with its corner at (x, z), 2048 high (the player fits); its floor is a strip of
// floor_strips rectangles along x.
lw::Room Box(int32_t x, int32_t z, uint16_t sx, uint16_t sz, uint32_t floor_strips = 1) {
  lw::Room r;
  r.x = x;
  r.z = z;
  r.y_bottom = 0;
  r.y_top = -2 * kSector;
  r.sectors_x = sx;
  r.sectors_z = sz;
  const int16_t w = int16_t(kSector * sx), d = int16_t(kSector * sz);
  for (int i = 0; i < 8; ++i)
    r.vertices.push_back({int16_t(i & 1 ? w : 0), int16_t(i & 2 ? -2 * kSector : 0), int16_t(i & 4 ? d : 0), 4096});
  r.rectangles.push_back({{2, 6, 7, 3}, 0});  // ceiling
  r.rectangles.push_back({{0, 2, 3, 1}, 0});  // z = 0
  r.rectangles.push_back({{4, 5, 7, 6}, 0});  // z = d
  r.rectangles.push_back({{0, 4, 6, 2}, 0});  // x = 0
  r.rectangles.push_back({{1, 3, 7, 5}, 0});  // x = w
  // The floor: strips along x, each two new vertices at its far end.
  const uint32_t strips = std::max(floor_strips, 1u);
  uint16_t near0 = 0, near1 = 4;
  for (uint32_t s = 1; s <= strips; ++s) {
    uint16_t far0, far1;
    if (s == strips) {
      far0 = 1;
      far1 = 5;
    } else {
      const int16_t fx = int16_t(int32_t(w) * int32_t(s) / int32_t(strips));
      far0 = uint16_t(r.vertices.size());
      r.vertices.push_back({fx, 0, 0, 4096});
      far1 = uint16_t(r.vertices.size());
      r.vertices.push_back({fx, 0, d, 4096});
    }
    r.rectangles.push_back({{near0, far0, far1, near1}, 0});
    near0 = far0;
    near1 = far1;
  }
  return r;
}

// One page, one opaque object texture, one cube mesh placed by static mesh id 5, a start.
lw::Level BaseLevel() {
  lw::Level level;
  level.pages.assign(1, std::vector<uint8_t>(65536, 1));
  level.palette[1] = {10, 20, 30};
  level.object_textures.push_back(lw::FullPageTexture(0, 0));
  level.meshes.push_back(lw::CubeMesh());
  level.static_meshes.push_back({5, 0});
  level.frames.assign(20, 0);
  level.animations.push_back({0, 0});
  // The player's start, in the first room (frames are drawn from there).
  level.items.push_back({0, 0, 1024, 0, 1024, 16384, -1, 0});
  return level;
}

std::string Bytes(const lw::Level& level, int variant = 1) {
  const std::vector<uint8_t> bytes = lw::Write(level, variant).bytes;
  return std::string(bytes.begin(), bytes.end());
}

// ---- the reader ----

// kinds: rooms, room vertices, rectangles, triangles, sprites, portals, sectors, lights, room
// static meshes, static mesh definitions, object meshes, mesh faces, mesh pointers, object
// textures, animations, items, boxes, texture pages, sample bytes.
std::string MakeReaderLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  level.pages.assign(n[17], std::vector<uint8_t>(65536, 1));
  const uint32_t rooms = std::max(n[0], 1u);
  for (uint32_t r = 0; r < rooms; ++r) level.rooms.push_back(Box(int32_t(r) * 4 * kSector, 0, 2, 2));
  auto spread = [&](uint32_t total, auto&& add) {
    for (uint32_t i = 0; i < total; ++i) add(level.rooms[i % rooms], i);
  };
  spread(n[1], [](lw::Room& r, uint32_t i) { r.vertices.push_back({int16_t(i % 2048), 0, 0, 0}); });
  spread(n[2], [](lw::Room& r, uint32_t) { r.rectangles.push_back({{0, 1, 5, 4}, 0}); });
  spread(n[3], [](lw::Room& r, uint32_t) { r.triangles.push_back({{0, 1, 5}, 0}); });
  spread(n[4], [](lw::Room& r, uint32_t) { r.sprites.push_back({0, 0}); });
  spread(n[5], [&](lw::Room& r, uint32_t i) {
    r.portals.push_back({uint16_t((i + 1) % rooms), {-1, 0, 0}, {{{0, 0, 0}, {0, -1024, 0}, {0, -1024, 2048}, {0, 0, 2048}}}});
  });
  spread(n[6], [](lw::Room& r, uint32_t) { ++r.sectors_x; });
  spread(n[7], [](lw::Room& r, uint32_t) { r.lights.push_back({1024, -512, 1024, 0, 4096}); });
  spread(n[8], [](lw::Room& r, uint32_t i) { r.statics.push_back({512, 0, 512, 0, 100, uint16_t(i % 64)}); });
  for (uint32_t i = 0; i < n[9]; ++i) level.static_meshes.push_back({i, uint16_t(i % level.meshes.size())});
  const lw::Mesh cube = level.meshes[0];
  for (uint32_t i = 1; i < n[10]; ++i) level.meshes.push_back(cube);
  for (uint32_t i = 0; i < n[11]; ++i) level.meshes[i % level.meshes.size()].coloured_triangles.push_back({{0, 1, 2}, 0});
  for (uint32_t i = 0; i < std::max<uint32_t>(n[12], uint32_t(level.meshes.size())); ++i)
    level.pointer_meshes.push_back(i % uint32_t(level.meshes.size()));
  for (uint32_t i = 1; i < n[13]; ++i) level.object_textures.push_back(lw::FullPageTexture(0, 0));
  for (uint32_t i = 1; i < n[14]; ++i) level.animations.push_back({uint32_t(i % 20), 0});
  for (uint32_t i = 0; i < n[15]; ++i) level.items.push_back({int16_t(i % 7), 0, 1024, 0, 1024, 0, -1, 0});
  level.boxes = n[16];
  level.sample_data.assign(n[18], 'R');
  for (size_t i = 0; i + 4 <= level.sample_data.size(); i += 64) std::copy_n("RIFF", 4, &level.sample_data[i]);
  return Bytes(level);
}

void ReadLevel(const std::string& input) {
  _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
  _legacy_level level;
  level.ReadBody(&in, true, "growth");
  level.BuildTexturePages();
}

// ---- loads through the engine ----

// Objects made by a run, found against what was registered before it.
class _snapshot {
public:
  _snapshot() {
    for (const auto& [id, object] : class_registry) before_.insert(object);
  }
  // Deletes the rooms (with their nodes and connections), then descriptors, then materials
  // made since the snapshot.
  void Release() {
    std::vector<_room_graph_node*> rooms;
    for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
      if (!before_.count(r)) rooms.push_back(r);
    for (_room_graph_node* r : rooms) room_graph.DeleteRoom(r);
    csg_mesh_map.clear();
    for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
      std::vector<_class*> doomed;
      for (const auto& [id, object] : class_registry)
        if (object->type == type && !before_.count(object)) doomed.push_back(object);
      for (_class* c : doomed) {
        if (type == CT_MESH_DESCRIPTOR) static_cast<_mesh_descriptor*>(c)->ReplaceMaterial(nullptr);
        delete c;
      }
    }
  }

private:
  std::set<const _class*> before_;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Loads the level under a fresh name with rooms "<stem>_<n>_%u", runs the calls, releases
// everything the run made and removes its files.
void LoadAndRun(const std::string& input, const std::vector<std::string>& calls) {
  const std::string relative = FreshName("legacy", ".phd");
  const std::string path = WriteData(relative, input);
  _snapshot snapshot;
  std::string stem = relative.substr(relative.rfind('/') + 1);
  stem = stem.substr(0, stem.size() - 4);
  Lua("LoadTombRaider(" + Quoted(stem + "_%u") + ", " + Quoted(path) + ", 1)");
  for (const std::string& call : calls) Lua(call);
  snapshot.Release();
  RemoveData(relative);
  RemoveData("meshes/" + stem);
}

// Frames over a loaded level: the load and the calls after it, untimed; released apart.
struct _frame_level {
  std::string relative, stem;
  std::unique_ptr<_snapshot> snapshot;
} frame_level;

void LoadForFrames(const std::string& input, const std::vector<std::string>& calls) {
  frame_level.relative = FreshName("legacy", ".phd");
  const std::string path = WriteData(frame_level.relative, input);
  frame_level.snapshot = std::make_unique<_snapshot>();
  std::string stem = frame_level.relative.substr(frame_level.relative.rfind('/') + 1);
  frame_level.stem = stem.substr(0, stem.size() - 4);
  Lua("LoadTombRaider(" + Quoted(frame_level.stem + "_%u") + ", " + Quoted(path) + ", 1)");
  for (const std::string& call : calls) Lua(call);
  // Colliders from the rooms' meshes, so the player stands on the floor of the first room.
  Lua("RoomsTrimeshifier()");
}

void ReleaseFrameLevel(const std::string&) {
  Lua("DeleteLightprobes() DeleteEnvprobes()");
  frame_level.snapshot->Release();
  frame_level.snapshot.reset();
  RemoveData(frame_level.relative);
  RemoveData("meshes/" + frame_level.stem);
  RemoveData("lightmaps/" + frame_level.stem);
}

// kinds: rooms, room faces, static meshes placed, static mesh definitions, portals, object
// meshes, texture pages, alternate rooms, rooms joined to the first (which goes as an
// alternate).
std::string MakeImportLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  level.pages.assign(std::max(n[6], 1u), std::vector<uint8_t>(65536, 1));
  const uint32_t rooms = std::max(n[0], 1u);
  for (uint32_t r = 0; r < rooms; ++r) level.rooms.push_back(Box(int32_t(r) * 4 * kSector, 0, 2, 2));
  for (uint32_t i = 0; i < n[1]; ++i) {
    lw::Room& r = level.rooms[i % rooms];
    const int16_t x = int16_t(int32_t(i / rooms) % 2000);
    const uint16_t v = uint16_t(r.vertices.size());
    r.vertices.push_back({x, 0, 0, 0});
    r.vertices.push_back({int16_t(x + 1), 0, 0, 0});
    r.vertices.push_back({int16_t(x + 1), 0, 1, 0});
    r.triangles.push_back({{v, uint16_t(v + 1), uint16_t(v + 2)}, 0});
  }
  for (uint32_t i = 0; i < n[2]; ++i) {
    lw::Room& r = level.rooms[i % rooms];
    // Static meshes stand at positions of the level, here inside their room.
    r.statics.push_back({r.x + 512, 0, r.z + 512, 0, 100, uint16_t(5 + i % std::max(n[3], 1u))});
  }
  for (uint32_t i = 1; i < n[3]; ++i) level.static_meshes.push_back({5 + i, 0});
  for (uint32_t i = 0; i < n[4]; ++i) {
    const uint32_t r = i % rooms, to = (r + 1 + i / rooms) % rooms;
    if (to == r) continue;
    level.rooms[r].portals.push_back(
        {uint16_t(to), {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}});
  }
  const lw::Mesh cube = level.meshes[0];
  for (uint32_t i = 1; i < n[5]; ++i) {
    level.meshes.push_back(cube);
    level.meshes.back().centre = {int16_t(i % 1000), -128, 0};
  }
  for (uint32_t i = 0; i < n[7] && i + 1 < rooms; ++i) level.rooms[i].alternate = int16_t(rooms - 1 - i);
  for (uint32_t i = 0; i < n[8]; ++i) {
    lw::Room spoke;
    spoke.x = int32_t(i % 100) * 4 * kSector;
    spoke.z = int32_t(1 + i / 100) * 4 * kSector;
    level.rooms.push_back(spoke);
    level.rooms[0].portals.push_back({uint16_t(level.rooms.size() - 1), {-1, 0, 0},
                                      {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}});
  }
  if (n[8] && rooms > 1) level.rooms[rooms - 1].alternate = 0;
  return Bytes(level);
}

// ---- script calls over the loaded rooms ----

// kinds: rooms apart, rooms overlapping a neighbour by half, floor faces per room, static
// meshes per room.
std::string MakeCsgLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 1u);
  const uint32_t strips = std::max(n[2], 1u);
  for (uint32_t r = 0; r < rooms; ++r) level.rooms.push_back(Box(int32_t(r) * 4 * kSector, 0, 2, 2, strips));
  for (uint32_t i = 0; i < n[1]; ++i) {
    // Over room i % rooms, moved by a sector along z (a row further on for each lap).
    const uint32_t r = i % rooms, lap = i / rooms;
    level.rooms.push_back(Box(int32_t(r) * 4 * kSector + kSector, int32_t(lap + 1) * kSector, 2, 2, strips));
  }
  for (uint32_t i = 0; i < n[3]; ++i) {
    lw::Room& r = level.rooms[i % level.rooms.size()];
    r.statics.push_back({r.x + 512, 0, r.z + 512, 0, 100, 5});
  }
  return Bytes(level);
}

// kinds: rooms piled over one spot, each an eighth of a sector further along x and z than the
// one before, so that every room overlaps dozens of others.
std::string MakePiledLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  for (uint32_t r = 0; r < std::max(n[0], 1u); ++r)
    level.rooms.push_back(Box(int32_t(r % 64) * kSector / 8, int32_t(r / 64) * kSector / 8, 2, 2));
  return Bytes(level);
}

// kinds: rooms in a row, each joined to the next; extra connections of the first rooms to far
// ones (junctions of more than four). Rooms without children, so every one gets a piece.
std::string MakeKitLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 2u);
  for (uint32_t r = 0; r < rooms; ++r) {
    lw::Room room;
    room.x = int32_t(r) * 4 * kSector;
    room.sectors_x = room.sectors_z = 2;
    level.rooms.push_back(room);
  }
  auto portal = [](uint32_t to) {
    return lw::Portal{uint16_t(to), {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}};
  };
  for (uint32_t r = 0; r + 1 < rooms; ++r) level.rooms[r].portals.push_back(portal(r + 1));
  for (uint32_t i = 0; i < n[1]; ++i) {
    const uint32_t from = i % rooms, to = (from + 2 + i / rooms) % rooms;
    if (to != from) level.rooms[from].portals.push_back(portal(to));
  }
  return Bytes(level);
}

// kinds: rooms in a row joined by portals, the gap between neighbours (in sectors).
std::string MakeCorridorLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 2u);
  const int32_t pitch = int32_t(2 + std::max(n[1], 1u)) * kSector;
  for (uint32_t r = 0; r < rooms; ++r) {
    level.rooms.push_back(Box(int32_t(r) * pitch, 0, 2, 2));
    if (r + 1 < rooms)
      level.rooms.back().portals.push_back(
          {uint16_t(r + 1), {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}});
  }
  return Bytes(level);
}

// kinds: rooms in a row joined by portals, floor faces per room, static meshes per room.
std::string MakeRowLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 2u);
  for (uint32_t r = 0; r < rooms; ++r) {
    level.rooms.push_back(Box(int32_t(r) * 2 * kSector, 0, 2, 2, std::max(n[1], 1u)));
    if (r + 1 < rooms)
      level.rooms.back().portals.push_back(
          {uint16_t(r + 1), {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}});
  }
  for (uint32_t i = 0; i < n[2]; ++i) {
    lw::Room& r = level.rooms[i % rooms];
    r.statics.push_back({r.x + int32_t(256 + (i / rooms) % 1536), 0, r.z + 512, 0, 100, 5});
  }
  return Bytes(level);
}

// kinds: rooms in a row, the spacing between them (in sectors), floor faces per room.
std::string MakeNavigationLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 2u);
  const int32_t pitch = int32_t(2 + std::max(n[1], 1u)) * kSector;
  for (uint32_t r = 0; r < rooms; ++r) level.rooms.push_back(Box(int32_t(r) * pitch, 0, 2, 2, std::max(n[2], 1u)));
  return Bytes(level);
}

// Adds plain marker nodes to every room made by the run (prefix of their names), then the
// calls.
void AddMarkers(const std::string& stem, uint32_t per_room, bool grid) {
  for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r)) {
    if (std::string(r->name.text).compare(0, stem.size(), stem) != 0) continue;
    for (uint32_t i = 0; i < per_room; ++i) {
      char name[64];
      if (grid)
        std::snprintf(name, sizeof name, "%u_%u", i % 5, i / 5);
      else
        std::snprintf(name, sizeof name, "m%u", i);
      _node2* node = r->AddNode(name);
      if (!node) continue;
      const float a = float(i) * 0.7f;
      const _vec3 p = {std::cos(a) * (1.0f + 0.001f * float(i)), std::sin(a) * 1.5f, float(i % 7) * 0.3f};
      node->SetLocalTransform(&p, nullptr);
    }
  }
}

// Loads the level, then runs each call; stem_calls get the room name prefix appended.
void LoadAndRunWith(const std::string& input, const std::function<void(const std::string& stem)>& between) {
  const std::string relative = FreshName("legacy", ".phd");
  const std::string path = WriteData(relative, input);
  _snapshot snapshot;
  std::string stem = relative.substr(relative.rfind('/') + 1);
  stem = stem.substr(0, stem.size() - 4);
  Lua("LoadTombRaider(" + Quoted(stem + "_%u") + ", " + Quoted(path) + ", 1)");
  between(stem);
  snapshot.Release();
  RemoveData(relative);
  RemoveData("meshes/" + stem);
  RemoveData("lightmaps/" + stem);
}

// Every room of the run in a Lua loop: fn(room) for each.
std::string ForEachRoom(const std::string& stem, const std::string& body) {
  return "local r = GetNextRoom(0) while r ~= 0 do if string.find(GetClassName(r), " + Quoted(stem) +
         ", 1, true) == 1 then " + body + " end r = GetNextRoom(r) end";
}

// kinds: rooms in a row joined by portals, diamonds after them (two rooms between each hub and
// the next), environment probes in the rooms of the row. The probe count leads the input.
std::string MakeEnvprobeLevel(const _counts& n) {
  lw::Level level = BaseLevel();
  const uint32_t rooms = std::max(n[0], 1u);
  auto portal = [](uint32_t to) {
    return lw::Portal{uint16_t(to), {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}};
  };
  for (uint32_t r = 0; r < rooms; ++r) {
    level.rooms.push_back(Box(int32_t(r) * 2 * kSector, 0, 2, 2));
    if (r + 1 < rooms) level.rooms.back().portals.push_back(portal(r + 1));
  }
  uint32_t hub = rooms - 1;
  for (uint32_t d = 0; d < n[1]; ++d) {
    const uint32_t left = uint32_t(level.rooms.size()), right = left + 1, next = left + 2;
    for (int k = 0; k < 3; ++k) {
      lw::Room side;
      side.x = int32_t(rooms + d * 3 + k) * 2 * kSector;
      level.rooms.push_back(side);
    }
    level.rooms[hub].portals.push_back(portal(left));
    level.rooms[hub].portals.push_back(portal(right));
    level.rooms[left].portals.push_back(portal(next));
    level.rooms[right].portals.push_back(portal(next));
    hub = next;
  }
  return std::to_string(n[2]) + " " + std::to_string(rooms) + "\n" + Bytes(level);
}

void RunEnvprobes(const std::string& input) {
  const size_t line = input.find('\n');
  uint32_t probes = 0, rooms = 0;
  std::sscanf(input.c_str(), "%u %u", &probes, &rooms);
  LoadAndRunWith(input.substr(line + 1), [probes, rooms](const std::string& stem) {
    const float pitch = 2.0f * kSector / 440.0f;
    Lua("for i = 0, " + std::to_string(probes) + " - 1 do local p = CreateEnvprobe(" + Quoted(stem + "_probe") +
        " .. i) SetEnvprobePosition(p, (i % " + std::to_string(rooms) + ") * " + std::to_string(pitch) + " + " +
        std::to_string(pitch / 2) + ", " + std::to_string(pitch / 2) + ", 1) end");
    Lua("UpdateEnvprobes()");
    Lua("DeleteEnvprobes()");
  });
}

// ---- navigation and voxel readers ----

// kinds: floor quads in a row, floors stacked over the first ones, spacing of the quads (in
// tenths of a unit), path searches from one end to the other.
struct _nav_input {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  uint32_t searches;
};

std::string MakeNavigationInput(const _counts& n) {
  std::string out;
  auto put = [&out](const void* p, size_t bytes) { out.append(static_cast<const char*>(p), bytes); };
  const uint32_t quads = std::max(n[0], 1u), stacked = n[1], searches = n[3];
  const float pitch = 2.0f + 0.1f * float(n[2]);
  put(&searches, 4);
  auto quad = [&](float x, float z) {
    const float v[12] = {x, 0, z, x + 2, 0, z, x + 2, 2, z, x, 2, z};
    put(v, sizeof v);
  };
  for (uint32_t i = 0; i < quads; ++i) quad(float(i) * pitch, 0.0f);
  for (uint32_t i = 0; i < stacked; ++i) quad(float(i % quads) * pitch, 3.0f * float(1 + i / quads));
  return out;
}

void RunNavigation(const std::string& input) {
  uint32_t searches;
  std::memcpy(&searches, input.data(), 4);
  const size_t quads = (input.size() - 4) / 48;
  _array<_mesh_vertex> vertices;
  _array<uint32_t> indices;
  float far_x = 0.0f;
  for (size_t q = 0; q < quads; ++q) {
    float v[12];
    std::memcpy(v, input.data() + 4 + q * 48, 48);
    const uint32_t base = vertices.count;
    for (int k = 0; k < 4; ++k) {
      _mesh_vertex vertex = {};
      vertex.position[0] = v[k * 3];
      vertex.position[1] = v[k * 3 + 1];
      vertex.position[2] = v[k * 3 + 2];
      vertices.Append(vertex);
      far_x = std::max(far_x, v[k * 3]);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.Append(base + i);
  }
  BuildNavigationMesh(vertices, indices, "growth");
  for (uint32_t s = 0; s < searches; ++s) delete NavFindPath({0.5f, 1.0f, 0.0f}, {far_x - 0.5f, 1.0f, 0.0f});
  vertices.Free();
  indices.Free();
}

// kinds: voxels apart, voxels packed in a block, voxels over the 32 materials.
std::string MakeVoxelFile(const _counts& n) {
  _voxel_file file;
  file.name = "growth";
  file.size[0] = file.size[1] = file.size[2] = 0.1f;
  file.size[3] = 0.0f;
  file.current_material = 0;
  for (uint32_t i = 0; i < n[0]; ++i)
    file.voxels.push_back({0, int16_t(2 * (i % 100)), int16_t(2 * ((i / 100) % 100)), int16_t(2 * (i / 10000))});
  for (uint32_t i = 0; i < n[1]; ++i)
    file.voxels.push_back({1, int16_t(i % 32), int16_t((i / 32) % 32), int16_t(1000 + i / 1024)});
  for (uint32_t i = 0; i < n[2]; ++i)
    file.voxels.push_back({2 + i % 30, int16_t(-2 - 2 * (i % 100)), int16_t(2 * (i / 100)), 0});
  const std::vector<uint8_t> bytes = EncodeVoxelFile(file);
  return std::string(bytes.begin(), bytes.end());
}

void RunVoxelFile(const std::string& input) {
  static _voxel_mesh* mesh = nullptr;
  if (!mesh) {
    auto* root = new _root_node2(CT_NODE, "growth_voxels");
    mesh = AddVoxelMeshNode(root, "v");
  }
  mesh->ClearVoxels();
  mesh->LoadVoxelsFrom(reinterpret_cast<const uint8_t*>(input.data()), input.size(), "growth");
  mesh->ClearVoxels();
}

// kinds: points scattered, points on a grid (four on every empty circle), points on a line.
std::string MakeDelaunayPoints(const _counts& n) {
  std::vector<double> points;
  uint32_t seed = 12345;
  auto random = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  for (uint32_t i = 0; i < n[0]; ++i) {
    points.push_back(random() * 1000.0);
    points.push_back(random() * 1000.0);
  }
  const uint32_t side = uint32_t(std::ceil(std::sqrt(double(n[1]))));
  for (uint32_t i = 0; i < n[1]; ++i) {
    points.push_back(2000.0 + double(i % side));
    points.push_back(double(i / side));
  }
  for (uint32_t i = 0; i < n[2]; ++i) {
    points.push_back(-1000.0 - double(i));
    points.push_back(-1000.0 - 0.5 * double(i));
  }
  return std::string(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(double));
}

void RunDelaunay(const std::string& input) {
  const uint32_t n = uint32_t(input.size() / (2 * sizeof(double)));
  std::vector<double> points(n * 2);
  std::memcpy(points.data(), input.data(), points.size() * sizeof(double));
  FreeDelaunay2D(Delaunay2D(points.data(), n));
}

void AddCases() {
  Register({"legacy/reader",
            {"rooms", "vertices", "rectangles", "triangles", "sprites", "portals", "sectors", "lights", "statics",
             "static_defs", "meshes", "mesh_faces", "pointers", "object_textures", "animations", "items", "boxes",
             "pages", "samples"},
            {500, 16000, 16000, 16000, 16000, 4000, 16000, 4000, 4000, 4000, 1000, 16000, 16000, 4000, 4000, 4000,
             4000, 2, 65536},
            MakeReaderLevel, ReadLevel});
  Register({"legacy/LoadTombRaider",
            {"rooms", "faces", "statics", "static_defs", "portals", "meshes", "pages", "alternates", "hub"},
            {100, 2000, 400, 400, 200, 200, 1, 25, 2000},
            MakeImportLevel, [](const std::string& input) { LoadAndRun(input, {}); }, true});
  Register({"rooms/AutofabricateRooms(1)",
            {"rooms", "overlaps", "faces", "nodes"},
            {40, 40, 4, 40},
            MakeCsgLevel, [](const std::string& input) { LoadAndRun(input, {"AutofabricateRooms(1)"}); }, true});
  Register({"rooms/AutofabricateRooms(1) piled", {"rooms"}, {125}, MakePiledLevel,
            [](const std::string& input) { LoadAndRun(input, {"AutofabricateRooms(1)"}); }, true});
  Register({"rooms/AutofabricateRooms(0)", {"rooms", "junctions"}, {40, 20}, MakeKitLevel,
            [](const std::string& input) { LoadAndRun(input, {"AutofabricateRooms(0)"}); }, true});
  Register({"rooms/AutofabricatePortals(0)", {"rooms", "junctions"}, {40, 20}, MakeKitLevel,
            [](const std::string& input) { LoadAndRun(input, {"AutofabricatePortals(0)"}); }, true});
  Register({"rooms/AutofabricatePortals(1)", {"rooms", "faces", "nodes"}, {40, 4, 40}, MakeRowLevel,
            [](const std::string& input) { LoadAndRun(input, {"AutofabricatePortals(1)"}); }, true});
  Register({"rooms/Corridorizing", {"rooms", "gap"}, {20, 8}, MakeCorridorLevel,
            [](const std::string& input) { LoadAndRun(input, {"Corridorizing()"}); }, true});
  Register({"rooms/RoomsTrimeshifier", {"rooms", "faces", "nodes"}, {40, 4, 40}, MakeRowLevel,
            [](const std::string& input) { LoadAndRun(input, {"RoomsTrimeshifier()"}); }, true});
  Register({"rooms/ConvertRoomToConvexMesh", {"rooms", "markers"}, {20, 64},
            [](const _counts& n) {
              std::string level = MakeRowLevel({n[0], 1, 0});
              return std::to_string(n[1]) + "\n" + level;
            },
            [](const std::string& input) {
              const size_t line = input.find('\n');
              const uint32_t markers = uint32_t(std::stoul(input.substr(0, line)));
              LoadAndRunWith(input.substr(line + 1), [markers](const std::string& stem) {
                AddMarkers(stem, markers, false);
                Lua(ForEachRoom(stem, "ConvertRoomToConvexMesh(r, 1, 0)"));
              });
            },
            true});
  Register({"rooms/ConvertRoomToBezierMesh", {"rooms"}, {20},
            [](const _counts& n) { return MakeRowLevel({n[0], 1, 0}); },
            [](const std::string& input) {
              LoadAndRunWith(input, [](const std::string& stem) {
                AddMarkers(stem, 25, true);
                Lua(ForEachRoom(stem, "ConvertRoomToBezierMesh(r, 1, 0)"));
              });
            },
            true});
  Register({"rooms/UpdateNavigationMesh", {"rooms", "spacing", "faces"}, {20, 2, 4}, MakeNavigationLevel,
            [](const std::string& input) { LoadAndRun(input, {"UpdateNavigationMesh()"}); }, true});
  Register({"rooms/BakeLightmaps", {"rooms", "faces"}, {4, 2}, MakeRowLevel,
            [](const std::string& input) { LoadAndRun(input, {"BakeLightmaps()"}); }, true});
  Register({"rooms/RecreateLightprobes(1)", {"rooms", "faces"}, {20, 4}, MakeRowLevel,
            [](const std::string& input) {
              LoadAndRun(input, {"RecreateLightprobes(1)", "UpdateLightprobes()", "RecreateLightprobes(1)",
                                 "DeleteLightprobes()"});
            },
            true});
  Register({"rooms/RecreateLightprobes(0)", {"rooms", "spacing", "faces"}, {20, 2, 4}, MakeNavigationLevel,
            [](const std::string& input) {
              LoadAndRun(input, {"UpdateNavigationMesh()", "RecreateLightprobes(0)", "UpdateLightprobes()",
                                 "RecreateLightprobes(0)", "DeleteLightprobes()"});
            },
            true});
  Register({"rooms/UpdateEnvprobes", {"rooms", "diamonds", "probes"}, {40, 2, 40}, MakeEnvprobeLevel, RunEnvprobes,
            true});
  // Frames over what the loads and calls made.
  RegisterFrames(
      "legacy/LoadTombRaider", {"rooms", "faces", "statics", "portals", "alternates", "hub"},
      {50, 1000, 200, 100, 12, 500},
      [](const _counts& n) { return MakeImportLevel({n[0], n[1], n[2], 50, n[3], 20, 1, n[4], n[5]}); },
      [](const std::string& input) { LoadForFrames(input, {}); }, ReleaseFrameLevel);
  RegisterFrames("rooms/AutofabricateRooms(1)", {"rooms", "overlaps", "faces", "nodes"}, {20, 20, 4, 20}, MakeCsgLevel,
                 [](const std::string& input) { LoadForFrames(input, {"AutofabricateRooms(1)"}); }, ReleaseFrameLevel);
  RegisterFrames("rooms/AutofabricatePortals(1)", {"rooms", "faces", "nodes"}, {20, 4, 20}, MakeRowLevel,
                 [](const std::string& input) { LoadForFrames(input, {"AutofabricatePortals(1)"}); }, ReleaseFrameLevel);
  RegisterFrames("rooms/RecreateLightprobes(1)", {"rooms", "faces"}, {10, 4}, MakeRowLevel,
                 [](const std::string& input) { LoadForFrames(input, {"RecreateLightprobes(1)"}); }, ReleaseFrameLevel);
  RegisterFrames(
      "rooms/envprobes", {"rooms", "diamonds", "probes"}, {20, 2, 10}, MakeEnvprobeLevel,
      [](const std::string& input) {
        const size_t line = input.find('\n');
        uint32_t probes = 0, rooms = 0;
        std::sscanf(input.c_str(), "%u %u", &probes, &rooms);
        LoadForFrames(input.substr(line + 1), {});
        const float pitch = 2.0f * kSector / 440.0f;
        Lua("for i = 0, " + std::to_string(probes) + " - 1 do local p = CreateEnvprobe(" + Quoted(frame_level.stem + "_probe") +
            " .. i) SetEnvprobePosition(p, (i % " + std::to_string(rooms) + ") * " + std::to_string(pitch) + " + " +
            std::to_string(pitch / 2) + ", " + std::to_string(pitch / 2) + ", 1) end");
      },
      ReleaseFrameLevel);
  Register({"navigation/BuildNavigationMesh", {"quads", "stacked", "spacing", "searches"}, {2000, 500, 10, 4},
            MakeNavigationInput, RunNavigation});
  Register({"voxel/LoadVoxelsFrom", {"apart", "packed", "materials"}, {2000, 2000, 2000}, MakeVoxelFile,
            RunVoxelFile, true});
  Register({"delaunay/Delaunay2D", {"scattered", "grid", "line"}, {8000, 8000, 8000}, MakeDelaunayPoints,
            RunDelaunay});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
