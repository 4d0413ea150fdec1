/*
 * Builds Ghoul 2 GLM and GLA files as little-endian bytes in a std::string. Header fields whose
 * values are not yet known go in as zeros, and Set32 patches them once the later sections are
 * written. The returned layouts record where each section starts, so tests can damage chosen
 * parts. Further helpers build typical content: a one-quad surface, a chain skeleton whose poses
 * are compressed into a pool, and animation.cfg and skin text.
 */
#include "ghoul_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tamber_test {

namespace {

// Little-endian, whatever the host's byte order.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutI32(std::string& s, int32_t v) { Put32(s, uint32_t(v)); }
void PutF32(std::string& s, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Put32(s, bits);
}
// Overwrites four bytes already written; at + 3 must lie inside s.
void Set32(std::string& s, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
// Fixed 64-byte field: longer names are cut, and shorter ones are padded with zero bytes. A name
// of 64 or more characters therefore has no terminator.
void PutName(std::string& s, const std::string& name) {
  std::string field = name.substr(0, 64);
  field.resize(64, '\0');
  s += field;
}

// Rounds half up, then clamps to 0 to 65535: 70000.2 gives 65535, and -3 gives 0.
uint16_t Word(double value) {
  const double r = std::floor(value + 0.5);
  return uint16_t(r < 0 ? 0 : r > 65535 ? 65535 : r);
}

}  // namespace

// The count is clamped to 1 to 4, so weight_count 0 packs as one weight. For one weight on
// reference 3 with weight 1023, reference 3 goes into bits 0-4 and 1023 >> 8 = 3 goes into bits
// 20-21, giving 0x00300003. References are masked to 5 bits, so 33 packs as 1. The weights' low
// bytes go after this word in WriteGlm.
uint32_t PackGlmWeights(const GlmVertex& v) {
  const uint32_t count = v.weight_count < 1 ? 1 : v.weight_count > 4 ? 4 : v.weight_count;
  uint32_t word = (count - 1) << 30;
  for (uint32_t i = 0; i < count; ++i) {
    word |= uint32_t(v.references[i] & 31) << (5 * i);
    word |= uint32_t((v.weights[i] >> 8) & 3) << (20 + 2 * i);
  }
  return word;
}

// The header is 164 bytes. The magic and the version come first, then the two 64-byte names at 8
// and 72. The int32 fields then sit at 136 (animation index), 140 (bone count), 144 (levels), 148
// (level offset), 152 (surface count), 156 (hierarchy offset, 164) and 160 (end).
GlmLayout WriteGlm(const GlmModel& model) {
  GlmLayout out;
  std::string& s = out.bytes;
  s += "2LGM";
  PutI32(s, 6);
  PutName(s, "models/test/model");
  PutName(s, "models/test/skeleton");
  PutI32(s, 0);  // animation index
  PutI32(s, model.bone_count);
  PutI32(s, 1);  // levels of detail
  PutI32(s, 0);  // level offset, set below
  PutI32(s, int32_t(model.surfaces.size()));
  PutI32(s, 164);
  PutI32(s, 0);  // end, set below

  // The hierarchy follows the header directly. Each entry takes 144 + 4 x children bytes, so
  // entries differ in size.
  out.hierarchy = uint32_t(s.size());
  for (const GlmSurface& surface : model.surfaces) {
    PutName(s, surface.name);
    PutI32(s, 0);  // flags
    PutName(s, surface.shader);
    PutI32(s, 0);  // shader index
    PutI32(s, surface.parent);
    PutI32(s, int32_t(surface.children.size()));
    for (int32_t child : surface.children) PutI32(s, child);
  }

  out.lod = uint32_t(s.size());
  Set32(s, 148, out.lod);
  // The level starts with its byte length, patched once all surfaces are written.
  PutI32(s, 0);  // level end, set below
  // One offset per surface, each measured from the start of this table and filled in as each
  // surface begins.
  const uint32_t table = uint32_t(s.size());
  for (size_t i = 0; i < model.surfaces.size(); ++i) PutI32(s, 0);
  for (size_t k = 0; k < model.surfaces.size(); ++k) {
    const GlmSurface& surface = model.surfaces[k];
    const uint32_t start = uint32_t(s.size());
    out.surfaces.push_back(start);
    Set32(s, table + 4 * uint32_t(k), start - table);
    // Offsets count from the surface's start. The 40-byte header is "SURF" plus nine int32 fields,
    // a vertex takes 32 bytes and a texture coordinate 8. For 2 triangles, 4 vertices and 1
    // reference, the offsets are 40, 64, 192 and 224, with the end at 228.
    const uint32_t triangles_at = 40;
    const uint32_t vertices_at = triangles_at + 12 * uint32_t(surface.triangles.size());
    const uint32_t texcoords_at = vertices_at + 32 * uint32_t(surface.vertices.size());
    const uint32_t references_at = texcoords_at + 8 * uint32_t(surface.vertices.size());
    const uint32_t end = references_at + 4 * uint32_t(surface.bone_references.size());
    s += "SURF";
    PutI32(s, int32_t(k));
    // Negative: the distance back from this surface header to the level start.
    PutI32(s, int32_t(out.lod) - int32_t(start));
    PutI32(s, int32_t(surface.vertices.size()));
    Put32(s, vertices_at);
    PutI32(s, int32_t(surface.triangles.size()));
    Put32(s, triangles_at);
    PutI32(s, int32_t(surface.bone_references.size()));
    Put32(s, references_at);
    Put32(s, end);
    for (const auto& t : surface.triangles)
      for (int32_t i : t) PutI32(s, i);
    for (const GlmVertex& v : surface.vertices) {
      for (float f : v.normal) PutF32(s, f);
      for (float f : v.position) PutF32(s, f);
      Put32(s, PackGlmWeights(v));
      for (int i = 0; i < 4; ++i) s.push_back(char(v.weights[i] & 0xFF));
    }
    for (const GlmVertex& v : surface.vertices) {
      PutF32(s, v.uv[0]);
      PutF32(s, v.uv[1]);
    }
    for (int32_t r : surface.bone_references) PutI32(s, r);
  }
  // The level length runs to the file end, which also goes into the end field at 160.
  Set32(s, out.lod, uint32_t(s.size()) - out.lod);
  Set32(s, 160, uint32_t(s.size()));
  return out;
}

// The corners run (0,0), (1,0), (1,1), (0,1), so the triangles 0-1-2 and 0-2-3 cover the square.
// Each uv equals its corner's fraction, and the default vertex weight of 1023 on reference 0
// points at bone 0.
GlmSurface GlmQuad(const std::string& name, const std::string& shader, float size, float z) {
  GlmSurface surface;
  surface.name = name;
  surface.shader = shader;
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& c : corners) {
    GlmVertex v;
    v.position = {c[0] * size, c[1] * size, z};
    v.uv = {c[0], c[1]};
    surface.vertices.push_back(v);
  }
  surface.triangles = {{0, 1, 2}, {0, 2, 3}};
  surface.bone_references = {0};
  return surface;
}

