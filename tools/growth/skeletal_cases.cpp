// Skeletal models, FBX, COLLADA, dialogue XML and animation: the readers read from memory or
// from files in the data root, and through the engine where a script call loads them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/stream.h"
#include "engine/tool_exports.h"
#include "gameplay/dialogue.h"
#include "gameplay/gla_import.h"
#include "growth.h"
#include "import/collada_reader.h"
#include "import/displacement_baker.h"
#include "import/fbx_import.h"
#include "import/fbx_reader.h"
#include "import/glm_import.h"
#include "scene/animation_clip.h"
#include "scene/animation_path.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/node.h"
#include "scene/skeletal_controller.h"
#include "support/engine.h"
#include "support/ghoul_writer.h"
#include "support/skeleton_files.h"

namespace growth {
namespace {

// ---------------------------------------------------------------------------------------------
// Shared

void ReleaseDescriptors(const char* name) {
  // Walks the classes indexed under name from 0 upward and stops at the first index whose class is
  // not a mesh descriptor. Each descriptor loses its material before it is deleted.
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(name, i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    auto* d = static_cast<_mesh_descriptor*>(c);
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

// Materials an import made under the prefix.
void ReleaseMaterials(const char* prefix) {
  // Matches are gathered first and deleted afterwards, so the registry is never changed while the
  // loop walks it.
  std::vector<_class*> doomed;
  // strncmp over the prefix's length makes this a prefix test, not an exact match.
  const size_t length = std::strlen(prefix);
  for (const auto& [id, object] : class_registry)
    if (object->type == CT_GMATERIAL && std::strncmp(object->name.text, prefix, length) == 0) doomed.push_back(object);
  for (_class* object : doomed) delete object;
}

template <class T>
void Put(std::string& s, T v) {
  // Appends the value's bytes as they lie in memory, in the host's byte order. The readers here
  // recover them with memcpy of the same size.
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string Number(uint32_t i) { return std::to_string(i); }

// ---------------------------------------------------------------------------------------------
// GLM: kinds surfaces, vertices (per surface), triangles (per surface), bone references (per
// surface), skin lines, hierarchy children (per surface).

std::string MakeGlmModel(const _counts& n) {
  tamber_test::GlmModel model;
  // Every bone reference below is taken modulo 72, so it stays under this count.
  model.bone_count = 72;
  for (uint32_t s = 0; s < n[0]; ++s) {
    tamber_test::GlmSurface surface;
    surface.name = "surface" + Number(s);
    surface.shader = "models/growth/shader" + Number(s % 8) + ".tga";
    // At least three vertices, so each triangle below names three distinct vertices.
    const uint32_t vertices = std::max(n[1], 3u);
    for (uint32_t v = 0; v < vertices; ++v) {
      tamber_test::GlmVertex vertex;
      vertex.position = {float(v % 97), float(v / 97), float(s)};
      vertex.uv = {float(v % 7) / 7.0f, float(v % 5) / 5.0f};
      vertex.weight_count = 4;
      // refs is at least 1, so the modulo never divides by zero, and each reference is also kept
      // under 32. With refs 24, vertex 30 gets 6, 7, 8, 9.
      const uint32_t refs = std::max(n[3], 1u);
      vertex.references = {uint8_t(v % refs % 32), uint8_t((v + 1) % refs % 32), uint8_t((v + 2) % refs % 32),
                           uint8_t((v + 3) % refs % 32)};
      // Four influences, weighted 400, 300, 200 and 0.
      vertex.weights = {400, 300, 200, 0};
      surface.vertices.push_back(vertex);
    }
    // Triangle t takes three consecutive vertices modulo the vertex count: with 96 vertices,
    // triangle 95 is (95, 0, 1).
    for (uint32_t t = 0; t < n[2]; ++t)
      surface.triangles.push_back({int32_t(t % vertices), int32_t((t + 1) % vertices), int32_t((t + 2) % vertices)});
    for (uint32_t r = 0; r < n[3]; ++r) surface.bone_references.push_back(int32_t(r % 72));
    // Children name surfaces modulo the surface count, which is nonzero inside this loop.
    for (uint32_t c = 0; c < n[5]; ++c) surface.children.push_back(int32_t(c % n[0]));
    model.surfaces.push_back(std::move(surface));
  }
  return tamber_test::WriteGlm(model).bytes;
}

std::string MakeGlmSkin(const _counts& n) {
  std::string skin;
  // Lines for surfaces the model does not have come first: each surface's line is the last.
  for (uint32_t l = 0; l < n[4]; ++l) skin += "other" + Number(l) + ",models/growth/other.tga\n";
  for (uint32_t s = 0; s < n[0]; ++s) skin += "surface" + Number(s) + ",models/growth/skin" + Number(s % 8) + ".tga\n";
  return skin;
}

// Model and skin in one input: a 4-byte length of the model, the model, the skin.
std::string MakeGlm(const _counts& n) {
  const std::string model = MakeGlmModel(n);
  std::string out;
  Put(out, uint32_t(model.size()));
  return out + model + MakeGlmSkin(n);
}

void SplitGlm(const std::string& input, std::string& model, std::string& skin) {
  uint32_t length = 0;
  // Reads the length MakeGlm put in front, so the input must hold at least those 4 bytes.
  std::memcpy(&length, input.data(), 4);
  // The model is the next length bytes; the skin is everything after them.
  model = input.substr(4, length);
  skin = input.substr(4 + length);
}

// ---------------------------------------------------------------------------------------------
// GLA: kinds bones, frames, pool entries, configuration entries. The path holds "walker": its
// clip slots name entries 0 to 10 and 184 to 824.

struct _gla_input {
  std::string gla, cfg;
};

std::string MakeGla(const _counts& n) {
  tamber_test::GlaModel model;
  // At most 256 bones. Each bone is the child of the one before it, which makes a single chain
  // from b0.
  const uint32_t bones = std::min<uint32_t>(n[0], 256);
  for (uint32_t i = 0; i < bones; ++i) {
    tamber_test::GlaBone bone;
    bone.name = "b" + Number(i);
    bone.parent = int32_t(i) - 1;
    bone.base[2][3] = i ? 8.0f : 0.0f;
    model.bones.push_back(bone);
  }
  // At least one pose, so the modulo in the frames below never divides by zero.
  const uint32_t pool = std::max(n[2], 1u);
  for (uint32_t p = 0; p < pool; ++p) {
    tamber_test::GlaPose pose;
    // Half of an angle of p % 360 degrees, giving a unit quaternion about z. Pose 90 gives sin =
    // cos ≈ 0.707, a quarter turn.
    const float half = float(p % 360) * 3.14159265f / 360.0f;
    pose.rotation = {0.0f, 0.0f, std::sin(half), std::cos(half)};
    // The z translation cycles from 0 to 3.75 in steps of 0.25.
    pose.translation = {0.0f, 0.0f, 0.25f * float(p % 16)};
    model.pool.push_back(tamber_test::CompressGlaPose(pose));
  }
  for (uint32_t f = 0; f < n[1]; ++f) {
    std::vector<uint32_t> frame;
    // Poses are handed out round-robin across frames. With 16 bones and 64 poses, frame 5 bone 3
    // uses pose (80 + 3) % 64 = 19.
    for (uint32_t b = 0; b < bones; ++b) frame.push_back((f * bones + b) % pool);
    model.frames.push_back(frame);
  }
  std::vector<tamber_test::CfgEntry> entries;
  for (uint32_t e = 0; e < n[3]; ++e)
    entries.push_back({"ANIM_" + Number(e), 0, int32_t(std::max(n[1], 1u)), 0, 10});
  const std::string gla = tamber_test::WriteGla(model).bytes;
  std::string out;
  Put(out, uint32_t(gla.size()));
  // Same framing as MakeGlm: a 4-byte length, the GLA bytes, then the configuration text.
  return out + gla + tamber_test::AnimationCfg(entries);
}

// ---------------------------------------------------------------------------------------------
// Animation clips: kinds keys (per channel), bones.

std::string MakeClip(const _counts& n) {
  // Bones are capped at kMaxClipBones. Every bone gets max(n[0], 1) identity rotation keys and as
  // many linear position keys at (k, b, 0).
  const uint32_t bones = std::min<uint32_t>(n[1], kMaxClipBones);
  std::vector<_key_list> rotations(bones), positions(bones);
  for (uint32_t b = 0; b < bones; ++b)
    for (uint32_t k = 0; k < std::max(n[0], 1u); ++k) {
      rotations[b].push_back(tamber_test::Key(KEY_ROTATION, float(k), {0, 0, 0, 1}));
      positions[b].push_back(tamber_test::Key(KEY_VECTOR_LINEAR, float(k), {float(k), float(b), 0}));
    }
  static uint32_t serial = 0;
  // The counter keeps clip names distinct across calls in one process.
  const std::string name = "growth_clip_" + Number(++serial);
  _animation4_clip2* clip = CreateAnimationClip(name.c_str(), "growth", bones, 1, 0, rotations, positions);
  // When no clip is made, the case's input is empty.
  if (!clip) return std::string();
  // The clip is serialized and freed at once, so the input holds only bytes and no object outlives
  // this call.
  const std::string bytes = tamber_test::ClipFileBytes(*clip);
  delete clip;
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Skeletal controllers: kinds bones, bone name length, clip keys, clips. A controller file of a
// chain of bones whose names share a long prefix, and that many clips of two bones.

struct _controller_files {
  std::string controller;
  std::vector<std::string> clips;
};

std::string MakeController(const _counts& n) {
  // Between 1 and kMaxSkeletonBones bones. The shared name prefix is at most 4000 bytes, and each
  // bone name is that prefix followed by the bone's number.
  const uint32_t bones = std::min<uint32_t>(std::max(n[0], 1u), kMaxSkeletonBones);
  const std::string prefix(std::min<uint32_t>(n[1], 4000), 'p');
  std::vector<_controller_bone_entry> entries;
  _mat4 local;
  LoadIdentity4x4(local.m);
  // Every bone's local matrix is the identity with 0.5 in element 14.
  local.m[14] = 0.5f;
  for (uint32_t b = 0; b < bones; ++b) {
    const std::string name = prefix + Number(b);
    // The first bone has an empty parent name, and every other bone's parent is the one before it,
    // so the bones form a chain.
    const std::string parent = b ? prefix + Number(b - 1) : std::string();
    // Bones 0 to 11 pass 0 as the last argument; all later bones pass 1.
    entries.push_back(tamber_test::BoneEntry(b, name.c_str(), parent.c_str(), local, b < 12 ? 0 : 1));
  }
  std::string out;
  const std::string controller = tamber_test::ControllerFileBytes(entries);
  Put(out, uint32_t(controller.size()));
  out += controller;
  // Clips are capped at kControllerFileClips. Each clip has n[2] keys over at most 2 bones and is
  // framed like the controller, with a 4-byte length.
  const uint32_t clips = std::min<uint32_t>(n[3], kControllerFileClips);
  for (uint32_t c = 0; c < clips; ++c) {
    const std::string clip = MakeClip({n[2], std::min(bones, 2u)});
    Put(out, uint32_t(clip.size()));
    out += clip;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// FBX: kinds models (each with a surface of its own), control points (per surface), properties
// (per model), connections (besides the scene's), models sharing the first surface, children
// of each geometry, nesting of a chain of nodes, arrays (in a node of their own).

struct _fbx_value {
  char type;  // L, D, S, d
  // Only the member the type selects is written: integer for L, number for D, text for S, numbers
  // for d.
  int64_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<double> numbers;
};

struct _fbx_out_node {
  std::string name;
  std::vector<_fbx_value> values;
  std::vector<_fbx_out_node> children;
  // Returns a reference to the new child. It stays valid only until another child is added to the
  // same node, since push_back may move the vector.
  _fbx_out_node& Add(const std::string& child, std::vector<_fbx_value> child_values = {}) {
    children.push_back({child, std::move(child_values), {}});
    return children.back();
  }
};

_fbx_value FL(int64_t v) { return {'L', v, 0, {}, {}}; }
_fbx_value FD(double v) { return {'D', 0, v, {}, {}}; }
_fbx_value FS(const std::string& v) { return {'S', 0, 0, v, {}}; }
_fbx_value FA(std::vector<double> v) { return {'d', 0, 0, {}, std::move(v)}; }

// Writes one record of the 7.4 binary layout: a 13-byte head (end offset, property count and
// property bytes, 32 bits each, then a one-byte name length), followed by the name, the properties
// and the children. at must be the record's absolute offset in the file, because the end offset is
// absolute.
std::string FbxBinaryRecord(const _fbx_out_node& node, uint64_t at) {
  std::string properties;
  for (const _fbx_value& v : node.values) {
    properties += v.type;
    switch (v.type) {
      // L and D are 8-byte values after their type byte; S has a 4-byte length before its text.
      case 'L': Put(properties, v.integer); break;
      case 'D': Put(properties, v.number); break;
      case 'S':
        Put(properties, uint32_t(v.text.size()));
        properties += v.text;
        break;
      default:
        // An array is written as element count, encoding 0 for uncompressed, byte length, then the
        // doubles; 16 doubles take 128 bytes.
        Put(properties, uint32_t(v.numbers.size()));
        Put(properties, uint32_t(0));
        Put(properties, uint32_t(v.numbers.size() * 8));
        for (double d : v.numbers) Put(properties, d);
    }
  }
  // This is where the children start. For Chain at offset 27 with no values: 27 + 13 + 5 + 0 = 45.
  // Its 13-byte null record then ends it at 58, which is the end offset written.
  const uint64_t body = at + 13 + node.name.size() + properties.size();
  std::string children;
  // A node with children, or with no values, ends its child list with a 13-byte null record; a
  // leaf with values has none.
  if (!node.children.empty() || node.values.empty()) {
    for (const _fbx_out_node& child : node.children) children += FbxBinaryRecord(child, body + children.size());
    children += std::string(13, '\0');
  }
  std::string out;
  Put(out, uint32_t(body + children.size()));
  Put(out, uint32_t(node.values.size()));
  Put(out, uint32_t(properties.size()));
  out += char(node.name.size());
  return out + node.name + properties + children;
}

// The ASCII form writes the name, a colon and comma-separated values, then a braced block under
// the same condition as the binary null record.
void FbxAsciiNode(const _fbx_out_node& node, std::string& out) {
  out += node.name + ": ";
  for (size_t i = 0; i < node.values.size(); ++i) {
    const _fbx_value& v = node.values[i];
    if (i) out += ", ";
    char number[64];
    switch (v.type) {
      case 'L': out += std::to_string(v.integer); break;
      case 'D':
        // %.17g prints a double with enough digits to read back the same value.
        std::snprintf(number, sizeof number, "%.17g", v.number);
        out += number;
        break;
      case 'S': out += '"' + v.text + '"'; break;
      default:
        // Arrays print as *count followed by a block whose a: line holds the values, joined by
        // commas.
        out += "*" + std::to_string(v.numbers.size()) + " {\na: ";
        for (size_t k = 0; k < v.numbers.size(); ++k) {
          std::snprintf(number, sizeof number, "%s%g", k ? "," : "", v.numbers[k]);
          out += number;
        }
        out += "\n}";
    }
  }
  if (!node.children.empty() || node.values.empty()) {
    out += " {\n";
    for (const _fbx_out_node& child : node.children) FbxAsciiNode(child, out);
    out += "}";
  }
  out += "\n";
}

std::string MakeFbx(const _counts& n, bool binary, bool short_points = false) {
  // A binary object name is the object, a 0 byte, a 1 byte, then the class. ASCII puts the class
  // first with ::, as in Model::m1.
  auto name = [binary](const std::string& object, const char* kind) {
    return binary ? object + std::string("\0\1", 2) + kind : std::string(kind) + "::" + object;
  };
  std::vector<_fbx_out_node> nodes;
  _fbx_out_node header{"FBXHeaderExtension", {}, {}};
  header.Add("FBXVersion", {FL(7400)});
  nodes.push_back(header);
  _fbx_out_node definitions{"Definitions", {}, {}};
  definitions.Add("ObjectType", {FS("Model")}).Add("PropertyTemplate", {FS("FbxNode")}).Add("Properties70");
  nodes.push_back(definitions);
  _fbx_out_node objects{"Objects", {}, {}};
  _fbx_out_node connections{"Connections", {}, {}};
  const uint32_t side = std::max(n[1], 4u);  // control points on a side: (side - 1) / 3 patches
  // Geometry ids are model ids offset by this value, so model 3 owns geometry 1000000003.
  constexpr int64_t kGeometry = 1000000000;
  // Adds a Model with n[2] extra properties and a translation equal to its id, and connects it to
  // object 0.
  auto model = [&](int64_t id) -> _fbx_out_node& {
    _fbx_out_node& m = objects.Add("Model", {FL(id), FS(name("m" + std::to_string(id), "Model")), FS("NurbsSurface")});
    _fbx_out_node& properties = m.Add("Properties70");
    for (uint32_t p = 0; p < n[2]; ++p)
      properties.Add("P", {FS("Extra" + Number(p)), FS("Vector3D"), FS("Vector"), FS(""), FD(p), FD(0), FD(0)});
    properties.Add("P", {FS("Lcl Translation"), FS("Lcl Translation"), FS(""), FS("A"), FD(double(id)), FD(0), FD(0)});
    connections.Add("C", {FS("OO"), FL(id), FL(0)});
    return m;
  };
  // At least one model. Ids start at 1, and each model gets a geometry of its own.
  for (uint32_t s = 0; s < std::max(n[0], 1u); ++s) {
    const int64_t id = 1 + s;
    model(id);
    _fbx_out_node& g = objects.Add("Geometry", {FL(kGeometry + id), FS(name("", "Geometry")), FS("NurbsSurface")});
    // n[5] Extra children come before the geometry's dimensions and points.
    for (uint32_t c = 0; c < n[5]; ++c) g.Add("Extra", {FL(c)});
    // Dimensions give side by 4 points. With short_points they claim 8 rows, while Points still
    // holds 4 rows of side points.
    g.Add("Dimensions", {FL(side), FL(short_points ? 8 : 4)});
    std::vector<double> points;
    // Four rows of side points, each point four doubles (u, v, 0, 1): side 32 gives 512 doubles.
    for (uint32_t v = 0; v < 4; ++v)
      for (uint32_t u = 0; u < side; ++u) points.insert(points.end(), {double(u), double(v), 0.0, 1.0});
    g.Add("Points", {FA(std::move(points))});
    connections.Add("C", {FS("OO"), FL(kGeometry + id), FL(id)});
  }
  // Models that share the first surface.
  for (uint32_t k = 0; k < n[4]; ++k) {
    // Shared models get ids from 500000000, and all connect to the first geometry, kGeometry + 1.
    const int64_t id = 500000000 + k;
    model(id);
    connections.Add("C", {FS("OO"), FL(kGeometry + 1), FL(id)});
  }
  // Connections between objects that do not exist.
  for (uint32_t c = 0; c < n[3]; ++c) connections.Add("C", {FS("OO"), FL(2000000000 + c), FL(2100000000 + c)});
  nodes.push_back(objects);
  nodes.push_back(connections);
  // A chain of nested nodes, and arrays in a node of their own.
  _fbx_out_node chain{"Chain", {}, {}};
  _fbx_out_node* at = &chain;
  // Depth is capped at kMaxFbxDepth - 2. at follows the newest Link, and each Link is added to a
  // different node, so pointers taken earlier stay valid.
  for (uint32_t d = 0; d < std::min<uint32_t>(n[6], kMaxFbxDepth - 2); ++d) at = &at->Add("Link", {FL(d)});
  nodes.push_back(chain);
  _fbx_out_node arrays{"Arrays", {}, {}};
  // Each Array node holds 16 copies of its index.
  for (uint32_t a = 0; a < n[7]; ++a) arrays.Add("Array", {FA(std::vector<double>(16, double(a)))});
  nodes.push_back(arrays);

  if (!binary) {
    std::string out = "; FBX 7.4.0 project file\n\n";
    for (const _fbx_out_node& node : nodes) FbxAsciiNode(node, out);
    return out;
  }
  // The binary header is the magic text with its 0, 0x1a, 0 bytes, then the version 7400 in 4
  // bytes: 27 bytes before the first record.
  std::string out = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0';
  Put(out, uint32_t(7400));
  // out.size() is the absolute offset at which each top-level record starts.
  for (const _fbx_out_node& node : nodes) out += FbxBinaryRecord(node, out.size());
  // A final null record closes the top level.
  out += std::string(13, '\0');
  return out;
}

// The import without its table of patches: the document, its surfaces and their patches.
void ReadFbxPatches(const std::string& input) {
  _fbx_document document;
  std::string error;
  // A document that does not read is reported on stderr, and the run ends there.
  if (!ReadFbxDocument(reinterpret_cast<const uint8_t*>(input.data()), input.size(), document, error)) {
    std::fprintf(stderr, "fbx not read: %s\n", error.c_str());
    return;
  }
  _imported_patch_record record;
  // One record is reused for every root NURBS surface, and nothing is kept after the run.
  for (const _fbx_nurbs_surface& surface : RootNurbsSurfaces(document)) BuildPatchRecord(surface, record);
}

// ---------------------------------------------------------------------------------------------
// COLLADA: kinds geometries, array values (per geometry source), nodes (each instancing a
// geometry and a material), materials (with effects and images), skin controllers, joints
// (per skin; nodes of the scene), skin vertices (per skin), animations (a sampler and a channel
// each), keys (per sampler), lights (instanced by nodes), nesting (a chain of nodes).

std::string Floats(uint32_t count, uint32_t seed) {
  std::string out;
  char number[32];
  for (uint32_t i = 0; i < count; ++i) {
    // Values take the form tens.units, separated by single spaces: i 3 with seed 1 gives 4.3.
    std::snprintf(number, sizeof number, "%s%u.%u", i ? " " : "", (i + seed) % 100, i % 10);
    out += number;
  }
  return out;
}

std::string ColladaSource(const std::string& id, const char* array, const std::string& values, uint32_t count,
                          uint32_t stride, const std::string& params) {
  // The array's count is count × stride, while the accessor counts elements: 16 positions of
  // stride 3 give an array of 48.
  return "<source id=\"" + id + "\"><" + array + " id=\"" + id + "-a\" count=\"" + Number(count * stride) + "\">" +
         values + "</" + array + "><technique_common><accessor source=\"#" + id + "-a\" count=\"" + Number(count) +
         "\" stride=\"" + Number(stride) + "\">" + params + "</accessor></technique_common></source>";
}

std::string Matrix(uint32_t i) {
  // A row-major identity with translation (i % 50, i % 7, 0) in the last column.
  return "1 0 0 " + Number(i % 50) + " 0 1 0 " + Number(i % 7) + " 0 0 1 0 0 0 0 1";
}

std::string MakeCollada(const _counts& n) {
  // These minimums keep every modulo below nonzero. They also leave at least 9 values, three
  // positions for the triangle 0 1 2, and at least 2 keys.
  const uint32_t geometries = std::max(n[0], 1u), values = std::max(n[1], 9u), nodes = n[2];
  const uint32_t materials = std::max(n[3], 1u), skins = n[4], joints = std::max(n[5], 1u), skin_vertices = n[6];
  const uint32_t animations = n[7], keys = std::max(n[8], 2u), lights = n[9], depth = n[10];
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA version=\"1.4.1\">\n";
  s += "<library_images>";
  for (uint32_t i = 0; i < materials; ++i)
    s += "<image id=\"i" + Number(i) + "\"><init_from>t" + Number(i) + ".png</init_from></image>\n";
  s += "</library_images>\n<library_effects>";
  for (uint32_t i = 0; i < materials; ++i)
    s += "<effect id=\"e" + Number(i) + "\"><profile_COMMON><technique sid=\"common\"><phong><diffuse><texture "
         "texture=\"i" + Number(i) + "\" texcoord=\"UV\"/></diffuse></phong></technique></profile_COMMON></effect>\n";
  s += "</library_effects>\n<library_materials>";
  for (uint32_t i = 0; i < materials; ++i)
    s += "<material id=\"m" + Number(i) + "\" name=\"m" + Number(i) + "\"><instance_effect url=\"#e" + Number(i) +
         "\"/></material>\n";
  s += "</library_materials>\n<library_geometries>";
  const std::string xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
                          "type=\"float\"/>";
  for (uint32_t g = 0; g < geometries; ++g) {
    const std::string id = "g" + Number(g);
    s += "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>" +
         ColladaSource(id + "-pos", "float_array", Floats(values / 3 * 3, g), values / 3, 3, xyz) +
         "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id +
         "-pos\"/></vertices><triangles count=\"1\" material=\"m\"><input semantic=\"VERTEX\" source=\"#" + id +
         "-v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>\n";
  }
  s += "</library_geometries>\n<library_controllers>";
  for (uint32_t c = 0; c < skins; ++c) {
    const std::string id = "c" + Number(c);
    std::string names, matrices, weights, vcount, v;
    // Joint names j0, j1 and so on, with one matrix of 16 floats per joint.
    for (uint32_t j = 0; j < joints; ++j) {
      names += (j ? " j" : "j") + Number(j);
      matrices += (j ? " " : "") + Matrix(j);
    }
    // Each skin vertex has two influences, joints w % joints and (w + 1) % joints, both using
    // weight w. With 32 joints, vertex 31 gives 31 31 0 31.
    for (uint32_t w = 0; w < std::max(skin_vertices, 1u); ++w) {
      weights += (w ? " 0." : "0.") + Number(1 + w % 9);
      vcount += (w ? " 2" : "2");
      v += (w ? " " : "") + Number(w % joints) + " " + Number(w) + " " + Number((w + 1) % joints) + " " + Number(w);
    }
    // Skin c binds geometry c % geometries.
    s += "<controller id=\"" + id + "\"><skin source=\"#g" + Number(c % geometries) +
         "\"><bind_shape_matrix>" + Matrix(0) + "</bind_shape_matrix>" +
         ColladaSource(id + "-j", "Name_array", names, joints, 1, "<param name=\"JOINT\" type=\"name\"/>") +
         ColladaSource(id + "-m", "float_array", matrices, joints, 16, "<param name=\"TRANSFORM\" type=\"float4x4\"/>") +
         ColladaSource(id + "-w", "float_array", weights, std::max(skin_vertices, 1u), 1,
                       "<param name=\"WEIGHT\" type=\"float\"/>") +
         "<joints><input semantic=\"JOINT\" source=\"#" + id + "-j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" +
         id + "-m\"/></joints><vertex_weights count=\"" + Number(skin_vertices) +
         "\"><input semantic=\"JOINT\" source=\"#" + id + "-j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" +
         id + "-w\" offset=\"1\"/><vcount>" + vcount + "</vcount><v>" + v +
         "</v></vertex_weights></skin></controller>\n";
  }
  s += "</library_controllers>\n<library_lights>";
  for (uint32_t l = 0; l < lights; ++l)
    s += "<light id=\"l" + Number(l) + "\"><technique_common><point><color>1 1 1</color></point></technique_common>"
         "</light>\n";
  s += "</library_lights>\n<library_animations>";
  for (uint32_t a = 0; a < animations; ++a) {
    const std::string id = "a" + Number(a);
    std::string times, matrices, interpolations;
    // Key k sits at time k, with matrix k + a and LINEAR interpolation.
    for (uint32_t k = 0; k < keys; ++k) {
      times += (k ? " " : "") + Number(k);
      matrices += (k ? " " : "") + Matrix(k + a);
      interpolations += k ? " LINEAR" : "LINEAR";
    }
    // The channel animates node n(a % nodes), which is n0 when there are no nodes.
    s += "<animation id=\"" + id + "\">" +
         ColladaSource(id + "-in", "float_array", times, keys, 1, "<param name=\"TIME\" type=\"float\"/>") +
         ColladaSource(id + "-out", "float_array", matrices, keys, 16, "<param name=\"TRANSFORM\" type=\"float4x4\"/>") +
         ColladaSource(id + "-i", "Name_array", interpolations, keys, 1,
                       "<param name=\"INTERPOLATION\" type=\"name\"/>") +
         "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id +
         "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/><input semantic=\"INTERPOLATION\" source=\"#" +
         id + "-i\"/></sampler><channel source=\"#" + id + "-s\" target=\"n" + Number(a % std::max(nodes, 1u)) +
         "/transform\"/></animation>\n";
  }
  s += "</library_animations>\n<library_visual_scenes><visual_scene id=\"scene\">\n";
  // The joints: a chain below an actor.
  s += "<node id=\"xActor_rig\" name=\"xActor_rig\">";
  // Each joint node is closed at once, so the joints sit side by side under xActor_rig.
  for (uint32_t j = 0; j < joints; ++j)
    s += "<node id=\"jn" + Number(j) + "\" sid=\"j" + Number(j) + "\" type=\"JOINT\"><matrix sid=\"transform\">" +
         Matrix(j) + "</matrix></node>";
  for (uint32_t c = 0; c < skins; ++c)
    s += "<node id=\"skinned" + Number(c) + "\"><instance_controller url=\"#c" + Number(c) +
         "\"><bind_material><technique_common><instance_material symbol=\"m\" target=\"#m" +
         Number(c % materials) + "\"/></technique_common></bind_material></instance_controller></node>";
  s += "</node>\n<node id=\"xRoom_a\">";
  // Scene nodes take geometries and materials round-robin.
  for (uint32_t i = 0; i < nodes; ++i)
    s += "<node id=\"n" + Number(i) + "\" name=\"n" + Number(i) + "\"><matrix sid=\"transform\">" + Matrix(i) +
         "</matrix><instance_geometry url=\"#g" + Number(i % geometries) +
         "\"><bind_material><technique_common><instance_material symbol=\"m\" target=\"#m" + Number(i % materials) +
         "\"/></technique_common></bind_material></instance_geometry></node>\n";
  for (uint32_t l = 0; l < lights; ++l)
    s += "<node id=\"ln" + Number(l) + "\"><instance_light url=\"#l" + Number(l) + "\"/></node>\n";
  s += "</node>\n";
  // Nesting is capped at 200: all the openings come first, then as many closings.
  for (uint32_t d = 0; d < std::min(depth, 200u); ++d)
    s += "<node id=\"d" + Number(d) + "\"><matrix>" + Matrix(d) + "</matrix>";
  for (uint32_t d = 0; d < std::min(depth, 200u); ++d) s += "</node>";
  s += "\n</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#scene\"/></scene>\n"
       "</COLLADA>\n";
  return s;
}

// Crafted shapes of COLLADA documents, two kinds each, where one lookup could run over the
// records of another kind.
std::string ColladaDocument(const std::string& libraries, const std::string& scene) {
  // Wraps the libraries, and the scene's nodes inside one visual scene with id scene, into a
  // COLLADA 1.4.1 document.
  return "<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\">\n" + libraries +
         "<library_visual_scenes><visual_scene id=\"scene\">\n" + scene +
         "</visual_scene></library_visual_scenes>\n</COLLADA>\n";
}

// Materials of one id, each inside a wrapper (none a direct child of the library), and nodes
// instancing a geometry with that material.
std::string MakeSameIdMaterials(const _counts& n) {
  std::string libraries = "<library_materials>";
  // Every material has id m and sits inside an extra element.
  for (uint32_t m = 0; m < n[0]; ++m) libraries += "<extra><material id=\"m\"/></extra>";
  libraries += "</library_materials><library_geometries><geometry id=\"g\"/></library_geometries>";
  std::string scene;
  for (uint32_t i = 0; i < n[1]; ++i)
    scene += "<node id=\"n" + Number(i) + "\"><instance_geometry url=\"#g\"><bind_material><technique_common>"
             "<instance_material symbol=\"s\" target=\"#m\"/></technique_common></bind_material>"
             "</instance_geometry></node>\n";
  return ColladaDocument(libraries, scene);
}

// Instances of a light without a type that holds many elements.
std::string MakeUntypedLights(const _counts& n) {
  std::string libraries = "<library_lights><light id=\"l\"><technique_common>";
  // n[1] empty param elements sit inside technique_common, with no light type element.
  for (uint32_t c = 0; c < n[1]; ++c) libraries += "<param/>";
  libraries += "</technique_common></light></library_lights>";
  std::string scene;
  for (uint32_t i = 0; i < n[0]; ++i) scene += "<node id=\"n" + Number(i) + "\"><instance_light url=\"#l\"/></node>\n";
  return ColladaDocument(libraries, scene);
}

// Samplers whose input names one source without an accessor, of many elements.
std::string MakeBadSourceSamplers(const _counts& n) {
  std::string libraries = "<library_animations><animation id=\"a\"><source id=\"bad\">";
  // n[1] child elements go into source bad, which has no accessor.
  for (uint32_t c = 0; c < n[1]; ++c) libraries += "<x/>";
  libraries += "</source>";
  for (uint32_t i = 0; i < n[0]; ++i)
    libraries += "<sampler id=\"s" + Number(i) + "\"><input semantic=\"INPUT\" source=\"#bad\"/></sampler>"
                 "<channel source=\"#s" + Number(i) + "\" target=\"n/transform\"/>\n";
  libraries += "</animation></library_animations>";
  return ColladaDocument(libraries, "<node id=\"n\"><matrix sid=\"transform\">" + Matrix(0) + "</matrix></node>");
}

// Sources nested in one another, each accessor naming the one array at the bottom; a skin names
// each source as an input.
std::string MakeNestedSources(const _counts& n) {
  // Depth is kept between 1 and 240.
  const uint32_t depth = std::min<uint32_t>(std::max(n[0], 1u), 240);
  const uint32_t values = std::max(n[1], 1u);
  std::string sources;
  // Sources open one inside another, and the float array sits in the innermost. Each closing
  // appends that source's accessor on arr.
  for (uint32_t d = 0; d < depth; ++d) sources += "<source id=\"src" + Number(d) + "\">";
  sources += "<float_array id=\"arr\" count=\"" + Number(values) + "\">" + Floats(values, 0) + "</float_array>";
  // Counts down from depth - 1 to 0, closing the innermost source first.
  for (uint32_t d = depth; d-- > 0;)
    sources += "<technique_common><accessor source=\"#arr\" count=\"" + Number(values) +
               "\" stride=\"1\"><param name=\"JOINT\" type=\"float\"/></accessor></technique_common></source>";
  std::string inputs;
  // The joints element gets one input per source, src0 to src(depth - 1).
  for (uint32_t d = 0; d < depth; ++d) inputs += "<input semantic=\"S" + Number(d) + "\" source=\"#src" + Number(d) + "\"/>";
  const std::string libraries = "<library_controllers><controller id=\"c\"><skin source=\"#g\">" + sources +
                                "<joints>" + inputs + "</joints></skin></controller></library_controllers>";
  return ColladaDocument(libraries, "<node id=\"n\"><instance_controller url=\"#c\"/></node>");
}

// A chain of nodes each instancing the next, many times over.
std::string MakeInstanceChain(const _counts& n) {
  // Node c instances c + 1 max(n[1], 1) times, and the last node instances nothing. So top reaches
  // node k by instances^k paths; at the base, the last of 64 nodes is reached by 2^63 paths.
  const uint32_t chain = std::max(n[0], 1u);
  std::string scene;
  for (uint32_t c = 0; c < chain; ++c) {
    scene += "<node id=\"c" + Number(c) + "\">";
    if (c + 1 < chain)
      for (uint32_t k = 0; k < std::max(n[1], 1u); ++k) scene += "<instance_node url=\"#c" + Number(c + 1) + "\"/>";
    scene += "</node>\n";
  }
  return ColladaDocument("", "<node id=\"top\"><instance_node url=\"#c0\"/></node>\n" + scene);
}

// Skins naming joints that many nodes of the scene carry as their sid, none a direct child.
std::string MakeSameSidJoints(const _counts& n) {
  std::string libraries = "<library_controllers>";
  for (uint32_t c = 0; c < n[0]; ++c) {
    const std::string id = "c" + Number(c);
    libraries += "<controller id=\"" + id + "\"><skin source=\"#g\">" +
                 ColladaSource(id + "-j", "Name_array", "joint", 1, 1, "<param name=\"JOINT\" type=\"name\"/>") +
                 "<joints><input semantic=\"JOINT\" source=\"#" + id + "-j\"/></joints></skin></controller>";
  }
  libraries += "</library_controllers>";
  std::string scene = "<node id=\"holder\">";
  // n[1] nodes share the sid joint, all children of holder rather than of the scene.
  for (uint32_t j = 0; j < n[1]; ++j) scene += "<node id=\"j" + Number(j) + "\" sid=\"joint\"/>";
  scene += "</node>\n";
  for (uint32_t c = 0; c < n[0]; ++c)
    scene += "<node id=\"s" + Number(c) + "\"><instance_controller url=\"#c" + Number(c) + "\"/></node>\n";
  return ColladaDocument(libraries, scene);
}

// The conversion as the conversion tool runs it: one load per file, read bytes counted.
void ConvertCollada(const std::string& input) {
  const std::string out = DataRoot() + "growth/collada_out/";
  // A load scope named growth.dae spans both the parse and the write.
  const _load_scope load("growth.dae");
  _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
  // full_path gives the stream the same name the scope uses.
  stream.full_path = "growth.dae";
  _collada2::_reader reader(&stream);
  // The scene is written under growth/collada_out/ only when the parse succeeds.
  if (reader.Parse()) reader.WriteScene("export_bin/", out.c_str());
}

// ---------------------------------------------------------------------------------------------
// Dialogues: kinds dialogues (before the requested one), paragraphs, options (per paragraph),
// attributes (per option), number markers (in the first paragraph's text).

std::string MakeDialogues(const _counts& n, const std::string& requested) {
  std::string s = "<?xml version=\"1.0\"?>\n<tamber_dialogues>\n";
  auto dialogue = [&](const std::string& id) {
    s += "<dialogue id=\"" + id + "\">\n";
    // At least one paragraph, and at least one option per paragraph, so the modulo below is
    // nonzero.
    for (uint32_t p = 0; p < std::max(n[1], 1u); ++p) {
      s += "<paragraph id=\"p" + Number(p) + "\"><string>Paragraph " + Number(p);
      // Markers go only into the requested dialogue's first paragraph, cycling through
      // growth_number0 to growth_number3.
      if (p == 0 && id == requested)
        for (uint32_t m = 0; m < n[4]; ++m) s += " lua_tonumber:growth_number" + Number(m % 4) + " and";
      s += "</string>";
      for (uint32_t o = 0; o < std::max(n[2], 1u); ++o) {
        s += "<option id=\"o" + Number(o) + "\"";
        for (uint32_t a = 0; a < n[3]; ++a) s += " a" + Number(a) + "=\"" + Number(a) + "\"";
        // Option o leads to paragraph (p + 1 + o) modulo the count: with 16 paragraphs, p15 o2
        // leads to p2.
        s += "><string>Answer " + Number(o) + "</string><next_paragraph>p" + Number((p + 1 + o) % std::max(n[1], 1u)) +
             "</next_paragraph></option>";
      }
      s += "</paragraph>\n";
    }
    s += "</dialogue>\n";
  };
  // The requested dialogue comes after all n[0] others.
  for (uint32_t d = 0; d < n[0]; ++d) dialogue("other" + Number(d));
  dialogue(requested);
  return s + "</tamber_dialogues>\n";
}

// ---------------------------------------------------------------------------------------------
// The simple OBJ reader of the displacement baker: kinds positions, faces, materials, name
// length (of each material name).

std::string MakeBakerObj(const _counts& n) {
  std::string out;
  // At least 3 positions, so each face names three distinct ones.
  const uint32_t positions = std::max(n[0], 3u);
  for (uint32_t i = 0; i < positions; ++i)
    out += "v " + Number(i % 97) + " " + Number(i / 97) + " " + Number(i % 13) + "\nvt 0.5 0.5\nvn 0 0 1\n";
  // Every material name starts with n[3] letters m, followed by its number.
  const std::string prefix(n[3], 'm');
  for (uint32_t m = 0; m < std::max(n[2], 1u); ++m) {
    out += "usemtl " + prefix + Number(m) + "\n";
    for (uint32_t f = 0; f < n[1]; ++f) {
      // OBJ indices start at 1: face 0 over 2000 positions is 1, 2, 3.
      const uint32_t a = (f % positions) + 1, b = ((f + 1) % positions) + 1, c = ((f + 2) % positions) + 1;
      out += "f " + Number(a) + "/" + Number(a) + "/" + Number(a) + " " + Number(b) + "/" + Number(b) + "/" +
             Number(b) + " " + Number(c) + "/" + Number(c) + "/" + Number(c) + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

void AddCases() {
  Register({"glm/reader",
            {"surfaces", "vertices", "triangles", "bone_refs", "skin_lines", "children"},
            {32, 96, 96, 24, 64, 4},
            MakeGlm,
            [](const std::string& input) {
              std::string model, skin;
              SplitGlm(input, model, skin);
              _stream in(static_cast<const void*>(model.data()), uint32_t(model.size()));
              // The model is read from memory, with the skin text passed as bytes.
              ImportGLMWithSkin(in, "growth/m.glm", "growth/m.skin", skin.data(), skin.size());
              // Releases the descriptors indexed under the model's path name.
              ReleaseDescriptors("growth/m.glm");
            }});
  Register({"glm/ImportMesh",
            {"surfaces", "vertices", "triangles", "bone_refs", "skin_lines", "children"},
            {32, 96, 96, 24, 64, 4},
            MakeGlm,
            [](const std::string& input) {
              std::string model, skin;
              SplitGlm(input, model, skin);
              const std::string relative = FreshName("glm", ".glm");
              // Model and skin go to files, the skin under the model's name plus .skin, and
              // ImportMesh takes both paths.
              const std::string path = WriteData(relative, model);
              const std::string skin_path = WriteData(relative + ".skin", skin);
              Lua("ImportMesh(\"" + path + "\", \"" + skin_path + "\")");
              ReleaseDescriptors(path.c_str());
              ReleaseMaterials("data://growth/");
              RemoveData(relative);
            },
            true});
  Register({"gla/ImportGLASkeleton",
            {"bones", "frames", "pool", "cfg_entries"},
            {16, 32, 64, 96},
            MakeGla,
            [](const std::string& input) {
              uint32_t length = 0;
              std::memcpy(&length, input.data(), 4);
              // The cfg is written as animation.cfg in the same folder as the fresh .gla.
              const std::string name = FreshName("walker", ".gla");
              const std::string path = WriteData(name, input.substr(4, length));
              const std::string folder = name.substr(0, name.rfind('/') + 1);
              WriteData(folder + "animation.cfg", input.substr(4 + length));
              // Scale 1/64, the same value the script call in the next case passes as 0.015625.
              ImportGLASkeleton(path.c_str(), 1.0f / 64.0f);
              RemoveData(name);
              // The data under animations/a plus the file's base name is removed as well.
              RemoveData("animations/a" + name.substr(name.rfind('/') + 1));
            },
            true});
  Register({"gla/ImportSkeletalController",
            {"bones", "frames", "pool", "cfg_entries"},
            {16, 32, 64, 96},
            MakeGla,
            [](const std::string& input) {
              uint32_t length = 0;
              std::memcpy(&length, input.data(), 4);
              const std::string name = FreshName("walker", ".gla");
              const std::string path = WriteData(name, input.substr(4, length));
              WriteData(name.substr(0, name.rfind('/') + 1) + "animation.cfg", input.substr(4 + length));
              Lua("ImportSkeletalController(\"" + path + "\", 0.015625)");
              RemoveData(name);
              RemoveData("animations/a" + name.substr(name.rfind('/') + 1));
            },
            true});
  Register({"clip/reader",
            {"keys", "bones"},
            {256, 16},
            MakeClip,
            [](const std::string& input) {
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              // The clip is read from memory and freed at once.
              delete _animation4_clip2::Read(&in);
            }});
  Register({"clip/LoadSharedAnimationClip",
            {"keys", "bones"},
            {256, 16},
            MakeClip,
            [](const std::string& input) {
              const std::string relative = FreshName("clip", "");
              const std::string path = WriteData(relative, input);
              ReleaseAnimationClip(LoadSharedAnimationClip(path.c_str()));
              RemoveData(relative);
            },
            true});
  // Writes the controller file and clips of an input under a fresh name and returns the name.
  auto write_controller = [](const std::string& input) {
    // The counter belongs to this lambda, so each run writes under a new rig name.
    static uint32_t serial = 0;
    const std::string name = "growth_rig" + Number(++serial);
    size_t at = 0;
    // Each part is a 4-byte length and that many bytes; at moves past both.
    auto next = [&]() {
      uint32_t length = 0;
      std::memcpy(&length, input.data() + at, 4);
      std::string part = input.substr(at + 4, length);
      at += 4 + length;
      return part;
    };
    // The first part is the controller; every later part is a clip, numbered from 0, until the
    // input ends.
    WriteData("animations/a" + name + "_controller", next());
    for (uint32_t c = 0; at < input.size(); ++c) WriteData("animations/a" + name + "_" + Number(c), next());
    return name;
  };
  Register({"skeletal/AddSkeletalControllerToActor",
            {"bones", "name_length", "clip_keys", "clips"},
            {32, 512, 128, 2},
            MakeController,
            [write_controller](const std::string& input) {
              const std::string name = write_controller(input);
              // The actor is created, given the controller and deleted in one script.
              Lua("growth_actor = CreateActor(\"humanoid\", \"" + name + "\") AddSkeletalControllerToActor(growth_actor, \"" +
                  name + "\") DeleteActor(growth_actor)");
              // One zero-length frame runs after the deletion.
              tamber_test::Engine().Simulate(0.0f);
              RemoveData("animations/a" + name + "_");
            },
            true});
  Register({"skeletal/LoadSkeletalControllerFile",
            {"bones", "name_length", "clip_keys", "clips"},
            {32, 512, 128, 2},
            MakeController,
            [](const std::string& input) {
              // Same framing and file names as write_controller.
              static uint32_t serial = 0;
              const std::string name = "growth_rig" + Number(++serial);
              size_t at = 0;
              auto next = [&]() {
                uint32_t length = 0;
                std::memcpy(&length, input.data() + at, 4);
                std::string part = input.substr(at + 4, length);
                at += 4 + length;
                return part;
              };
              WriteData("animations/a" + name + "_controller", next());
              for (uint32_t c = 0; at < input.size(); ++c) WriteData("animations/a" + name + "_" + Number(c), next());
              {
                // The actor lives only in this block, so it is destroyed before the files are
                // removed.
                _root_node2 actor(CT_NODE, name.c_str());
                LoadSkeletalControllerFile(&actor, name.c_str());
                // Runs all four aiming modes for humanoids, then walker aiming, over bones 1 to 3.
                for (int32_t mode = 0; mode < 4; ++mode) AimHumanoidBones(&actor, {1, 2, 3}, mode);
                AimWalkerBones(&actor, {1, 2, 3});
              }
              RemoveData("animations/a" + name + "_");
            },
            true});
  // The same counts are written once as ASCII and once as binary FBX, and both are read straight
  // from memory.
  for (bool binary : {false, true})
    Register({binary ? "fbx/binary" : "fbx/ascii",
              {"models", "points", "properties", "connections", "shared", "geometry_children", "nesting", "arrays"},
              {32, 32, 16, 256, 16, 16, 4, 128},
              [binary](const _counts& n) { return MakeFbx(n, binary); },
              ReadFbxPatches});
  // Binary FBX whose Dimensions claim more rows than Points holds.
  Register({"fbx/short_points",
            {"models", "points", "properties", "connections", "shared", "geometry_children", "nesting", "arrays"},
            {32, 32, 16, 256, 16, 16, 4, 128},
            [](const _counts& n) { return MakeFbx(n, true, true); },
            ReadFbxPatches});
  Register({"fbx/ImportMesh",
            {"models", "points", "properties", "connections", "shared", "geometry_children", "nesting", "arrays"},
            {32, 32, 16, 256, 16, 16, 4, 128},
            [](const _counts& n) { return MakeFbx(n, true); },
            [](const std::string& input) {
              const std::string relative = FreshName("fbx", ".fbx");
              const std::string path = WriteData(relative, input);
              Lua("ImportMesh(\"" + path + "\", \"\")");
              // The table of patches lives as long as the library: emptied for the next run.
              for (uint32_t i = 0; i < imported_patch_count && i < kImportedPatchRecords; ++i)
                imported_patches[i] = _imported_patch_record();
              imported_patch_count = 0;
              RemoveData(relative);
            },
            true});
  const std::vector<std::string> collada_kinds = {"geometries", "values", "nodes",     "materials",
                                                  "skins",      "joints", "skin_vertices", "animations",
                                                  "keys",       "lights", "nesting"};
  const _counts collada_base = {64, 48, 128, 32, 4, 32, 64, 32, 16, 16, 16};
  // Parse only, without writing anything.
  Register({"collada/reader", collada_kinds, collada_base, MakeCollada, [](const std::string& input) {
              _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
              _collada2::_reader reader(&stream);
              reader.Parse();
            }});
  Register({"collada/convert", collada_kinds, collada_base, MakeCollada, ConvertCollada, true});
  Register({"collada/converter_export", collada_kinds, collada_base, MakeCollada,
            [](const std::string& input) {
              WriteData("growth/export/scene.dae", input);
              // The converter runs on a folder that holds the one scene.dae.
              converter(nullptr, (DataRoot() + "growth/export/").c_str());
            },
            true});
  // The crafted shapes, each with its two kinds and base counts; all of them run through
  // ConvertCollada.
  const struct {
    const char* name;
    std::vector<std::string> kinds;
    _counts base;
    std::string (*make)(const _counts&);
  } shapes[] = {
      {"collada/same_id_materials", {"materials", "instances"}, {256, 256}, MakeSameIdMaterials},
      {"collada/untyped_lights", {"instances", "light_elements"}, {256, 256}, MakeUntypedLights},
      {"collada/bad_source", {"samplers", "source_elements"}, {128, 2048}, MakeBadSourceSamplers},
      {"collada/nested_sources", {"sources", "values"}, {24, 2048}, MakeNestedSources},
      {"collada/instance_chain", {"chain", "instances"}, {64, 2}, MakeInstanceChain},
      {"collada/same_sid_joints", {"skins", "joints"}, {64, 256}, MakeSameSidJoints},
  };
  for (const auto& shape : shapes) Register({shape.name, shape.kinds, shape.base, shape.make, ConvertCollada, true});
  Register({"dialogue/BuildDialogue",
            {"dialogues", "paragraphs", "options", "attributes", "markers"},
            {4, 16, 4, 4, 512},
            [](const _counts& n) { return MakeDialogues(n, "growth"); },
            [](const std::string& input) {
              const std::string relative = FreshName("dialogues", ".xml");
              const std::string path = WriteData(relative, input);
              delete BuildDialogue(path.c_str(), "growth");
              RemoveData(relative);
            },
            true});
  Register({"dialogue/Dialogue",
            {"dialogues", "paragraphs", "options", "attributes", "markers"},
            {4, 16, 4, 4, 512},
            [](const _counts& n) { return MakeDialogues(n, "growth"); },
            [](const std::string& input) {
              // The file name is fixed, so each run overwrites the previous run's dialogues.
              WriteData("scripts/dialogues_HU.xml", input);
              // Markers 0 to 2 get a whole number, a fraction and a non-numeric string;
              // growth_number3 is left unset here.
              Lua("growth_number0 = 1 growth_number1 = 2.5 growth_number2 = 'x'");
              // Another conversation first, so this one is built again.
              Lua("Dialogue(\"none\")");
              Lua("Dialogue(\"growth\")");
              Lua("Dialogue(\"growth\")");
            },
            true});
  Register({"baker/obj_reader",
            {"positions", "faces", "materials", "name_length"},
            {2000, 1000, 4, 2048},
            MakeBakerObj,
            [](const std::string& input) {
              const std::string relative = FreshName("baker", ".obj");
              const std::string path = WriteData(relative, input);
              _simple_obj_reader reader;
              reader.skip_tangents = 1;
              reader.Load(path.c_str());
              RemoveData(relative);
            },
            true});
  Register({"animation_path/Evaluate",
            {"nodes", "evaluations"},
            {4096, 64},
            [](const _counts& n) {
              // Two 4-byte counts, then n[0] × 16 + n[1] × 4 spaces, so the input's size grows
              // with both counts: at the base, 8 + 65536 + 256 = 65800 bytes.
              std::string out;
              Put(out, n[0]);
              Put(out, n[1]);
              return out + std::string(n[0] * 16 + n[1] * 4, ' ');
            },
            [](const std::string& input) {
              uint32_t nodes = 0, evaluations = 0;
              std::memcpy(&nodes, input.data(), 4);
              std::memcpy(&evaluations, input.data() + 4, 4);
              // The nodes are made once for all runs: only the path's own work is measured.
              static _root_node2 root(CT_NODE, "growth_path_root");
              // made only grows. A run with fewer nodes reuses the first ones, and none is ever
              // freed.
              static std::vector<_node2*> made;
              while (made.size() < nodes) {
                const std::string name = "growth_path_root#n" + Number(uint32_t(made.size()));
                _node2* node = new _node2(CT_NODE, name.c_str(), &root, &root);
                // Node k is placed at (k, k % 7) in its global matrix.
                node->global.m[12] = float(made.size());
                node->global.m[13] = float(made.size() % 7);
                made.push_back(node);
              }
              _animation_path path("growth_path");
              // The path takes the first `nodes` entries of made, by id.
              for (uint32_t i = 0; i < nodes; ++i) path.AddNode(made[i]->id);
              _mat4 placement;
              // Parameters run as e / evaluations over [0, 1): 64 evaluations step by 1/64.
              for (uint32_t e = 0; e < evaluations; ++e) path.Evaluate(placement, float(e) / float(evaluations));
            },
            true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
