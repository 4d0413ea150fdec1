/*
 * Converts a parsed COLLADA element tree into the engine's output files: animation key-tree files,
 * light and emitter text files, and the scene lists rooms.txt, actors.txt, envmaps.txt and
 * portals.txt. WriteScene drives it in a fixed order. It first writes animations, which hang
 * shared key trees on the animated elements. It then builds a tree of _scene_node objects from the
 * visual scene, writing lights, emitters and geometry records on the way, computes world matrices,
 * and lets _scene_writer walk that tree. Elements are linked to what was made from them through
 * their converted pointer. Every file and line is charged against one output budget (TakeOutput),
 * and once that budget refuses, the rest of the conversion writes nothing.
 */
#include "import/scene_converter.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>

#include "core/engine_globals.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/rotations.h"
#include "core/stream.h"

namespace {

// Marks an "animation" element whose channels were written.
struct _animation_done : _collada_converted {};

// Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix stored in 16 floats, so those get 1 and
// all others 0.
void Identity(_mat4& m) {
  for (int i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Case-sensitive substring test, so IsEmitterName accepts names such as "fireEmitter01" or
// "my_emitter" but not "EMITTER".
bool Contains(const _string& text, const char* part) { return std::strstr(text.text, part) != nullptr; }
bool IsEmitterName(const _string& name) { return Contains(name, "Emitter") || Contains(name, "emitter"); }

// A URL-style reference "#geo1" yields "geo1". Text that does not start with '#' yields null,
// which callers take as no reference.
const char* Reference(const _collada_text& text) { return text.text[0] == '#' ? text.text + 1 : nullptr; }

void MakeFolder(const _string& path) {
  // The result of mkdir is not looked at, so a folder that already exists changes nothing.
  if (!path.Empty()) mkdir(path.text, 0755);
}

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Two passes: vsnprintf with a null buffer measures the length n, the string grows by n, and the
// second call writes n characters plus the terminator into the string's own terminator slot. The
// va_list is copied because the first call consumes it. For example, " %f" of 1.5 appends "
// 1.500000", which is 9 characters.
void AppendFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
  }
  va_end(args);
}

void AppendMatrix(std::string& out, const _mat4& m) {
  // Writes all 16 floats in storage order, each with a leading space and six decimals.
  for (float v : m.m) AppendFormat(out, " %f", static_cast<double>(v));
}

// Bytes WriteKeyTree writes for the tree BuildKeyTree makes of count keys (count - 1 inner nodes).
uint64_t KeyTreeBytes(uint64_t count) {
  // Each tree node costs a float plus one byte. For 3 keys that is (2*3-1)*5 = 25 node bytes plus
  // 3 times the summed key field sizes; 0 keys cost nothing.
  constexpr uint64_t kNode = sizeof(float) + 1;
  constexpr uint64_t kKey = sizeof(_animation_key::value) + sizeof(_animation_key::type) +
                            sizeof(_animation_key::inverse_dt) + sizeof(_animation_key::next_value) +
                            sizeof(_animation_key::in_handle) + sizeof(_animation_key::out_handle) +
                            sizeof(_animation_key::time) + sizeof(_animation_key::dt);
  return count ? (2 * count - 1) * kNode + count * kKey : 0;
}

// Parts of a channel target, in order.
std::vector<std::string> SplitTarget(const char* text) {
  std::vector<std::string> parts;
  std::string part;
  // Empty parts are kept: "a//b" gives "a", "", "b". The final push keeps the last part, so a
  // target without '/' gives one part.
  for (const char* p = text; *p; ++p) {
    if (*p == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  parts.push_back(part);
  return parts;
}

}  // namespace

// One sampler key. output holds either a 4x4 matrix in column-major order or one scalar in
// output[0]; it starts as identity, so a key whose OUTPUT value is missing reads as the identity
// transform, or 1 as a scalar.
struct _sampler_key {
  float time = 0;
  float output[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float out_tangent = 0;
  float in_tangent = 0;
  std::string interpolation;
};

// The keys of a sampler, read once for all the channels of an animation that use it, and the
// tracks made from them for each kind of target.
struct _sampler_keys : _collada_converted {
  // Set only once an INPUT source was found and the keys were read; channels skip a sampler whose
  // flag is still false.
  bool usable = false;
  std::vector<_sampler_key> keys;
  // A built tree and its predicted file size. The tree is shared by every element whose channel
  // uses this sampler for the same target kind.
  struct Track {
    std::shared_ptr<const _key_tree_node> tree;
    uint64_t bytes = 0;  // as written
  };
  std::map<int, std::array<Track, TRACK_COUNT>> tracks;  // by target kind
};

_scene_node::_scene_node() {
  // All three matrices start as identity, so a node without a matrix element or tracks stays where
  // its parent is.
  Identity(local);
  Identity(world);
  Identity(bind);
}

const _key_tree_node* _scene_node::Track(int slot) const {
  // Tracks live on the element that first produced this node, as filled in by WriteAnimation. No
  // element or an out-of-range slot gives null.
  return element && slot >= 0 && slot < TRACK_COUNT ? element->tracks[slot].get() : nullptr;
}

void ComputeSceneTransforms(_scene_node* node) {
  // Preorder walk: a parent's world matrix is final before any child multiplies with it.
  if (!node) return;
  if (const _key_tree_node* position = node->Track(TRACK_POSITION)) {
    // Tracks are sampled at the current frame at 60 frames a second, so frame 90 reads time 1.5.
    // The local matrix is replaced only when a position track exists; without an orientation track
    // the rotation stays the identity quaternion (0,0,0,1).
    const float t = static_cast<float>(frame_clock.frame) / 60.0f;
    float p[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 1};
    EvaluateKeyTree(p, position, t);
    if (const _key_tree_node* orientation = node->Track(TRACK_ORIENTATION)) EvaluateKeyTree(q, orientation, t);
    QuaternionToMatrix(_quat{q[0], q[1], q[2], q[3]}, _vec3{p[0], p[1], p[2]}, node->local);
  }
  // world = parent world times local; the root's world is its local matrix.
  if (node->parent)
    MultiplyMatrix4(node->parent->world, node->local, node->world);
  else
    node->world = node->local;
  for (_scene_node* child : node->children) ComputeSceneTransforms(child);
}

namespace _collada2 {

bool _reader::OutputFileName(_string& path, const char* folder, const char* id, const char* suffix) {
  if (!*id || std::strcmp(id, ".") == 0 || std::strcmp(id, "..") == 0 || std::strpbrk(id, "/\\:")) {
    Log("!warning: id '%s' names no output file, %s%s not written.\n", id, folder, suffix);
    return false;
  }
  path.Format("file://%s%s%s%s", output_dir.text, folder, id, suffix);
  return true;
}

_collada_node* _reader::ResolveTargetPart(_collada_node* from, const char* part) {
  if (!from) return nullptr;
  // Channels name the same parts again and again: each is looked up once.
  const auto [known, added] = target_parts_.try_emplace({from, std::string(part)}, nullptr);
  // Null results are cached too, so a part that failed once is not searched again from the same
  // element.
  if (added) known->second = LookUpTargetPart(from, part);
  return known->second;
}

_collada_node* _reader::LookUpTargetPart(_collada_node* from, const char* part) {
  // Id, then name, then sid: the first match wins. Only if none matches are the fixed words tried,
  // each mapping to the first child of that kind; e.g. "light1/intensity" reaches light1's
  // intensity element.
  if (_collada_node* n = Find(from, CA_ID, part, true)) return n;
  if (_collada_node* n = Find(from, CA_NAME, part, true)) return n;
  if (_collada_node* n = Find(from, CA_SID, part, true)) return n;
  static const struct {
    const char* name;
    int kind;
  } kByKind[] = {{"visibility", CK_VISIBILITY}, {"intensity", CK_INTENSITY}, {"_rate", CK_RATE},
                 {"_shader", CK_SHADER},        {"_active_index", CK_ACTIVE_INDEX},
                 {"_velocity", CK_VELOCITY},    {"_alpha", CK_ALPHA}};
  for (const auto& k : kByKind)
    if (std::strcmp(part, k.name) == 0) return from->FindChild(k.kind, true);
  return nullptr;
}

// The keys of the sampler with that id below the animation, read for its channels once.
_sampler_keys* _reader::SamplerKeys(_collada_node* animation, const char* sampler_id) {
  // The cache slot is made and owned before the keys are read, so a sampler without INPUT is also
  // remembered (with usable false) and not read again for the same animation.
  _collada_node* sampler = Find(animation, CA_ID, sampler_id, true);
  if (!sampler) {
    Log("!warning: sampler %s not found.\n", sampler_id);
    return nullptr;
  }
  _collada_converted*& slot = sampler_keys_[{sampler, animation}];
  if (slot) return static_cast<_sampler_keys*>(slot);
  auto made = std::make_unique<_sampler_keys>();
  _sampler_keys* cache = made.get();
  slot = Own(std::move(made));

  std::vector<_input_record> inputs;
  for (_collada_node* input : sampler->children)
    if (input->kind == CK_INPUT) ReadInput(inputs, input, animation);
  const _input_record* times = nullptr;
  for (const _input_record& r : inputs)
    if (r.semantic.Equals("INPUT")) {
      times = &r;
      break;
    }
  if (!times) {
    Log("!warning: sampler %s without INPUT.\n", sampler_id);
    return cache;
  }
  // The key count shrinks to the shortest source, e.g. INPUT with 10 values and OUTPUT with 8 give
  // 8 keys and a warning.
  uint32_t key_count = times->source->AvailableCount();
  for (const _input_record& r : inputs) {
    const uint32_t n = r.source->AvailableCount();
    if (n < key_count) {
      Log("!warning: sampler %s: %s holds %u of %u keys.\n", sampler_id, r.semantic.text, n, key_count);
      key_count = n;
    }
  }
  cache->usable = true;
  std::vector<_sampler_key>& keys = cache->keys;
  keys.resize(key_count);
  for (const _input_record& r : inputs) {
    const _source_data* data = r.source;
    // Name of the second parameter, used to pick the value half of a (time, value) tangent pair.
    const char* second = data->params.size() >= 2 ? data->params[1].name.text : nullptr;
    for (uint32_t k = 0; k < key_count; ++k) {
      uint32_t token, size;
      _sampler_key& key = keys[k];
      if (r.semantic.Equals("INPUT")) {
        if (GetSourceValue(data, k, "TIME", token, size)) key.time = std::strtof(data->Token(token), nullptr);
      } else if (r.semantic.Equals("OUTPUT")) {
        // A key whose value cannot be read keeps its defaults.
        if (!GetSourceValue(data, k, nullptr, token, size)) continue;
        // A 16-value source is read row by row and stored at col*4+row, i.e. transposed into
        // column-major. The source's row 0, column 3 lands in output[12], where the transform code
        // later reads the x position.
        if (size == 16) {
          for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
              key.output[col * 4 + row] = std::strtof(data->Token(token + row * 4 + col), nullptr);
        } else {
          key.output[0] = std::strtof(data->Token(token), nullptr);
        }
      } else if (r.semantic.Equals("INTERPOLATION")) {
        if (!GetSourceValue(data, k, nullptr, token, size)) continue;
        const char* word = data->Token(token);
        size_t n = 0;
        while (word[n] && word[n] != ' ' && word[n] != '\t' && word[n] != '\n' && word[n] != '\r') ++n;
        // Only the first word is kept, ending at the first space, tab or newline, since it is
        // later compared whole with "STEP", "LINEAR" and "BEZIER".
        key.interpolation.assign(word, n);
      } else if (r.semantic.Equals("IN_TANGENT") || r.semantic.Equals("OUT_TANGENT")) {
        // A (time, value) tangent gives its value.
        if (!GetSourceValue(data, k, second, token, size)) continue;
        // The chosen tangent value is stored for each key and later becomes that key's in or out
        // handle.
        const float v = std::strtof(data->Token(token), nullptr);
        (r.semantic.Equals("IN_TANGENT") ? key.in_tangent : key.out_tangent) = v;
      }
    }
  }
  return cache;
}

void _reader::WriteAnimation(_collada_node* animation) {
  // Marked before recursing, so a repeated call returns at once. Nested animations are written
  // before this one's channels.
  if (!animation || animation->converted) return;
  animation->converted = Own(std::make_unique<_animation_done>());
  for (_collada_node* child : animation->children)
    if (child->kind == CK_ANIMATION) WriteAnimation(child);

  struct ScalarTarget {
    int kind, slot;
    const char* warning;  // null: an unknown name is linear without a word
    bool always_hold;
  };
  static const ScalarTarget kScalarTargets[] = {
      {CK_FOV, TRACK_FOV, "!warning: non supported xfov interpolation.\n", false},
      {CK_TRANSLATE_FRAME_U, TRACK_TRANSLATE_U, "!warning: non supported u interpolation.\n", false},
      {CK_TRANSLATE_FRAME_V, TRACK_TRANSLATE_V, "!warning: non supported v interpolation.\n", false},
      {CK_VISIBILITY, TRACK_VISIBILITY, "!warning: non supported visibility interpolation.\n", false},
      {CK_INTENSITY, TRACK_INTENSITY, "!warning: non supported intensity interpolation.\n", false},
      {CK_RATE, TRACK_RATE, nullptr, false},
      {CK_SHADER, TRACK_SHADER, nullptr, false},
      {CK_ACTIVE_INDEX, TRACK_ACTIVE_INDEX, nullptr, true},
      {CK_VELOCITY, TRACK_VELOCITY, "!warning: non supported velocity interpolation.\n", false},
      {CK_ALPHA, TRACK_ALPHA, "!warning: non supported alpha interpolation.\n", false},
  };

  for (_collada_node* channel : animation->children) {
    if (channel->kind != CK_CHANNEL) continue;
    // The target path is resolved part by part from the document root. The element reached by the
    // first part is the animated one and receives the tracks; the last element reached decides the
    // track kind. For example, "node1/transform" animates node1 through its matrix element.
    const std::vector<std::string> parts = SplitTarget(channel->Attr(CA_TARGET));
    _collada_node* animated = nullptr;
    _collada_node* target = root_;
    for (size_t i = 0; i < parts.size() && target; ++i) {
      target = ResolveTargetPart(target, parts[i].c_str());
      if (i == 0) animated = target;
    }
    if (!target || !animated) {
      Log("!warning: unknown animation target: %s.\n", channel->Attr(CA_TARGET));
      continue;
    }
    const char* sampler_id = Reference(channel->attributes[CA_SOURCE]);
    // A source that is not a '#' reference is skipped without a warning.
    if (!sampler_id) continue;
    _sampler_keys* sampler = SamplerKeys(animation, sampler_id);
    if (!sampler || !sampler->usable) continue;

    const ScalarTarget* scalar = nullptr;
    // A matrix target becomes position and orientation tracks. Any other kind must be listed in
    // kScalarTargets or the channel is dropped.
    if (target->kind != CK_MATRIX) {
      for (const ScalarTarget& t : kScalarTargets)
        if (t.kind == target->kind) scalar = &t;
      if (!scalar) {
        Log("!warning: unknown animation target type.\n");
        continue;
      }
    }

    // The tracks of this kind of target, made from the sampler's keys once.
    auto [made, fresh] = sampler->tracks.try_emplace(target->kind);
    // The trees are built only the first time this sampler feeds this target kind. Later channels
    // with the same pair reuse them, so each animated element only gets the shared pointers.
    std::array<_sampler_keys::Track, TRACK_COUNT>& tracks = made->second;
    if (fresh) {
      _key_list lists[TRACK_COUNT];
      auto add_key = [&](int slot, const _sampler_key& s, uint32_t type, const float* value, int n) {
        _animation_key key;
        key.type = type;
        key.time = s.time;
        for (int i = 0; i < n; ++i) key.value[i] = value[i];
        key.out_handle = s.out_tangent;
        key.in_handle = s.in_tangent;
        lists[slot].push_back(key);
      };
      for (const _sampler_key& s : sampler->keys) {
        if (!scalar) {
          // Matrix keys support only STEP (hold) and LINEAR. Anything else, BEZIER included, logs
          // a warning and stays linear.
          uint32_t position_type = KEY_VECTOR_LINEAR, orientation_type = KEY_ROTATION;
          if (s.interpolation == "STEP") {
            position_type = orientation_type = KEY_HOLD;
          } else if (s.interpolation != "LINEAR") {
            Log("!warning: non supported transform interpolation.\n");
          }
          _mat4 m;
          // output is already column-major, so the translation is m[12..14] and the rotation comes
          // from the upper 3x3 through MatrixToQuaternion.
          std::memcpy(m.m, s.output, sizeof m.m);
          _quat q;
          MatrixToQuaternion(q, m);
          const float position[3] = {m.m[12], m.m[13], m.m[14]};
          const float orientation[4] = {q.x, q.y, q.z, q.w};
          add_key(TRACK_POSITION, s, position_type, position, 3);
          add_key(TRACK_ORIENTATION, s, orientation_type, orientation, 4);
        } else {
          uint32_t type = KEY_SCALAR_LINEAR;
          // ACTIVE_INDEX is always held. BEZIER is honoured only for scalar tracks. Any other word
          // is linear, with a warning only where the table gives one.
          if (scalar->always_hold || s.interpolation == "STEP") {
            type = KEY_HOLD;
          } else if (s.interpolation == "BEZIER") {
            type = KEY_SCALAR_BEZIER;
          } else if (s.interpolation != "LINEAR" && scalar->warning) {
            Log("%s", scalar->warning);
          }
          add_key(scalar->slot, s, type, s.output, 1);
        }
      }
      for (int slot = 0; slot < TRACK_COUNT; ++slot) {
        if (lists[slot].empty()) continue;
        // Keys are prepared before the tree is built over the whole range [0, size). The byte
        // count is computed here so the budget can be charged before a file is opened.
        PrepareAnimationKeys(lists[slot]);
        tracks[slot].tree = BuildKeyTree(lists[slot], 0, static_cast<uint32_t>(lists[slot].size()));
        tracks[slot].bytes = KeyTreeBytes(lists[slot].size());
      }
    }

    // Every channel hands its trees to its own animated element, so the tracks are set even when
    // the file below is refused. Files are named "<id>_<track name>_track" in animations/.
    for (int slot = 0; slot < TRACK_COUNT; ++slot) {
      if (!tracks[slot].tree) continue;
      animated->tracks[slot] = tracks[slot].tree;
      _string suffix, path;
      suffix.Format("_%s_track", kColladaTrackNames[slot]);
      if (!OutputFileName(path, "animations/", animated->Attr(CA_ID), suffix.text)) continue;
      if (!TakeOutput(path.text, tracks[slot].bytes)) continue;
      _stream out(path.text, IO_WRITE);
      if (out.is_open) WriteKeyTree(tracks[slot].tree.get(), &out);
    }
  }
}

void _reader::ResolveMaterial(_string& material, _collada_node* instance) {
  // "_" stands for no material and is kept whenever any link is missing, from the bind_material
  // element down to the material in the library.
  material = "_";
  _collada_node* bind = instance ? instance->FindChild(CK_BIND_MATERIAL, false) : nullptr;
  _collada_node* technique = bind ? bind->FindChild(CK_TECHNIQUE_COMMON, false) : nullptr;
  _collada_node* instance_material = technique ? technique->FindChild(CK_INSTANCE_MATERIAL, false) : nullptr;
  if (!instance_material) return;
  const char* id = Reference(instance_material->attributes[CA_TARGET]);
  if (!id) return;
  _collada_node* found = Find(library_materials_, CA_ID, id, true);
  if (!found) {
    Log("!warning: material %s not found.\n", id);
    return;
  }
  // The material becomes the id of the found library element.
  material = found->attributes[CA_ID].text;
  Log("material: %smaterials/%s\n", output_root.text, material.text);
}

void _reader::WriteGeometry(_collada_node* geometry) {
  if (!geometry) return;
  // Only the first call makes a _scene_geometry record in converted; later instances just log and
  // reuse it through geometry->converted.
  if (geometry->converted) {
    Log("!info: instanced geometry.\n");
    return;
  }
  Log("mesh: %smeshes/%s.\n", output_root.text, geometry->Attr(CA_ID));
  auto record = std::make_unique<_scene_geometry>();
  record->name = geometry->attributes[CA_ID].text;
  geometry->converted = Own(std::move(record));
}

_light_record* _reader::WriteLight(_collada_node* light, _collada_node* node) {
  if (!light) return nullptr;
  // A typed light is cached in converted on its first instance and returned as it stands on later
  // ones.
  if (_light_record* known = dynamic_cast<_light_record*>(light->converted)) return known;
  static const struct {
    int kind;
    const char* line;
  } kSwitches[] = {{CK_GLOW, "glow %d\n"}, {CK_LENSFLARE, "lens_flare %d\n"}, {CK_SHADOW, "cast_shadow %d\n"},
                   {CK_FLICKER, "flicker %d\n"}};
  // A light without a type is written again at each instance (its node may set the switches):
  // what the light holds itself is looked up at the first.
  const auto [known_facts, fresh] = light_facts_.try_emplace(light);
  // Facts cached per light: the type lines (spot lights add "fov" from their falloff angle, 0 when
  // it is missing) and the switch elements found on the light itself.
  _light_facts& facts = known_facts->second;
  if (fresh) {
    facts.typed = true;
    if (light->FindChild(CK_DIRECTIONAL, true)) {
      facts.type_lines = "type parallel\n";
    } else if (light->FindChild(CK_POINT, true)) {
      facts.type_lines = "type omni\n";
    } else if (_collada_node* spot = light->FindChild(CK_SPOT, true)) {
      _collada_node* falloff = spot->FindChild(CK_FALLOFF_ANGLE, true);
      facts.type_lines = "type spot\n";
      AppendFormat(facts.type_lines, "fov %.2f\n",
                   falloff ? static_cast<double>(std::strtof(falloff->Attr(CA_TEXT), nullptr)) : 0.0);
    } else {
      facts.typed = false;
    }
    for (size_t k = 0; k < std::size(kSwitches); ++k) facts.switches[k] = light->FindChild(kSwitches[k].kind, true);
  }
  auto record = std::make_unique<_light_record>();
  record->name = light->attributes[CA_ID].text;
  std::string text = facts.type_lines;
  const bool typed = facts.typed;
  for (size_t k = 0; k < std::size(kSwitches); ++k) {
    _collada_node* e = facts.switches[k];
    // A switch the light lacks is taken from the instancing node, e.g. "glow 1" when the node
    // holds a glow element of 1.
    if (!e && node) e = node->FindChild(kSwitches[k].kind, true);
    if (e) AppendFormat(text, kSwitches[k].line, std::atoi(e->Attr(CA_TEXT)));
  }
  if (typed) {
    if (_collada_node* colour = light->FindChild(CK_COLOR, true)) {
      const char* p = colour->Attr(CA_TEXT);
      // Reads up to three numbers and stops at the first text that is not a number; channels not
      // read keep the record's values.
      for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        if (end == p) break;
        record->colour[i] = v;
        p = end;
      }
    }
    if (_collada_node* intensity = light->FindChild(CK_INTENSITY, true))
      record->intensity = std::strtof(intensity->Attr(CA_TEXT), nullptr);
    AppendFormat(text, "color %.2f %.2f %.2f\n", static_cast<double>(record->colour[0]),
                 static_cast<double>(record->colour[1]), static_cast<double>(record->colour[2]));
    AppendFormat(text, "intensity %.2f\n", static_cast<double>(record->intensity));
    // Names the file WriteAnimation made for this light's intensity, so animations have to be
    // written before lights.
    if (light->tracks[TRACK_INTENSITY]) AppendFormat(text, "intensity_track %s_intensity_track\n", light->Attr(CA_ID));
  }
  _string path;
  if (OutputFileName(path, "lights/", light->Attr(CA_ID), "")) WriteFileText(path.text, text);
  _light_record* raw = Own(std::move(record));
  // Untyped lights are not cached: each instance makes a new record and writes the file again with
  // its own node's switches.
  if (typed) light->converted = raw;
  return raw;
}

void _reader::WriteEmitter(_collada_node* node) {
  _string path;
  // Every instance of the element would write the same file again.
  if (!node || !emitters_written_.insert(node).second) return;
  // The file is named after the element's id in emitters/. Each value found is written with two
  // decimals, e.g. a rate of 12.5 gives "rate 12.50".
  if (!OutputFileName(path, "emitters/", node->Attr(CA_ID), "")) return;
  std::string text;
  // rate_track is set only by WriteAnimation, which has to run first.
  if (node->tracks[TRACK_RATE]) AppendFormat(text, "rate_track %s_rate_track\n", node->Attr(CA_ID));
  static const struct {
    int kind;
    const char* line;
  } kValues[] = {
      {CK_ACCELERATION_X, "accelerationX %.2f\n"},
      {CK_ACCELERATION_Y, "accelerationY %.2f\n"},
      {CK_ACCELERATION_Z, "accelerationZ %.2f\n"},
      {CK_APERTURE_X, "aperture_x %.2f\n"},
      {CK_APERTURE_Y, "aperture_y %.2f\n"},
      {CK_MAX_ANGLE, "max_angle %.2f\n"},
      {CK_MAX_INITIAL_LIFETIME, "max_initial_lifetime %.2f\n"},
      {CK_MAX_INITIAL_VELOCITY, "max_initial_velocity %.2f\n"},
      {CK_MIN_INITIAL_LIFETIME, "min_initial_lifetime %.2f\n"},
      {CK_MIN_INITIAL_VELOCITY, "min_initial_velocity %.2f\n"},
      {CK_RATE, "rate %.2f\n"},
  };
  for (const auto& v : kValues)
    if (_collada_node* e = node->FindChild(v.kind, true))
      AppendFormat(text, v.line, static_cast<double>(std::strtof(e->Attr(CA_TEXT), nullptr)));
  WriteFileText(path.text, text);
}

_scene_node* _reader::BuildSceneNode(_collada_node* element, _scene_node** slot, _scene_node* parent) {
  if (!element) return nullptr;
  // Caps on the total node count and on nesting depth. Past either one, the element and its
  // subtree are left out and the warning is logged only once.
  if (scene_node_count_ >= SceneNodeLimit() || build_depth_ >= kMaxSceneDepth) {
    if (!scene_limit_reported_)
      Log("!warning: %s: scene cut at %u nodes (%u per element) and %u levels.\n", Source(),
          SceneNodeLimit(), kSceneNodesPerElement, kMaxSceneDepth);
    scene_limit_reported_ = true;
    return nullptr;
  }
  ++scene_node_count_;
  // Counts how often each element is on the current recursion path; it is decreased again on the
  // way out.
  ++building_[element];
  _scene_node* node = Own(std::make_unique<_scene_node>());
  node->name = element->attributes[CA_ID].text;
  node->parent = parent;
  node->node_flag = element->kind == CK_NODE ? 1 : 0;
  node->source = element;
  if (slot) *slot = node;
  if (parent) parent->children.push_back(node);

  // The element's own matrix becomes the local matrix. A position track later replaces it in
  // ComputeSceneTransforms.
  if (_collada_node* matrix = element->FindChild(CK_MATRIX, false))
    if (!ReadColladaMatrix(matrix->Attr(CA_TEXT), node->local.m))
      Log("!warning: matrix of %s holds fewer than 16 numbers.\n", element->Attr(CA_ID));
  // Only the first scene node made from an element links back to it, so Track, the writer's joint
  // lookups and the skin joints resolve to that node.
  if (!element->converted) {
    element->converted = node;
    node->element = element;
  }

  if (_collada_node* instance = element->FindChild(CK_INSTANCE_CONTROLLER, false)) {
    Log("TODO: tobb instance controller lehet.\n");
    if (const char* id = Reference(instance->attributes[CA_URL])) {
      _collada_node* controller = Find(library_controllers_, CA_ID, id, false);
      if (!controller) {
        Log("!warning: controller %s not found.\n", id);
      } else {
        ReadSkinController(controller);
        // ReadSkinController leaves its result in controller->converted; a result that is not a
        // skin is ignored.
        if (_skin_record* skin = dynamic_cast<_skin_record*>(controller->converted)) {
          node->skin = skin;
          // Every instance would find the same elements: the first one looks them up.
          if (!skin->joints_bound) {
            skin->joints_bound = true;
            for (_skin_joint& joint : skin->joints) {
              // Joints are found by sid anywhere in the visual scene.
              joint.element = Find(visual_scene_, CA_SID, joint.name.text, true);
              if (!joint.element) Log("!warning: joint %s not found in the scene.\n", joint.name.text);
            }
          }
          ResolveMaterial(node->material, instance);
          WriteGeometry(skin->source_geometry);
        }
      }
    }
  }
  if (_collada_node* instance = element->FindChild(CK_INSTANCE_GEOMETRY, false)) {
    Log("TODO: tobb instance geometry lehet.\n");
    if (const char* id = Reference(instance->attributes[CA_URL])) {
      _collada_node* geometry = Find(library_geometries_, CA_ID, id, false);
      if (!geometry) {
        Log("!warning: geometry %s not found.\n", id);
      } else {
        ResolveMaterial(node->material, instance);
        WriteGeometry(geometry);
        node->mesh = dynamic_cast<_scene_geometry*>(geometry->converted);
      }
    }
  }
  if (element->FindChild(CK_INSTANCE_CAMERA, false)) Log("TODO: tobb instance camera lehet.\n");
  if (_collada_node* instance = element->FindChild(CK_INSTANCE_LIGHT, false)) {
    Log("TODO: tobb instance light lehet.\n");
    if (const char* id = Reference(instance->attributes[CA_URL])) {
      _collada_node* light = Find(library_lights_, CA_ID, id, false);
      if (!light)
        Log("!warning: light %s not found.\n", id);
      else
        node->light = WriteLight(light, element);
    }
  }
  if (IsEmitterName(node->name)) WriteEmitter(element);

  ++build_depth_;
  for (_collada_node* child : element->children) {
    if (child->kind != CK_INSTANCE_NODE) continue;
    const char* id = Reference(child->attributes[CA_URL]);
    if (!id) continue;
    _collada_node* instanced = Find(visual_scene_, CA_ID, id, true);
    if (!instanced) {
      Log("!warning: instanced node %s not found.\n", id);
      continue;
    }
    // A node that instances itself or one of its ancestors would never end: instanced must not
    // hold element in the document (the index numbers every element in document order and
    // knows the last below each) nor be built on the way down to it.
    ++collada_lookup_steps;
    // The index numbers elements in document order and keeps the last number below each element.
    // Order 3 with last 9 holds an element of order 5, for example.
    const bool holds = instanced->order <= element->order && element->order <= instanced->last;
    const auto on_path = building_.find(instanced);
    // building_ also catches an ancestor reached through an earlier instance_node, which the order
    // check cannot see.
    if (holds || (on_path != building_.end() && on_path->second > 0)) {
      Log("!warning: node %s instances its own ancestor %s, skipped.\n", element->Attr(CA_ID), id);
      continue;
    }
    BuildSceneNode(instanced, nullptr, node);
  }
  // Every child element is built, not only nodes; children that are not nodes get node_flag 0 and
  // count toward the limits.
  for (_collada_node* child : element->children) BuildSceneNode(child, nullptr, node);
  --build_depth_;
  --building_[element];
  return node;
}

void _reader::WriteScene(const char* out) { WriteScene(out, GetIORoot("data://", 0)); }

struct _scene_writer {
  _reader* reader;
  _scene_node* root;
  // Streams start without a path; WriteScene opens them before Write and closes them after.
  _stream rooms{"", IO_WRITE}, actors{"", IO_WRITE}, envmaps{"", IO_WRITE}, portals{"", IO_WRITE};
  // A skinned node's line gives its skin's joint nodes their bind matrices, which the lines
  // written after it print. Many nodes may share skins of many joints: a skin only records
  // when it was last given, and a joint node's line looks up the latest skin that names it.
  uint64_t skins_given = 0;
  std::unordered_map<const _skin_record*, uint64_t> given_at;
  std::unordered_map<const _scene_node*, std::vector<std::pair<const _skin_record*, const _skin_joint*>>> named_by;

  _scene_writer(_reader* d, _scene_node* r) : reader(d), root(r) {}

  // On a skin's first giving, each joint with a scene node is recorded as named by it. Each giving
  // stamps the skin with a rising counter, and 0 means never given. For example, giving A, then B,
  // then A again leaves A at 3 and B at 2, so a joint shared by both takes A's matrix.
  void GiveSkin(const _skin_record* skin) {
    uint64_t& at = given_at[skin];
    if (at == 0) {
      for (const _skin_joint& joint : skin->joints) {
        _scene_node* joint_node = joint.element ? dynamic_cast<_scene_node*>(joint.element->converted) : nullptr;
        if (!joint_node) continue;
        named_by[joint_node].emplace_back(skin, &joint);
      }
    }
    at = ++skins_given;
  }

  // The node's bind matrix: the inverse bind matrix of the last joint naming it in the skin
  // given last, else its own.
  const _mat4& Bind(_scene_node* node) {
    // A node named by no given skin keeps its own bind matrix.
    const auto names = named_by.find(node);
    if (names == named_by.end()) return node->bind;
    const _skin_joint* latest = nullptr;
    uint64_t latest_at = 0;
    for (const auto& [skin, joint] : names->second) {
      const uint64_t at = given_at[skin];
      // With equal stamps, a later entry wins, which makes the last joint of the same skin win.
      if (at >= latest_at) {
        latest_at = at;
        latest = joint;
      }
    }
    // The inverse bind matrix goes through the matrix stack and is read back into node->bind,
    // which is then returned.
    LoadIdentity(7);
    _mat4 inverse_bind;
    std::memcpy(inverse_bind.m, latest->inverse_bind, sizeof inverse_bind.m);
    MultMatrix(7, inverse_bind);
    GetMatrix(7, node->bind);
    return node->bind;
  }

  // The words after the parent id of an actor line.
  _string PartText(_scene_node* node, bool below_actor) {
    // Later checks overwrite earlier ones, so skinned mesh beats mesh, mesh beats light, and light
    // beats emitter; with none of them the text is "_".
    _string text = "_";
    if (below_actor && IsEmitterName(node->name)) text.Format("emitter %s", node->name.text);
    // GiveSkin runs when the skinned node's line is made, so only joint lines written after it see
    // that skin's bind matrices.
    if (node->light) text.Format("light %s", node->light->name.text);
    if (node->mesh) text.Format("mesh %s %s", node->mesh->name.text, node->material.text);
    if (node->skin) {
      text.Format("skinned_mesh %s %s",
                  node->skin->source_geometry ? node->skin->source_geometry->Attr(CA_NAME) : "",
                  node->material.text);
      GiveSkin(node->skin);
    }
    return text;
  }

  const char* NameOf(const _scene_node* n) { return n ? n->name.text : "_"; }

  // A line made by make, written whole while the conversion's output has room.
  template <class Make>
  void Line(_stream& out, Make&& make) {
    // Once the budget is spent no further lines are even built; WriteLine charges each line before
    // writing it.
    if (reader->output_cut_) return;
    std::string line;
    make(line);
    reader->WriteLine(out, line);
  }

  void Write(_scene_node* node, int mode, _scene_node* owner) {
    const _string& n = node->name;
    // Only direct children of the scene root can open a room, sky or actor.
    const bool top = node->parent && node->parent == root;
    int step;
    // mode is inherited by children: 0 means inside a room, 1 inside an actor, 3 inside a portal,
    // 4 neutral. step picks what this node writes: 6 a portal line, 7 a room line, 8 no such line.
    // A name check comes before the inherited mode, so e.g. "VisualSceneNode" below an actor
    // resets the mode to 4.
    if ((Contains(n, "xRoom") || Contains(n, "xSky")) && top) {
      owner = node;
      step = 7;
    } else if (Contains(n, "xActor") && top) {
      owner = node;
      const _string part = PartText(node, false);
      // The actor line gives "_" as the parent, followed by the part text.
      Line(actors, [&](std::string& line) { AppendFormat(line, "%s %s %s\n", n.text, "_", part.text); });
      mode = 1;
      step = 8;
    } else if (Contains(n, "VisualSceneNode")) {
      owner = node;
      mode = 4;
      step = 8;
    } else if (Contains(n, "xPortal") && !std::strchr(n.text, '_')) {
      owner = node;
      step = 6;
    } else if (mode == 1) {
      // Inside an actor, only node elements below the actor write a line: name, parent name, part
      // text, then the local and the bind matrix.
      if (node->node_flag && node != owner) {
        const _string part = PartText(node, true);
        const _mat4& bind = Bind(node);
        Line(actors, [&](std::string& line) {
          AppendFormat(line, "%s %s %s", n.text, NameOf(node->parent), part.text);
          AppendMatrix(line, node->local);
          AppendMatrix(line, bind);
          line += '\n';
        });
      }
      step = 8;
    } else if (mode == 3) {
      step = 6;
    } else if (mode == 0) {
      step = 7;
    } else {
      step = 8;
    }
    // The portal node itself writes nothing; node elements below it write their world position,
    // taken from m[12..14].
    if (step == 6) {
      if (node->node_flag && node != owner)
        Line(portals, [&](std::string& line) {
          AppendFormat(line, "%s %s %f %f %f\n", n.text, NameOf(node->parent), static_cast<double>(node->world.m[12]),
                       static_cast<double>(node->world.m[13]), static_cast<double>(node->world.m[14]));
        });
      mode = 3;
    } else if (step == 7) {
      // In a room, every node with a mesh writes its world matrix, the owning room or sky
      // included.
      if (node->mesh)
        Line(rooms, [&](std::string& line) {
          AppendFormat(line, "%s %s %s %s", n.text, NameOf(owner), node->mesh->name.text, node->material.text);
          AppendMatrix(line, node->world);
          line += '\n';
        });
      mode = 0;
    }
    // Envmap lines are written in any mode.
    if (Contains(n, "xEnvmap"))
      Line(envmaps, [&](std::string& line) {
        line += n.text;
        AppendMatrix(line, node->world);
        line += '\n';
      });
    // Children see the mode and owner set here, so a subtree keeps the nearest classified
    // ancestor.
    for (_scene_node* child : node->children) Write(child, mode, owner);
  }
};

uint64_t _reader::OutputLimit() const {
  // Without a stream only the floor is allowed.
  const uint64_t input = stream_ ? stream_->size : 0;
  return kOutputBytesFloor + kOutputBytesPerInputByte * input;
}

uint32_t _reader::SceneNodeLimit() const {
  // Scales with the document's element count, clamped between the floor and the maximum.
  const uint64_t scaled = uint64_t(kSceneNodesPerElement) * element_count_;
  return static_cast<uint32_t>(std::min<uint64_t>(kMaxSceneNodes, std::max<uint64_t>(kSceneNodesFloor, scaled)));
}

bool _reader::TakeOutput(const char* path, uint64_t bytes) {
  // The comparison uses limit minus written, which cannot go below zero because written never
  // passes the limit, so no sum can overflow. Once refused, everything after is refused too, and
  // the warning names the first path refused.
  if (!output_cut_ && bytes <= OutputLimit() - output_written_) {
    output_written_ += bytes;
    return true;
  }
  if (!output_cut_)
    Log("!warning: %s: conversion output cut at %llu bytes (%llu per byte of the document and %llu), from %s on.\n",
        Source(), static_cast<unsigned long long>(OutputLimit()),
        static_cast<unsigned long long>(kOutputBytesPerInputByte), static_cast<unsigned long long>(kOutputBytesFloor),
        path);
  output_cut_ = true;
  return false;
}

void _reader::WriteFileText(const char* path, const std::string& text) {
  // Empty text still opens the file for writing but writes nothing into it.
  if (!TakeOutput(path, text.size())) return;
  _stream out(path, IO_WRITE);
  if (out.is_open && !text.empty()) out.Write(text.data(), 1, text.size());
}

void _reader::WriteLine(_stream& out, const std::string& line) {
  // A stream that did not open is not charged.
  if (out.is_open && TakeOutput(out.full_path.text, line.size())) out.Write(line.data(), 1, line.size());
}

void _reader::WriteScene(const char* out, const char* data_root) {
  if (!root_) return;
  if (!out) out = "";
  if (!data_root) data_root = "";
  output_root.Format("data://%s", out);
  output_dir.Format("%s%s", data_root, out);
  output_written_ = 0;
  output_cut_ = false;
  for (const char* sub : {"animations", "materials", "emitters", "lights", "meshes"}) {
    MakeFolder(output_dir);
    _string folder;
    folder.Format("%s%s", output_dir.text, sub);
    MakeFolder(folder);
  }

  // Libraries are searched at any depth; a missing one stays null and the lookups into it find
  // nothing.
  library_geometries_ = root_->FindChild(CK_LIBRARY_GEOMETRIES, true);
  library_controllers_ = root_->FindChild(CK_LIBRARY_CONTROLLERS, true);
  library_animations_ = root_->FindChild(CK_LIBRARY_ANIMATIONS, true);
  library_materials_ = root_->FindChild(CK_LIBRARY_MATERIALS, true);
  library_effects_ = root_->FindChild(CK_LIBRARY_EFFECTS, true);
  library_images_ = root_->FindChild(CK_LIBRARY_IMAGES, true);
  library_lights_ = root_->FindChild(CK_LIBRARY_LIGHTS, true);
  visual_scene_ = root_->FindChild(CK_VISUAL_SCENE, true);

  // Each step's lines are gathered, so a line repeated per key, per instance or per node is
  // logged once with its count.
  gathering_ = true;
  // Animations come before nodes because lights, emitters and ComputeSceneTransforms read the
  // tracks they attach.
  engine_log("create animations");
  if (library_animations_)
    for (_collada_node* animation : library_animations_->children)
      if (animation->kind == CK_ANIMATION) WriteAnimation(animation);
  FlushLog();
  engine_log("merging materials");
  engine_log("create nodes");
  scene_node_count_ = 0;
  // The visual scene element becomes the root scene node itself; with no visual scene nothing is
  // built or written.
  scene_root_ = visual_scene_ ? BuildSceneNode(visual_scene_, nullptr, nullptr) : nullptr;
  if (!visual_scene_) Log("!warning: no visual_scene.\n");
  // World matrices have to be final before the writer prints them for rooms, portals and envmaps.
  ComputeSceneTransforms(scene_root_);
  FlushLog();

  _string path;
  _scene_writer writer(this, scene_root_);
  const struct {
    _stream* stream;
    const char* name;
  } files[] = {{&writer.rooms, "rooms.txt"}, {&writer.actors, "actors.txt"}, {&writer.envmaps, "envmaps.txt"},
               {&writer.portals, "portals.txt"}};
  for (const auto& f : files) {
    path.Format("file://%s%s", output_dir.text, f.name);
    f.stream->OpenPath(path.text, IO_WRITE);
  }
  engine_log("writing");
  // The walk starts in the neutral mode 4 with no owner.
  if (scene_root_) writer.Write(scene_root_, 4, nullptr);
  for (const auto& f : files) f.stream->CloseFile();
  FlushLog();
  gathering_ = false;
  engine_log("finish");
}

}  // namespace _collada2
