// Writes Tomb Raider level files (the first game's layout) from a small description, for
// tests, the fuzz seeds and the benchmark: no such files are packaged. Knobs break them: a
// room's data size, raw mesh pointers; the byte offset of every count field is returned so a
// test can cut the file there or raise the count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace legacy_writer {

struct Face4 {
  std::array<uint16_t, 4> v;
  uint16_t texture;
};

struct Face3 {
  std::array<uint16_t, 3> v;
  uint16_t texture;
};

struct Portal {
  uint16_t room;
  std::array<int16_t, 3> normal;
  std::array<std::array<int16_t, 3>, 4> vertices;
};

struct Light {
  int32_t x, y, z;
  uint16_t intensity;
  uint32_t fade;
};

struct RoomStatic {
  int32_t x, y, z;
  uint16_t rotation;
  uint16_t intensity;
  uint16_t mesh_id;
};

struct Room {
  int32_t x = 0, z = 0, y_bottom = 0, y_top = 0;
  std::vector<std::array<int16_t, 4>> vertices;  // x, y, z, lighting
  std::vector<Face4> rectangles;
  std::vector<Face3> triangles;
  std::vector<std::array<uint16_t, 2>> sprites;  // vertex, texture
  std::vector<Portal> portals;
  uint16_t sectors_z = 1, sectors_x = 1;  // sectors written as zeros
  int16_t ambient = 0;
  std::vector<Light> lights;
  std::vector<RoomStatic> statics;
  int16_t alternate = -1;
  uint16_t flags = 0;
  int64_t data_words = -1;  // the data size field; -1 writes the true size
};

struct Mesh {
  std::array<int16_t, 3> centre = {0, 0, 0};
  int32_t radius = 0;
  std::vector<std::array<int16_t, 3>> vertices;
  std::vector<std::array<int16_t, 3>> normals;  // written when lights is empty
  std::vector<int16_t> lights;                  // vertex lights, written instead of normals
  std::vector<Face4> textured_rectangles;
  std::vector<Face3> textured_triangles;
  std::vector<Face4> coloured_rectangles;
  std::vector<Face3> coloured_triangles;
};

struct ObjectTexture {
  uint16_t attribute = 0;
  uint16_t tile = 0;
  // Per corner: x flag, x pixel, y flag, y pixel.
  std::array<std::array<uint8_t, 4>, 4> corners = {};
};

struct StaticMesh {
  uint32_t id;
  uint16_t mesh;
};

struct Item {
  int16_t type;
  int16_t room;
  int32_t x, y, z;
  uint16_t angle;
  int16_t intensity;
  uint16_t flags;
};

struct Animation {
  uint32_t frame_offset;
  uint8_t frame_size;
};

struct Level {
  uint32_t version = 32;
  std::vector<std::vector<uint8_t>> pages;  // 65536 palette indices each
  std::array<std::array<uint8_t, 3>, 256> palette = {};
  std::vector<Room> rooms;
  std::vector<Mesh> meshes;
  std::vector<uint32_t> pointer_meshes;  // mesh index per pointer; empty: one per mesh
  std::vector<uint32_t> raw_pointers;    // written as they are when not empty
  std::vector<Animation> animations;
  std::vector<uint16_t> frames;
  std::vector<ObjectTexture> object_textures;
  std::vector<StaticMesh> static_meshes;
  std::vector<Item> items;
  uint32_t boxes = 0;
  std::vector<uint8_t> sample_data;
};

struct Written {
  std::vector<uint8_t> bytes;
  // Offset of the field that starts each section (its count, where it has one). Rooms get
  // "room N" (its header), "room N vertices", "room N portals"; meshes "mesh N".
  std::map<std::string, size_t> sections;
  // Size in bytes of each section's count field (0 for sections without one).
  std::map<std::string, size_t> count_sizes;
};

// variant 0: the palette after the light map; 1 (and 2): after the sprite sequences.
Written Write(const Level& level, int variant);

// A quad face on page 0 with an opaque object texture; handy defaults for small levels.
ObjectTexture FullPageTexture(uint16_t tile, uint16_t attribute);

// A cube of 256 units standing on its origin, four faces textured and four coloured (a static mesh).
Mesh CubeMesh();

// Two box rooms side by side along x, 2 x 2 sectors each, y from 0 down to -1024 (the file's
// y points down), joined through their shared wall by a portal each way. Pages 0 (opaque,
// object texture 0) and 1 (see-through, object texture 1); room 1's floor is see-through.
// Mesh 0 is a cube, static mesh id 5 uses it and stands in room 0; one item of type 0.
Level TwoRooms();

// Raises the count field of a section by one.
void RaiseCount(Written& written, const std::string& section);

}  // namespace legacy_writer