// Words go in the order w, x, y, z. A component of 1 gives 49149, 0 gives 32766 and -1 gives
// 16383. A translation of 0 gives 32768, and 512 or more clamps to 65535.
std::array<uint16_t, 7> CompressGlaPose(const GlaPose& pose) {
  const auto& q = pose.rotation;
  const auto& t = pose.translation;
  return {Word((q[3] + 2.0) * 16383.0), Word((q[0] + 2.0) * 16383.0), Word((q[1] + 2.0) * 16383.0),
          Word((q[2] + 2.0) * 16383.0), Word((t[0] + 512.0) * 64.0), Word((t[1] + 512.0) * 64.0),
          Word((t[2] + 512.0) * 64.0)};
}

// The header is 100 bytes: magic, version, a 64-byte name at 8, a float scale at 72, then int32
// fields at 76 (frames), 80 (frame offset), 84 (bones), 88 (pool offset), 92 (skeleton offset,
// 100) and 96 (end).
GlaLayout WriteGla(const GlaModel& model) {
  GlaLayout out;
  std::string& s = out.bytes;
  s += "2LGA";
  PutI32(s, 6);
  PutName(s, "models/test/skeleton");
  PutF32(s, 1.0f);
  PutI32(s, int32_t(model.frames.size()));
  PutI32(s, 0);  // frames offset, set below
  PutI32(s, int32_t(model.bones.size()));
  PutI32(s, 0);  // pool offset, set below
  PutI32(s, 100);
  PutI32(s, 0);  // end, set below

  out.skeleton = uint32_t(s.size());
  for (size_t i = 0; i < model.bones.size(); ++i) {
    const GlaBone& bone = model.bones[i];
    PutName(s, bone.name);
    PutI32(s, 0);  // flags
    PutI32(s, bone.parent);
    for (const auto& row : bone.base)
      for (float f : row) PutF32(s, f);
    for (int k = 0; k < 12; ++k) PutF32(s, 0.0f);  // inverse base pose (not read)
    // Children are found by scanning every bone for a parent equal to i, since GlaBone stores only
    // its parent.
    std::vector<int32_t> children;
    for (size_t j = 0; j < model.bones.size(); ++j)
      if (model.bones[j].parent == int32_t(i)) children.push_back(int32_t(j));
    PutI32(s, int32_t(children.size()));
    for (int32_t child : children) PutI32(s, child);
  }

  out.frames = uint32_t(s.size());
  Set32(s, 80, out.frames);
  // Each bone of each frame gets its pool index as 3 little-endian bytes, with 0 when the frame
  // lists fewer bones. The section is then padded to 4 bytes: 1 frame of 3 bones writes 9 bytes,
  // then 3 zero bytes.
  for (const auto& frame : model.frames)
    for (size_t b = 0; b < model.bones.size(); ++b) {
      const uint32_t index = b < frame.size() ? frame[b] : 0;
      for (int i = 0; i < 3; ++i) s.push_back(char((index >> (8 * i)) & 0xFF));
    }
  while (s.size() % 4) s.push_back('\0');

  out.pool = uint32_t(s.size());
  Set32(s, 88, out.pool);
  // Each pose takes 7 little-endian words (14 bytes) with no padding between poses.
  for (const auto& words : model.pool)
    for (uint16_t w : words) {
      s.push_back(char(w & 0xFF));
      s.push_back(char(w >> 8));
    }
  Set32(s, 96, uint32_t(s.size()));
  return out;
}

