// Reader of the first-generation Tomb Raider level format: the whole file into plain arrays,
// positions flipped to (x, -y, -z), light values turned bright-high, and the 8-bit texture
// pages expanded to RGBA through the palette.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths.h"

class _stream;

// Light values of the format run from 0 (bright) to 8191 (dark).
inline int32_t LegacyLight(int32_t value) { return 32764 - 4 * value; }
// Angles of the format: 16384 units per quarter turn.
inline float LegacyAngle(int32_t value) { return static_cast<float>(value) * (-90.0f / 16384.0f); }

constexpr uint32_t kLegacyPageSide = 256;
constexpr uint32_t kLegacyPageBytes = kLegacyPageSide * kLegacyPageSide;

struct _legacy_face4 {
  uint16_t vertices[4];
  uint16_t texture;
};

struct _legacy_face3 {
  uint16_t vertices[3];
  uint16_t texture;
};

struct _legacy_room_vertex {
  _vec3 position;  // flipped
  int32_t lighting;
};

struct _legacy_room_sprite {
  uint16_t vertex;
  uint16_t texture;
};

struct _legacy_portal {
  uint16_t adjoining_room;
  _vec3 normal;       // flipped
  _vec3 vertices[4];  // flipped
};

struct _legacy_sector {
  uint16_t floor_data_index;
  uint16_t box;
  uint8_t room_below;
  int8_t floor;
  uint8_t room_above;
  int8_t ceiling;
};

struct _legacy_room_light {
  _vec3 position;  // flipped
  int32_t intensity;
  uint32_t fade;
};

struct _legacy_room_static {
  _vec3 position;  // flipped
  float rotation;  // degrees
  int32_t intensity;
  uint16_t mesh_id;
};

struct _legacy_room {
  float x, z;
  float y_bottom, y_top;  // flipped
  std::vector<_legacy_room_vertex> vertices;
  std::vector<_legacy_face4> rectangles;
  std::vector<_legacy_face3> triangles;
  std::vector<_legacy_room_sprite> sprites;
  std::vector<_legacy_portal> portals;
  uint16_t sectors_z = 0, sectors_x = 0;
  std::vector<_legacy_sector> sectors;  // sectors_z x sectors_x
  int32_t ambient_intensity = 0;
  std::vector<_legacy_room_light> lights;
  std::vector<_legacy_room_static> statics;
  int16_t alternate_room = -1;
  uint16_t flags = 0;
};

struct _legacy_mesh {
  _vec3 centre;  // flipped
  int32_t collision_radius = 0;
  std::vector<_vec3> vertices;  // flipped
  std::vector<_vec3> normals;   // flipped; empty when the mesh has vertex lights
  std::vector<int32_t> lights;
  std::vector<_legacy_face4> textured_rectangles;
  std::vector<_legacy_face3> textured_triangles;
  std::vector<_legacy_face4> coloured_rectangles;
  std::vector<_legacy_face3> coloured_triangles;
};

struct _legacy_animation {
  uint32_t frame_offset;
  uint8_t frame_rate;
  uint16_t frame_size;  // a byte in the file; recomputed values pass 255
  uint16_t state_id;
  uint16_t speed_and_acceleration[4];
  uint16_t frame_start, frame_end;
  uint16_t next_animation, next_frame;
  uint16_t state_change_count, state_change_offset;
  uint16_t command_count, command_offset;
};

struct _legacy_state_change {
  uint16_t values[3];
};

struct _legacy_animation_dispatch {
  uint16_t values[4];
};

struct _legacy_moveable {
  uint32_t object_id;
  uint16_t mesh_count;
  uint16_t first_mesh;
  uint32_t mesh_tree_index;
  uint32_t frame_offset;
  uint16_t animation;
};

struct _legacy_static_mesh {
  uint32_t id;
  uint16_t mesh;  // index into the mesh pointers
  int16_t visibility_box[6];
  int16_t collision_box[6];
  uint16_t flags;
};

struct _legacy_object_texture {
  uint16_t attribute;  // 0 opaque
  uint16_t tile;       // page in the low 15 bits
  // Per corner: x flag, x pixel, y flag, y pixel.
  uint8_t corners[4][4];

