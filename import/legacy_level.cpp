// Tomb Raider level reader. Every count, size and offset in the file is checked against the
// bytes present before anything is read; a file that does not parse whole keeps nothing.
#include "import/legacy_level.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/stream.h"
#include "import/record_budget.h"

namespace {

// Size of the light map section, which is read as raw bytes with no count in front of it.
constexpr uint32_t kLightMapBytes = 8192;
// The zone section has no count of its own: its size is this many bytes times the number of boxes
// already read, and it is skipped rather than kept.
constexpr uint32_t kZoneBytesPerBox = 12;

// Little-endian reads over a block of bytes. The first read past the end fails the cursor
// for good; later reads yield zeros.
class _cursor {
public:
  // The position can start anywhere in the block, while size covers the whole block. ReadBody uses
  // this to begin at the stream's current position.
  _cursor(const uint8_t* data, size_t size, size_t position) : data_(data), size_(size), position_(position) {}

  bool Failed() const { return failed_; }
  const char* FailedSection() const { return failed_section_; }
  void Section(const char* name) { section_ = name; }
  size_t Position() const { return position_; }
  // Returns 0 rather than wrapping when the position is at or past the end.
  size_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }

  // Only the first failure records its section, so the log names where parsing first broke. Moving
  // the position to the end makes Remaining 0, so every later Fits fails too.
  void Fail() {
    if (!failed_) failed_section_ = section_;
    failed_ = true;
    position_ = size_;
  }
  // True when count records of record_size bytes are still there.
  bool Fits(uint64_t count, uint64_t record_size) {
    // Fails outright once the cursor has failed. Example: 3 records of 8 bytes need 24 bytes left;
    // with 23 left the cursor fails.
    if (!failed_ && count * record_size <= Remaining()) return true;
    Fail();
    return false;
  }
  // On failure the output is zeroed, so callers get zeros instead of stale or uninitialised bytes.
  bool Bytes(void* out, size_t n) {
    if (!Fits(n, 1)) {
      std::memset(out, 0, n);
      return false;
    }
    std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  // When the skip does not fit, Fits has already failed the cursor and moved it to the end.
  void Skip(uint64_t n) {
    if (Fits(n, 1)) position_ += static_cast<size_t>(n);
  }
  // Can move backwards. A position equal to the size is allowed and leaves nothing to read.
  void SeekTo(size_t position) {
    if (failed_ || position > size_) {
      Fail();
      return;
    }
    position_ = position;
  }

  uint8_t U8() {
    uint8_t v = 0;
    Bytes(&v, 1);
    return v;
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  // Little-endian: the bytes 0x34, 0x12 give 0x1234.
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }

  // Positions: (x, -y, -z).
  _vec3 Flipped16() {
    // The declarators are initialised in order, so x, y and z are read in file order.
    const float x = I16(), y = I16(), z = I16();
    return {x, -y, -z};
  }
  _vec3 Flipped32() {
    const float x = static_cast<float>(I32()), y = static_cast<float>(I32()), z = static_cast<float>(I32());
    return {x, -y, -z};
  }

  // A counted list: the count, its check against the bytes left, then count reads.
  template <class T, class Read>
  void List(std::vector<T>& out, uint64_t count, uint64_t record_size, Read&& read) {
    // The list is cleared first, so a list that does not fit is left empty. The count is checked
    // before resize, so the allocation can never exceed what the remaining bytes can hold.
    out.clear();
    if (!Fits(count, record_size)) return;
    out.resize(static_cast<size_t>(count));
    for (T& record : out) read(record);
  }
  void Words(std::vector<uint16_t>& out, uint64_t count) {
    List(out, count, 2, [&](uint16_t& w) { w = U16(); });
  }
  // Copies the bytes straight from the block with no per-byte reads; the size is checked first, as
  // in List.
  void Raw(std::vector<uint8_t>& out, uint64_t count) {
    out.clear();
    if (!Fits(count, 1)) return;
    out.assign(data_ + position_, data_ + position_ + count);
    position_ += static_cast<size_t>(count);
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t position_;
  bool failed_ = false;
  const char* section_ = "";
  const char* failed_section_ = "";
};

// A four-vertex face takes 10 bytes: four vertex indices, then the texture.
void ReadFace(_cursor& c, _legacy_face4& f) {
  for (uint16_t& v : f.vertices) v = c.U16();
  f.texture = c.U16();
}

// A three-vertex face takes 8 bytes, laid out like the four-vertex one.
void ReadFace(_cursor& c, _legacy_face3& f) {
  for (uint16_t& v : f.vertices) v = c.U16();
  f.texture = c.U16();
}

void ReadRoom(_cursor& c, _legacy_room& room) {
  c.Section("room header");
  room.x = static_cast<float>(c.I32());
  room.z = static_cast<float>(c.I32());
  room.y_bottom = -static_cast<float>(c.I32());
  room.y_top = -static_cast<float>(c.I32());
  // The size of the room data, counted in 16-bit words.
  const uint64_t data_words = c.U32();
  const size_t data_start = c.Position();
  if (c.Failed()) return;
  // The room data must lie inside the file.
  c.Section("room data size");
  if (!c.Fits(data_words, 2)) return;
  // Computed only after the Fits check, so data_end lies inside the block.
  const size_t data_end = data_start + static_cast<size_t>(data_words * 2);

  c.Section("room vertices");
  // The count argument is read before List runs, so each list is its count word followed by its
  // records. A room vertex is 8 bytes: a 6-byte position and a 2-byte light.
  c.List(room.vertices, c.U16(), 8, [&](_legacy_room_vertex& v) {
    v.position = c.Flipped16();
    v.lighting = LegacyLight(c.I16());
  });
  c.Section("room rectangles");
  c.List(room.rectangles, c.U16(), 10, [&](_legacy_face4& f) { ReadFace(c, f); });
  c.Section("room triangles");
  c.List(room.triangles, c.U16(), 8, [&](_legacy_face3& f) { ReadFace(c, f); });
  c.Section("room sprites");
  c.List(room.sprites, c.U16(), 4, [&](_legacy_room_sprite& s) {
    s.vertex = c.U16();
    s.texture = c.U16();
  });
  if (c.Failed()) return;
  // The data size covers vertices to sprites: what was read must end inside it.
  c.Section("room data size");
  // When the lists end short of data_end, SeekTo skips the rest. Example: 100 words make 200
  // bytes; if the lists took 180, the last 20 bytes are passed over.
  if (c.Position() > data_end) {
    c.Fail();
    return;
  }
  c.SeekTo(data_end);

  c.Section("room portals");
  // A portal is 32 bytes: a 2-byte room index, then a normal and four corners of 6 bytes each.
  c.List(room.portals, c.U16(), 32, [&](_legacy_portal& p) {
    p.adjoining_room = c.U16();
    p.normal = c.Flipped16();
    for (_vec3& v : p.vertices) v = c.Flipped16();
  });
  c.Section("room sectors");
  room.sectors_z = c.U16();
  room.sectors_x = c.U16();
  // The product is taken in 64 bits, so the largest value, 65535 × 65535, cannot overflow before
  // the size check.
  c.List(room.sectors, uint64_t(room.sectors_z) * room.sectors_x, 8, [&](_legacy_sector& s) {
    s.floor_data_index = c.U16();
    s.box = c.U16();
    s.room_below = c.U8();
    s.floor = c.I8();
    s.room_above = c.U8();
    s.ceiling = c.I8();
  });
  c.Section("room lights");
  room.ambient_intensity = LegacyLight(c.I16());
  // A light is 18 bytes: a 12-byte position, a 2-byte intensity and a 4-byte fade.
  c.List(room.lights, c.U16(), 18, [&](_legacy_room_light& l) {
    l.position = c.Flipped32();
    l.intensity = LegacyLight(c.U16());
    l.fade = c.U32();
  });
  c.Section("room static meshes");
  c.List(room.statics, c.U16(), 18, [&](_legacy_room_static& s) {
    s.position = c.Flipped32();
    s.rotation = LegacyAngle(c.U16());
    const int32_t intensity = c.I16();
    // Only non-negative values are converted, so a negative value keeps its meaning as a flag.
    // Example: 0 becomes 32764 and 8191 becomes 0.
    s.intensity = intensity >= 0 ? LegacyLight(intensity) : intensity;
    s.mesh_id = c.U16();
  });
  c.Section("room flags");
  room.alternate_room = c.I16();
  room.flags = c.U16();
}

// One mesh at a byte offset of the mesh data block, every list checked against the block.
bool ReadMesh(const std::vector<uint16_t>& block, uint32_t offset, _legacy_mesh& mesh) {
  _cursor c(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2, 0);
  // An offset past the block fails the cursor, and every read after that returns zero.
  c.SeekTo(offset);
  mesh.centre = c.Flipped16();
  mesh.collision_radius = c.I32();
  c.List(mesh.vertices, c.U16(), 6, [&](_vec3& v) { v = c.Flipped16(); });
  // The sign selects the layout. A positive value gives that many 6-byte normals; zero or a
  // negative value gives that many 2-byte lights, so -5 gives 5 lights.
  const int32_t normals = c.I16();
  if (normals > 0) {
    c.List(mesh.normals, uint64_t(normals), 6, [&](_vec3& n) { n = c.Flipped16(); });
  } else {
    c.List(mesh.lights, uint64_t(-normals), 2, [&](int32_t& l) { l = LegacyLight(c.I16()); });
  }
  // A negative face count reads as no faces.
  auto count = [&]() { return uint64_t(std::max<int32_t>(0, c.I16())); };
  // The face lists come in a fixed order: textured rectangles, textured triangles, coloured
  // rectangles, coloured triangles. MeshExtent relies on this same order.
  c.List(mesh.textured_rectangles, count(), 10, [&](_legacy_face4& f) { ReadFace(c, f); });
  c.List(mesh.textured_triangles, count(), 8, [&](_legacy_face3& f) { ReadFace(c, f); });
  c.List(mesh.coloured_rectangles, count(), 10, [&](_legacy_face4& f) { ReadFace(c, f); });
  c.List(mesh.coloured_triangles, count(), 8, [&](_legacy_face3& f) { ReadFace(c, f); });
  return !c.Failed();
}

// Bytes of the mesh at a byte offset of the block, from its counts alone; false when it does
// not fit in the block.
bool MeshExtent(const std::vector<uint16_t>& block, uint32_t offset, uint64_t& bytes) {
  _cursor c(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2, 0);
  c.SeekTo(offset);
  // Skips the 10-byte header: three 2-byte centre values and the 4-byte radius.
  c.Skip(3 * 2 + 4);
  c.Skip(uint64_t(c.U16()) * 6);
  const int32_t normals = c.I16();
  c.Skip(normals > 0 ? uint64_t(normals) * 6 : uint64_t(-normals) * 2);
  // Example: a mesh with 4 vertices, 4 normals and 2 textured triangles spans 10 + 2 + 24 + 2 + 24
  // + 8 + 16 = 86 bytes.
  for (const uint64_t face_bytes : {10, 8, 10, 8}) c.Skip(uint64_t(std::max<int32_t>(0, c.I16())) * face_bytes);
  // If the cursor failed, the position is the block end, so this value is meaningless; the false
  // return is what callers check.
  bytes = c.Position() - offset;
  return !c.Failed();
}

void ReadPalette(_cursor& c, _legacy_rgba palette[256]) {
  c.Section("palette");
  // Needs 768 bytes. Without them the palette is left untouched and the cursor fails.
  if (!c.Fits(256, 3)) return;
  for (int i = 0; i < 256; ++i) {
    _legacy_rgba& p = palette[i];
    // Values run 0..63; anything above saturates instead of wrapping.
    p.r = static_cast<uint8_t>(std::min(255, c.U8() * 4));
    p.g = static_cast<uint8_t>(std::min(255, c.U8() * 4));
    p.b = static_cast<uint8_t>(std::min(255, c.U8() * 4));
    p.a = 0;
  }
}

}  // namespace

void _legacy_level::Clear() {
  variant = 127;
  file_bytes = 0;
  page_count = 0;
  // Swapping with an empty vector releases each buffer's memory; clear() would keep the capacity.
  for (auto* v : {&pages8, &pages32, &light_map, &demo_data, &sample_data}) std::vector<uint8_t>().swap(*v);
  for (auto* v : {&floor_data, &mesh_data, &animation_commands, &frames, &overlaps, &animated_textures})
    std::vector<uint16_t>().swap(*v);
  for (auto* v : {&mesh_pointers, &mesh_trees, &sample_indices}) std::vector<uint32_t>().swap(*v);
  std::vector<_legacy_room>().swap(rooms);
  std::vector<_legacy_mesh>().swap(meshes);
  std::vector<_legacy_animation>().swap(animations);
  std::vector<_legacy_state_change>().swap(state_changes);
  std::vector<_legacy_animation_dispatch>().swap(animation_dispatches);
  std::vector<_legacy_moveable>().swap(moveables);
  std::vector<_legacy_static_mesh>().swap(static_meshes);
  std::vector<_legacy_object_texture>().swap(object_textures);
  std::vector<_legacy_sprite_texture>().swap(sprite_textures);
  std::vector<_legacy_sprite_sequence>().swap(sprite_sequences);
  std::vector<_legacy_camera>().swap(cameras);
  std::vector<_legacy_sound_source>().swap(sound_sources);
  std::vector<_legacy_box>().swap(boxes);
  std::vector<_legacy_item>().swap(items);
  std::vector<_legacy_cinematic_frame>().swap(cinematic_frames);
  std::vector<_legacy_sound_detail>().swap(sound_details);
  std::memset(palette, 0, sizeof(palette));
  std::memset(sound_map, 0, sizeof(sound_map));
  riff_count = 0;
}

bool _legacy_level::Load(const char* path, int32_t load_variant) {
  // The variant is checked before the file is opened.
  if (load_variant < 0 || load_variant > 2) {
    engine_log("!error: legacy level %s: unknown variant %d.\n", path ? path : "", load_variant);
    return false;
  }
  _stream stream(path, IO_READ);
  if (!stream.is_open) {
    engine_log("!error: legacy level %s not found.\n", path ? path : "");
    return false;
  }
  // Variants 1 and 2 read the palette after the sprite sequences, and variant 0 reads it after the
  // light map. The variant is recorded only after a successful read.
  if (!ReadBody(&stream, load_variant != 0, path)) return false;
  variant = load_variant;
  return true;
}

bool _legacy_level::ReadBody(_stream* stream, bool palette_after_sprites, const char* source) {
  // Clearing first means a reused reader keeps nothing from an earlier file, even if this read
  // fails.
  Clear();
  if (!stream || !stream->is_open || !stream->data) {
    engine_log("!error: legacy level %s: nothing to read.\n", source ? source : "");
    return false;
  }
  _cursor c(stream->data, stream->size, stream->position);
  c.Section("version");
  // The version is read only to step past it.
  c.U32();

  c.Section("texture pages");
  page_count = c.U32();
  // page_count pages of 65536 palette-index bytes each.
  c.Raw(pages8, uint64_t(page_count) * kLegacyPageBytes);
  c.Section("reserved");
  c.U32();

  c.Section("rooms");
  const uint32_t room_count = c.U16();
  // A room takes at least 44 bytes.
  if (c.Fits(room_count, 44)) {
    rooms.resize(room_count);
    for (_legacy_room& room : rooms) {
      ReadRoom(c, room);
      // After a failure the remaining rooms stay default, and Clear discards everything later
      // anyway.
      if (c.Failed()) break;
    }
  }

  c.Section("floor data");
  c.Words(floor_data, c.U32());
  c.Section("mesh data");
  c.Words(mesh_data, c.U32());
  c.Section("mesh pointers");
  c.List(mesh_pointers, c.U32(), 4, [&](uint32_t& p) { p = c.U32(); });
  c.Section("animations");
  // An animation record is 32 bytes: 4, 1, 1 and 2 bytes, then 8 bytes of speeds, then eight
  // 2-byte fields.
  c.List(animations, c.U32(), 32, [&](_legacy_animation& a) {
    a.frame_offset = c.U32();
    a.frame_rate = c.U8();
    a.frame_size = c.U8();
    a.state_id = c.U16();
    for (uint16_t& v : a.speed_and_acceleration) v = c.U16();
    a.frame_start = c.U16();
    a.frame_end = c.U16();
    a.next_animation = c.U16();
    a.next_frame = c.U16();
    a.state_change_count = c.U16();
    a.state_change_offset = c.U16();
    a.command_count = c.U16();
    a.command_offset = c.U16();
  });
  c.Section("state changes");
  c.List(state_changes, c.U32(), 6, [&](_legacy_state_change& s) {
    for (uint16_t& v : s.values) v = c.U16();
  });
  c.Section("animation dispatches");
  c.List(animation_dispatches, c.U32(), 8, [&](_legacy_animation_dispatch& d) {
    for (uint16_t& v : d.values) v = c.U16();
  });
  c.Section("animation commands");
  c.Words(animation_commands, c.U32());
  c.Section("mesh trees");
  c.List(mesh_trees, c.U32(), 4, [&](uint32_t& t) { t = c.U32(); });
  c.Section("frames");
  c.Words(frames, c.U32());
  c.Section("moveables");
  // A moveable is 18 bytes: 4 + 2 + 2 + 4 + 4 + 2.
  c.List(moveables, c.U32(), 18, [&](_legacy_moveable& m) {
    m.object_id = c.U32();
    m.mesh_count = c.U16();
    m.first_mesh = c.U16();
    m.mesh_tree_index = c.U32();
    m.frame_offset = c.U32();
    m.animation = c.U16();
  });
  c.Section("static meshes");
  // A static mesh is 32 bytes: a 4-byte id, a 2-byte mesh, two 12-byte boxes and 2-byte flags.
  c.List(static_meshes, c.U32(), 32, [&](_legacy_static_mesh& s) {
    s.id = c.U32();
    s.mesh = c.U16();
    for (int16_t& v : s.visibility_box) v = c.I16();
    for (int16_t& v : s.collision_box) v = c.I16();
    s.flags = c.U16();
  });
  c.Section("object textures");
  // An object texture is 20 bytes: two words and 16 corner bytes.
  c.List(object_textures, c.U32(), 20, [&](_legacy_object_texture& t) {
    t.attribute = c.U16();
    t.tile = c.U16();
    c.Bytes(t.corners, sizeof(t.corners));
  });
  c.Section("sprite textures");
  // A sprite texture is 16 bytes.
  c.List(sprite_textures, c.U32(), 16, [&](_legacy_sprite_texture& t) {
    t.tile = c.U16();
    t.x = c.U8();
    t.y = c.U8();
    t.width = c.U16();
    t.height = c.U16();
    t.left = c.I16();
    t.top = c.I16();
    t.right = c.I16();
    t.bottom = c.I16();
  });
  c.Section("sprite sequences");
  c.List(sprite_sequences, c.U32(), 8, [&](_legacy_sprite_sequence& s) {
    s.sprite_id = c.U32();
    s.negative_length = c.I16();
    s.offset = c.I16();
  });
  // Which of the two palette positions is used depends on this flag; Load passes true for variants
  // 1 and 2.
  if (palette_after_sprites) ReadPalette(c, palette);
  c.Section("cameras");
  c.List(cameras, c.U32(), 16, [&](_legacy_camera& k) {
    k.x = c.I32();
    k.y = c.I32();
    k.z = c.I32();
    k.room = c.I16();
    k.flags = c.U16();
  });
  c.Section("sound sources");
  c.List(sound_sources, c.U32(), 16, [&](_legacy_sound_source& s) {
    s.x = c.I32();
    s.y = c.I32();
    s.z = c.I32();
    s.sound_id = c.U16();
    s.flags = c.U16();
  });
  c.Section("boxes");
  c.List(boxes, c.U32(), 20, [&](_legacy_box& b) {
    b.z_min = c.I32();
    b.z_max = c.I32();
    b.x_min = c.I32();
    b.x_max = c.I32();
    b.true_floor = c.I16();
    b.overlap_index = c.I16();
  });
  c.Section("overlaps");
  c.Words(overlaps, c.U32());
  c.Section("zones");
  // Uses the box count just read. If the boxes failed, the cursor has already failed and this does
  // nothing.
  c.Skip(uint64_t(boxes.size()) * kZoneBytesPerBox);
  c.Section("animated textures");
  c.Words(animated_textures, c.U32());
  c.Section("items");
  // An item is 22 bytes: two 2-byte fields, a 12-byte position, then angle, intensity and flags at
  // 2 bytes each.
  c.List(items, c.U32(), 22, [&](_legacy_item& item) {
    item.type = c.I16();
    item.room = c.I16();
    item.position = c.Flipped32();
    item.angle = LegacyAngle(c.U16());
    const int32_t intensity = c.I16();
    item.intensity = intensity >= 0 ? LegacyLight(intensity) : intensity;
    item.flags = c.U16();
  });
  c.Section("light map");
  c.Raw(light_map, kLightMapBytes);
  if (!palette_after_sprites) ReadPalette(c, palette);
  c.Section("cinematic frames");
  c.List(cinematic_frames, c.U16(), 16, [&](_legacy_cinematic_frame& f) {
    for (int16_t& v : f.values) v = c.I16();
  });
  c.Section("demo data");
  // A 16-bit byte count followed by that many raw bytes.
  c.Raw(demo_data, c.U16());
  c.Section("sound map");
  // 256 two-byte entries; if they do not fit, sound_map stays zeroed from Clear.
  if (c.Fits(256, 2))
    for (int16_t& s : sound_map) s = c.I16();
  c.Section("sound details");
  c.List(sound_details, c.U32(), 8, [&](_legacy_sound_detail& d) {
    d.sample = c.U16();
    d.volume = c.U16();
    d.chance = c.U16();
    d.unknown = c.U8();
    d.characteristics = c.U8();
  });
  c.Section("sample data");
  c.Raw(sample_data, c.U32());
  // Counts every position where the 4-byte tag starts, overlapping or not, so "RIFFRIFF" counts 2.
  // Nothing after the tag is checked.
  for (size_t i = 0; i + 4 <= sample_data.size(); ++i)
    if (std::memcmp(&sample_data[i], "RIFF", 4) == 0) ++riff_count;
  c.Section("sample indices");
  c.List(sample_indices, c.U32(), 4, [&](uint32_t& s) { s = c.U32(); });

  // Meshes: numbered by the rank of their distinct offsets, each read once. Every pointer
  // must name an offset inside the block.
  std::vector<uint32_t> offsets;
  // Meshes are read only when every section parsed.
  if (!c.Failed()) {
    c.Section("mesh pointers");
    offsets = mesh_pointers;
    std::sort(offsets.begin(), offsets.end());
    // Example: pointers {40, 0, 40} give offsets {0, 40}, so the mesh at offset 0 is number 0 and
    // the one at 40 is number 1.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // The list is sorted, so only the largest offset needs checking. The offset must be below the
    // block size, a stricter rule than SeekTo's.
    if (!offsets.empty() && uint64_t(offsets.back()) >= uint64_t(mesh_data.size()) * 2) c.Fail();
  }
  uint32_t left_out = 0;
  uint64_t held_bytes = 0;
  if (!c.Failed()) {
    c.Section("meshes");
    // One mesh per distinct offset; a mesh that is left out stays default-constructed.
    meshes.resize(offsets.size());
    // Meshes may lie over one another: a byte of the block counts once as held however many
    // meshes read it, each mesh counts as made, and meshes past a multiple of what is held are
    // left out (kept empty).
    _record_budget budget(1);
    for (size_t i = 0; i < offsets.size(); ++i) {
      uint64_t bytes = 0;
      // A mesh whose counts run past the block fails the whole level, not just that mesh.
      if (!MeshExtent(mesh_data, offsets[i], bytes)) {
        c.Fail();
        break;
      }
      // The extent is measured and held before the Allows check, and the mesh is read only once
      // that check passes.
      budget.Hold(offsets[i], bytes);
      if (!budget.Allows(bytes)) {
        ++left_out;
        // The pointers still map to this number, but its mesh is empty.
        continue;
      }
      budget.Spend(bytes);
      if (!ReadMesh(mesh_data, offsets[i], meshes[i])) {
        c.Fail();
        break;
      }
    }
    // Used only in the warning below.
    held_bytes = budget.Limit() / _record_budget::kMultiple;
    // Every pointer is one of the offsets, so lower_bound lands on it exactly, and its index is
    // the mesh number.
    for (uint32_t& p : mesh_pointers)
      p = static_cast<uint32_t>(std::lower_bound(offsets.begin(), offsets.end(), p) - offsets.begin());
  }

  if (c.Failed()) {
    engine_log("!error: legacy level %s: broken at %s.\n", source ? source : "", c.FailedSection());
    // On failure nothing is kept and the stream position is not moved.
    Clear();
    return false;
  }
  // Leaves the stream at the byte after the last section read.
  stream->position = static_cast<uint32_t>(c.Position());
  // The whole stream size, which can differ from the number of bytes parsed from the starting
  // position.
  file_bytes = stream->size;
  // A warning only: the level still loads, with those meshes empty.
  if (left_out)
    engine_log("!warning: legacy level %s: %u meshes left out: their mesh data would be read more than %u times "
               "over (%llu bytes held).\n",
               source ? source : "", left_out, unsigned(_record_budget::kMultiple),
               static_cast<unsigned long long>(held_bytes));

  // Frame size: from the frame data the animation points at; the file's byte stays when the
  // offset lies outside the frames.
  bool frame_outside = false;
  for (_legacy_animation& a : animations) {
    // The frame offset is in bytes, so it is compared against the frame words counted as bytes.
    const uint64_t at = uint64_t(a.frame_offset) + 18;
    if (at < uint64_t(frames.size()) * 2) {
      const uint8_t byte = reinterpret_cast<const uint8_t*>(frames.data())[at];
      // Example: a byte of 3 gives 10 + 6 = 16; the largest result is 520.
      a.frame_size = static_cast<uint16_t>(10 + 2 * byte);
    } else {
      frame_outside = true;
    }
  }
  if (frame_outside)
    engine_log("!warning: legacy level %s: animation frames outside the frame data, sizes kept.\n",
               source ? source : "");
  return true;
}

void _legacy_level::BuildTexturePages() {
  // The pages start as all zeros, so pixels with index 0 stay transparent black.
  pages32.assign(size_t(page_count) * kLegacyPageBytes * 4, 0);
  // When the 8-bit pages are shorter than page_count implies, no RGBA pages are kept.
  if (pages8.size() < size_t(page_count) * kLegacyPageBytes) {
    pages32.clear();
    return;
  }
  for (size_t i = 0; i < pages8.size(); ++i) {
    const uint8_t index = pages8[i];
    if (index == 0) continue;
    uint8_t* out = &pages32[i * 4];
    out[0] = palette[index].r;
    out[1] = palette[index].g;
    out[2] = palette[index].b;
    // Alpha is always opaque here; the palette's own alpha, which ReadPalette sets to 0, is not
    // used.
    out[3] = 255;
  }
}

// Linear search that returns the first match, or null when no static mesh has the id.
const _legacy_static_mesh* _legacy_level::FindStaticMesh(uint32_t id) const {
  for (const _legacy_static_mesh& s : static_meshes)
    if (s.id == id) return &s;
  return nullptr;
}