// Bone 0 gets parent -1, and every other bone hangs off the one before it. Every frame and bone
// gets its own pool entry, so bone i of frame f uses index f x bone_count + i. half is half the
// turn in radians: for f = 0 and i = 1 the turn is 5 degrees about z.
GlaModel GlaChain(uint32_t bone_count, uint32_t frame_count) {
  GlaModel model;
  for (uint32_t i = 0; i < bone_count; ++i) {
    GlaBone bone;
    bone.name = "b";
    bone.name += std::to_string(i);
    bone.parent = int32_t(i) - 1;
    bone.base[2][3] = i ? 8.0f : 0.0f;  // each bone 8 file units above its parent
    model.bones.push_back(bone);
  }
  for (uint32_t f = 0; f < frame_count; ++f) {
    std::vector<uint32_t> frame;
    for (uint32_t i = 0; i < bone_count; ++i) {
      const double half = (double(f + i) * 5.0) * 3.14159265358979 / 360.0;
      GlaPose pose;
      pose.rotation = {0.0f, 0.0f, float(std::sin(half)), float(std::cos(half))};
      pose.translation = {0.0f, 0.0f, 0.5f * float(f)};
      frame.push_back(uint32_t(model.pool.size()));
      model.pool.push_back(CompressGlaPose(pose));
    }
    model.frames.push_back(frame);
  }
  return model;
}

// The first line is a "//" comment naming the columns, and each entry becomes one tab-separated
// line.
std::string AnimationCfg(const std::vector<CfgEntry>& entries) {
  std::string text = "// animation name\tfirst\tcount\tloop\tfps\n";
  char line[400];
  for (const CfgEntry& e : entries) {
    std::snprintf(line, sizeof line, "%s\t%d\t%d\t%d\t%d\n", e.name.c_str(), e.first, e.count, e.loop, e.fps);
    text += line;
  }
  return text;
}

// Entry i starts at frame i mod frame_count, with count 1, loop 0 and 10 fps; frame_count 3 gives
// starts 0, 1, 2, 0, ... A frame_count of 0 or less gives start 0 throughout.
std::vector<CfgEntry> CfgEntries(uint32_t count, int32_t frame_count) {
  std::vector<CfgEntry> entries;
  char name[32];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "ANIM_%04u", i);
    entries.push_back({name, frame_count > 0 ? int32_t(i % uint32_t(frame_count)) : 0, 1, 0, 10});
  }
  return entries;
}

// Fields are joined as they are, with no quoting of commas.
std::string SkinText(const std::vector<std::array<std::string, 2>>& pairs) {
  std::string text;
  for (const auto& p : pairs) text += p[0] + "," + p[1] + "\n";
  return text;
}

}  // namespace tamber_test