  uint32_t Page() const { return tile & 0x7FFFu; }
  // Texture coordinate of a corner in pixels: pixel + signed flag.
  float U(int corner) const { return float(corners[corner][1]) + float(int8_t(corners[corner][0])); }
  float V(int corner) const { return float(corners[corner][3]) + float(int8_t(corners[corner][2])); }
};

struct _legacy_sprite_texture {
  uint16_t tile;
  uint8_t x, y;
  uint16_t width, height;
  int16_t left, top, right, bottom;
};

struct _legacy_sprite_sequence {
  uint32_t sprite_id;
  int16_t negative_length;
  int16_t offset;
};

struct _legacy_camera {
  int32_t x, y, z;
  int16_t room;
  uint16_t flags;
};

struct _legacy_sound_source {
  int32_t x, y, z;
  uint16_t sound_id;
  uint16_t flags;
};

struct _legacy_box {
  int32_t z_min, z_max, x_min, x_max;
  int16_t true_floor;
  int16_t overlap_index;
};

struct _legacy_item {
  int16_t type;
  int16_t room;
  _vec3 position;  // flipped
  float angle;     // degrees
  int32_t intensity;
  uint16_t flags;
};

struct _legacy_cinematic_frame {
  int16_t values[8];
};

struct _legacy_sound_detail {
  uint16_t sample;
  uint16_t volume;
  uint16_t chance;
  uint8_t unknown;
  uint8_t characteristics;
};

struct _legacy_rgba {
  uint8_t r, g, b, a;
};

class _legacy_level {
public:
  int32_t variant = 127;
  uint64_t file_bytes = 0;  // of the file read
  uint32_t page_count = 0;
  std::vector<uint8_t> pages8;   // page_count x 65536 palette indices
  std::vector<uint8_t> pages32;  // page_count x 65536 RGBA pixels
  std::vector<_legacy_room> rooms;
  std::vector<uint16_t> floor_data;
  std::vector<uint16_t> mesh_data;
  // After reading: the mesh number of every pointer (byte offsets in the file).
  std::vector<uint32_t> mesh_pointers;
  std::vector<_legacy_mesh> meshes;
  std::vector<_legacy_animation> animations;
  std::vector<_legacy_state_change> state_changes;
  std::vector<_legacy_animation_dispatch> animation_dispatches;
  std::vector<uint16_t> animation_commands;
  std::vector<uint32_t> mesh_trees;
  std::vector<uint16_t> frames;
  std::vector<_legacy_moveable> moveables;
  std::vector<_legacy_static_mesh> static_meshes;
  std::vector<_legacy_object_texture> object_textures;
  std::vector<_legacy_sprite_texture> sprite_textures;
  std::vector<_legacy_sprite_sequence> sprite_sequences;
  std::vector<_legacy_camera> cameras;
  std::vector<_legacy_sound_source> sound_sources;
  std::vector<_legacy_box> boxes;
  std::vector<uint16_t> overlaps;
  std::vector<uint16_t> animated_textures;
  std::vector<_legacy_item> items;
  std::vector<uint8_t> light_map;  // 8192 bytes once read
  _legacy_rgba palette[256] = {};
  std::vector<_legacy_cinematic_frame> cinematic_frames;
  std::vector<uint8_t> demo_data;
  int16_t sound_map[256] = {};
  std::vector<_legacy_sound_detail> sound_details;
  std::vector<uint8_t> sample_data;
  uint32_t riff_count = 0;  // embedded RIFF sound files in the sample data
  std::vector<uint32_t> sample_indices;

  _legacy_level() = default;
  _legacy_level(const _legacy_level&) = delete;
  _legacy_level& operator=(const _legacy_level&) = delete;
  ~_legacy_level() = default;

  // Variant 0, 1 or 2; anything else reads nothing. False (logged with the file and the
  // section) when the file does not open or does not parse whole: nothing is kept then.
  bool Load(const char* path, int32_t variant);
  // Reads every section from the stream's memory, all or nothing. source names the data
  // in the log line of a failure.
  bool ReadBody(_stream* stream, bool palette_after_sprites, const char* source = "");
  // One RGBA page per 8-bit page: index 0 transparent black, others the palette colour.
  void BuildTexturePages();
  const _legacy_static_mesh* FindStaticMesh(uint32_t id) const;
  // Back to the state of a new reader (variant 127, every count 0).
  void Clear();
};
