/*
 * Builds level files byte by byte from a Level description. Out appends little-endian integers to
 * a Written buffer, and Mark, Count16 and Count32 record the offset and width of each named
 * section's count field as it goes. Write lays the sections out in one fixed order: WriteRoom
 * writes each room, and MeshBytes writes each mesh into a separate block first so that every
 * mesh's offset is known for the pointer table and the "mesh N" entries. Many sections get fixed
 * placeholder records. TwoRooms, BoxRoom and CubeMesh build a small level for Write, and
 * RaiseCount edits a recorded count in place afterwards.
 */
#include "legacy_level_writer.h"

namespace legacy_writer {

namespace {

// Append-only writer. U16 writes the low byte first and U32 the low half first, so every value is
// little-endian: U32(0x01020304) appends 04 03 02 01.
class Out {
public:
  Written w;

  size_t Size() const { return w.bytes.size(); }
  void U8(uint8_t v) { w.bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void I16(int16_t v) { U16(uint16_t(v)); }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void Bytes(const std::vector<uint8_t>& b) { w.bytes.insert(w.bytes.end(), b.begin(), b.end()); }
  // Stores the current size, so it must come just before the field it names. Marking the same name
  // again overwrites the earlier offset. A count_size of 0 marks sections that have no count
  // field.
  void Mark(const std::string& section, size_t count_size) {
    w.sections[section] = Size();
    w.count_sizes[section] = count_size;
  }
  void Count32(const std::string& section, size_t count) {
    Mark(section, 4);
    U32(uint32_t(count));
  }
  void Count16(const std::string& section, size_t count) {
    Mark(section, 2);
    U16(uint16_t(count));
  }
};

// Writes the face count as a 16-bit word, then each face's vertex indices followed by its texture.
// That is 5 words per Face4 and 4 per Face3. The count is cut to 16 bits.
template <class Face>
void WriteFaces(std::vector<uint8_t>& out, const std::vector<Face>& faces) {
  auto u16 = [&](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  u16(uint16_t(faces.size()));
  for (const Face& f : faces) {
    for (uint16_t v : f.v) u16(v);
    u16(f.texture);
  }
}

std::vector<uint8_t> MeshBytes(const Mesh& m) {
  // A separate Out, so offsets inside the mesh start at zero. Any marks made here are dropped with
  // it.
  Out o;
  for (int16_t c : m.centre) o.I16(c);
  o.I32(m.radius);
  o.U16(uint16_t(m.vertices.size()));
  for (const auto& v : m.vertices)
    for (int16_t c : v) o.I16(c);
  // The sign of this word says what follows. A positive count is followed by normals of three
  // words each; a negative count by one light word each, so 3 lights write -3.
  if (m.lights.empty()) {
    o.I16(int16_t(m.normals.size()));
    for (const auto& n : m.normals)
      for (int16_t c : n) o.I16(c);
  } else {
    o.I16(int16_t(-int32_t(m.lights.size())));
    for (int16_t l : m.lights) o.I16(l);
  }
  WriteFaces(o.w.bytes, m.textured_rectangles);
  WriteFaces(o.w.bytes, m.textured_triangles);
  WriteFaces(o.w.bytes, m.coloured_rectangles);
  WriteFaces(o.w.bytes, m.coloured_triangles);
  // Pads to an even length so that every mesh starts on a 2-byte boundary and the block can be
  // counted in 16-bit words; 37 bytes become 38.
  if (o.Size() % 2) o.U8(0);
  return o.w.bytes;
}

void WritePalette(Out& o, const Level& level) {
  // The palette has no count field: 256 entries of 3 bytes, 768 bytes in all.
  o.Mark("palette", 0);
  for (const auto& p : level.palette)
    for (uint8_t c : p) o.U8(c);
}

void WriteRoom(Out& o, const Room& r, size_t index) {
  const std::string name = "room " + std::to_string(index);
  o.Mark(name, 0);
  o.I32(r.x);
  o.I32(r.z);
  o.I32(r.y_bottom);
  o.I32(r.y_top);
  std::vector<uint8_t> data;
  {
    Out d;
    d.U16(uint16_t(r.vertices.size()));
    for (const auto& v : r.vertices)
      for (int16_t c : v) d.I16(c);
    WriteFaces(d.w.bytes, r.rectangles);
    WriteFaces(d.w.bytes, r.triangles);
    d.U16(uint16_t(r.sprites.size()));
    for (const auto& s : r.sprites) {
      d.U16(s[0]);
      d.U16(s[1]);
    }
    data = d.w.bytes;
  }
  o.Mark(name + " data size", 4);
  // Every field in data is 16-bit, so its size is even and halving it gives the word count. A
  // data_words of 0 or more is written as given, cut to 32 bits, so the field can disagree with
  // the data that follows.
  o.U32(r.data_words >= 0 ? uint32_t(r.data_words) : uint32_t(data.size() / 2));
  // The data block begins with the vertex count, so this two-byte mark points at it.
  o.Mark(name + " vertices", 2);
  o.Bytes(data);
  o.Count16(name + " portals", r.portals.size());
  for (const Portal& p : r.portals) {
    o.U16(p.room);
    for (int16_t c : p.normal) o.I16(c);
    for (const auto& v : p.vertices)
      for (int16_t c : v) o.I16(c);
  }
  o.Mark(name + " sectors", 2);
  o.U16(r.sectors_z);
  o.U16(r.sectors_x);
  // The sector count is multiplied in size_t, so 65535 x 65535 sectors still loops the right
  // number of times. Each sector is 8 bytes: two zero words, then the bytes 255, 0, 255, 0.
  for (size_t i = 0; i < size_t(r.sectors_z) * r.sectors_x; ++i) {
    o.U16(0);
    o.U16(0);
    o.U8(255);
    o.U8(0);
    o.U8(255);
    o.U8(0);
  }
  o.I16(r.ambient);
  o.Count16(name + " lights", r.lights.size());
  for (const Light& l : r.lights) {
    o.I32(l.x);
    o.I32(l.y);
    o.I32(l.z);
    o.U16(l.intensity);
    o.U32(l.fade);
  }
  o.Count16(name + " statics", r.statics.size());
  for (const RoomStatic& s : r.statics) {
    o.I32(s.x);
    o.I32(s.y);
    o.I32(s.z);
    o.U16(s.rotation);
    o.U16(s.intensity);
    o.U16(s.mesh_id);
  }
  // The alternate word and the flags close the room record; neither gets a mark.
  o.I16(r.alternate);
  o.U16(r.flags);
}

}  // namespace

ObjectTexture FullPageTexture(uint16_t tile, uint16_t attribute) {
  // Attribute and tile are copied as given; the corners span pixels 0 to 255 on both axes.
  ObjectTexture t;
  t.attribute = attribute;
  t.tile = tile;
  // Corners (0,0), (255,0), (255,255), (0,255) with zero flags.
  t.corners = {{{0, 0, 0, 0}, {0, 255, 0, 0}, {0, 255, 0, 255}, {0, 0, 0, 255}}};
  return t;
}

// The sections always come in the same order; variant only moves the palette. The returned Written
// holds the bytes and every recorded offset.
Written Write(const Level& level, int variant) {
  Out o;
  o.Mark("version", 0);
  o.U32(level.version);
  o.Count32("texture pages", level.pages.size());
  for (const auto& page : level.pages) {
    std::vector<uint8_t> p = page;
    // resize pads a short page with zeros and cuts a long one, so each page takes exactly 65536
    // bytes.
    p.resize(65536, 0);
    o.Bytes(p);
  }
  // An unmarked zero word follows the pages.
  o.U32(0);
  o.Count16("rooms", level.rooms.size());
  for (size_t i = 0; i < level.rooms.size(); ++i) WriteRoom(o, level.rooms[i], i);
  // The floor data count is always zero and no entries follow.
  o.Count32("floor data", 0);

  std::vector<uint8_t> block;
  std::vector<uint32_t> offsets;
  for (const Mesh& m : level.meshes) {
    // Offsets are byte positions within the mesh block. Each MeshBytes result has an even length,
    // so every offset is even.
    offsets.push_back(uint32_t(block.size()));
    const std::vector<uint8_t> b = MeshBytes(m);
    block.insert(block.end(), b.begin(), b.end());
  }
  // The count is in 16-bit words and is exact, because the block is a sum of even lengths.
  o.Count32("mesh data", block.size() / 2);
  // The absolute offset is the position after the count field plus the offset in the block. If the
  // block starts at byte 1000 and mesh 1 sits 40 bytes in, "mesh 1" is 1040. These entries get no
  // count_sizes entry, so RaiseCount throws for them.
  for (size_t i = 0; i < offsets.size(); ++i) o.w.sections["mesh " + std::to_string(i)] = o.Size() + offsets[i];
  o.Bytes(block);
  std::vector<uint32_t> pointers = level.raw_pointers;
  // raw_pointers wins when it is non-empty. Otherwise pointer_meshes maps mesh indices to offsets,
  // and at() throws std::out_of_range for an index past the meshes. With both empty, there is one
  // pointer per mesh in order.
  if (pointers.empty()) {
    if (level.pointer_meshes.empty()) {
      pointers = offsets;
    } else {
      for (uint32_t m : level.pointer_meshes) pointers.push_back(offsets.at(m));
    }
  }
  o.Count32("mesh pointers", pointers.size());
  for (uint32_t p : pointers) o.U32(p);

  o.Count32("animations", level.animations.size());
  // Each animation is 32 bytes: the frame offset, the byte 30, the frame size, then 13 zero words.
  for (const Animation& a : level.animations) {
    o.U32(a.frame_offset);
    o.U8(30);
    o.U8(a.frame_size);
    for (int i = 0; i < 13; ++i) o.U16(0);
  }
  // From here, fixed placeholder records fill sections the level description does not cover; their
  // values only need to be readable.
  o.Count32("state changes", 1);
  for (int i = 0; i < 3; ++i) o.U16(uint16_t(i));
  o.Count32("animation dispatches", 1);
  for (int i = 0; i < 4; ++i) o.U16(uint16_t(i));
  o.Count32("animation commands", 2);
  o.U16(1);
  o.U16(2);
  o.Count32("mesh trees", 1);
  o.U32(7);
  o.Count32("frames", level.frames.size());
  for (uint16_t f : level.frames) o.U16(f);
  o.Count32("moveables", 1);
  o.U32(0);
  o.U16(1);
  o.U16(0);
  o.U32(0);
  o.U32(0);
  o.U16(0);
  o.Count32("static meshes", level.static_meshes.size());
  for (const StaticMesh& s : level.static_meshes) {
    o.U32(s.id);
    o.U16(s.mesh);
    // Twelve words alternating -256 for even i and 256 for odd i.
    for (int i = 0; i < 12; ++i) o.I16(int16_t(i % 2 ? 256 : -256));
    o.U16(0);
  }
  o.Count32("object textures", level.object_textures.size());
  // Each record is 20 bytes: two words, then four corners of four bytes.
  for (const ObjectTexture& t : level.object_textures) {
    o.U16(t.attribute);
    o.U16(t.tile);
    for (const auto& c : t.corners)
      for (uint8_t b : c) o.U8(b);
  }
  o.Count32("sprite textures", 1);
  for (int i = 0; i < 8; ++i) o.U16(uint16_t(i));
  o.Count32("sprite sequences", 1);
  o.U32(0);
  o.I16(-1);
  o.I16(0);
  if (variant != 0) WritePalette(o, level);
  o.Count32("cameras", 1);
  for (int i = 0; i < 8; ++i) o.U16(uint16_t(i));
  o.Count32("sound sources", 1);
  for (int i = 0; i < 8; ++i) o.U16(uint16_t(i));
  // Each box is ten words, 0 to 9. The zones section has no count of its own and adds 6 zero words
  // per box, so it depends on the same level.boxes.
  o.Count32("boxes", level.boxes);
  for (uint32_t b = 0; b < level.boxes; ++b)
    for (int i = 0; i < 10; ++i) o.U16(uint16_t(i));
  o.Count32("overlaps", 2);
  o.U16(0);
  o.U16(1);
  o.Mark("zones", 0);
  for (uint32_t b = 0; b < level.boxes; ++b)
    for (int i = 0; i < 6; ++i) o.U16(0);
  o.Count32("animated textures", 1);
  o.U16(0);
  o.Count32("items", level.items.size());
  for (const Item& item : level.items) {
    o.I16(item.type);
    o.I16(item.room);
    o.I32(item.x);
    o.I32(item.y);
    o.I32(item.z);
    o.U16(item.angle);
    o.I16(item.intensity);
    o.U16(item.flags);
  }
  o.Mark("light map", 0);
  // The byte cast repeats 0 to 255 thirty-two times over the 8192 bytes.
  for (int i = 0; i < 8192; ++i) o.U8(uint8_t(i));
  if (variant == 0) WritePalette(o, level);
  // These two sections have 16-bit counts, unlike most of the others.
  o.Count16("cinematic frames", 1);
  for (int i = 0; i < 8; ++i) o.I16(int16_t(i));
  o.Count16("demo data", 3);
  o.U8(1);
  o.U8(2);
  o.U8(3);
  o.Mark("sound map", 0);
  // 256 words running from -1 up to 254.
  for (int i = 0; i < 256; ++i) o.I16(int16_t(i - 1));
  o.Count32("sound details", 1);
  for (int i = 0; i < 4; ++i) o.U16(uint16_t(i));
  o.Count32("sample data", level.sample_data.size());
  o.Bytes(level.sample_data);
  o.Count32("sample indices", 1);
  o.U32(0);
  // The "end" mark equals the total file size.
  o.Mark("end", 0);
  return o.w;
}

namespace {

// A box of the given size with its corner at the room's corner; the face at x = width is left
// open when open_high_x, the one at x = 0 when open_low_x.
Room BoxRoom(int32_t x, int32_t z, uint16_t sectors_x, uint16_t sectors_z, bool open_low_x, bool open_high_x,
             uint16_t floor_texture) {
  Room r;
  r.x = x;
  r.z = z;
  r.y_bottom = 0;
  r.y_top = -1024;
  r.sectors_x = sectors_x;
  r.sectors_z = sectors_z;
  // A 2-sector room gives w = 2048. Vertex i picks x from bit 0, y from bit 1 (up is -1024) and z
  // from bit 2, so i = 5 is (w, 0, d).
  const int16_t w = int16_t(1024 * sectors_x), d = int16_t(1024 * sectors_z);
  for (int i = 0; i < 8; ++i)
    r.vertices.push_back({int16_t(i & 1 ? w : 0), int16_t(i & 2 ? -1024 : 0), int16_t(i & 4 ? d : 0), 4096});
  // Corner bits: 1 x, 2 up, 4 z.
  r.rectangles.push_back({{0, 1, 5, 4}, floor_texture});  // floor
  r.rectangles.push_back({{2, 6, 7, 3}, 0});              // ceiling
  r.rectangles.push_back({{0, 2, 3, 1}, 0});              // z = 0
  r.triangles.push_back({{4, 5, 7}, 0});                  // z = d, as two triangles
  r.triangles.push_back({{4, 7, 6}, 0});
  if (!open_low_x) r.rectangles.push_back({{0, 4, 6, 2}, 0});
  if (!open_high_x) r.rectangles.push_back({{1, 3, 7, 5}, 0});
  // One sprite on vertex 0 with texture 0. One light at (1024, -512, 1024), the middle of a 2 x
  // 2-sector room half way up, with intensity 0 and fade 4096.
  r.sprites.push_back({0, 0});
  r.lights.push_back({1024, -512, 1024, 0, 4096});
  return r;
}

}  // namespace

// x and z run from -128 to 128 and y from 0 to -256, so the cube sits on the origin with its
// centre field half way up. Each vertex gets a straight-up normal, and lights stays empty, so
// MeshBytes writes normals.
Mesh CubeMesh() {
  Mesh cube;
  cube.centre = {0, -128, 0};
  cube.radius = 200;
  for (int i = 0; i < 8; ++i)
    cube.vertices.push_back({int16_t(i & 1 ? 128 : -128), int16_t(i & 2 ? -256 : 0), int16_t(i & 4 ? 128 : -128)});
  for (int i = 0; i < 8; ++i) cube.normals.push_back({0, -16384, 0});
  cube.textured_rectangles = {{{0, 1, 5, 4}, 0}, {{2, 6, 7, 3}, 0}, {{0, 2, 3, 1}, 0}, {{4, 5, 7, 6}, 0}};
  cube.coloured_triangles = {{{0, 4, 6}, 0}, {{0, 6, 2}, 0}, {{1, 3, 7}, 0}, {{1, 7, 5}, 0}};
  return cube;
}

Level TwoRooms() {
  Level level;
  // Both pages are filled with 1, except byte 0 of page 0 (set to 0) and byte 1 of page 1 (set to
  // 2).
  level.pages.assign(2, std::vector<uint8_t>(65536, 1));
  level.pages[0][0] = 0;
  level.pages[1][1] = 2;
  level.palette[1] = {10, 20, 30};
  level.palette[2] = {63, 0, 63};
  level.object_textures.push_back(FullPageTexture(0, 0));
  level.object_textures.push_back(FullPageTexture(1, 1));
  // Room a leaves its high-x wall open and room b, placed 2048 further along x, its low-x wall, so
  // the two open walls meet.
  Room a = BoxRoom(0, 0, 2, 2, false, true, 0);
  Room b = BoxRoom(2048, 0, 2, 2, true, false, 1);
  // Portal vertices are in each room's own coordinates: a's open wall is at its x = 2048 and b's
  // at its x = 0. Each normal points back into its own room.
  Portal to_b{1, {-1, 0, 0}, {{{2048, 0, 0}, {2048, -1024, 0}, {2048, -1024, 2048}, {2048, 0, 2048}}}};
  Portal to_a{0, {1, 0, 0}, {{{0, 0, 0}, {0, -1024, 0}, {0, -1024, 2048}, {0, 0, 2048}}}};
  a.portals.push_back(to_b);
  b.portals.push_back(to_a);
  // The static stands at (512, 0, 512) in room a with mesh_id 5, the id that static mesh entry 0
  // gives to mesh 0.
  a.statics.push_back({512, 0, 512, 16384, 100, 5});
  level.rooms = {a, b};
  level.meshes.push_back(CubeMesh());
  level.static_meshes.push_back({5, 0});
  // Type 0 in room 0 at (1024, 0, 1024), angle 16384, intensity -1, flags 0.
  level.items.push_back({0, 0, 1024, 0, 1024, 16384, -1, 0});
  level.frames.assign(20, 0);
  level.frames[9] = 7;  // byte 18
  level.animations.push_back({0, 0});
  level.boxes = 1;
  // Ten raw bytes, copied after the sample data count exactly as they are.
  level.sample_data = {'R', 'I', 'F', 'F', 0, 0, 'R', 'I', 'F', 'F'};
  return level;
}

void RaiseCount(Written& written, const std::string& section) {
  // at() throws std::out_of_range for a name missing from either map, which is the case for every
  // "mesh N" entry.
  const size_t at = written.sections.at(section);
  const size_t size = written.count_sizes.at(section);
  uint64_t value = 0;
  // Reads the count little-endian in its recorded width, adds one and writes it back in the same
  // width, so a 16-bit 65535 wraps to 0. With width 0 nothing is read or written.
  for (size_t i = 0; i < size; ++i) value |= uint64_t(written.bytes[at + i]) << (8 * i);
  ++value;
  for (size_t i = 0; i < size; ++i) written.bytes[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace legacy_writer
