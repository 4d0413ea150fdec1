#include "core/class_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/log.h"
#include "core/stream.h"

// Defined before invalid_class so the map exists when the sentinel registers itself, and
// outlives it at unload.
_class_registry class_registry;
_class invalid_class(CT_INVALID, "");

uint64_t HashName(const char* text, uint64_t length) {
  uint64_t h = 0;
  for (uint64_t i = 0; i < length; ++i) {
    int64_t c = static_cast<int8_t>(text[i]);  // bytes above 127 count negative
    h = (h + static_cast<uint64_t>(c)) * 1025u;
    h ^= h >> 6;
  }
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  return h;
}

uint32_t HashId(const char* text) {
  return static_cast<uint32_t>(HashName(text, std::strlen(text)));
}

const char* ClassTypeName(int32_t type) {
  switch (type) {
    case CT_NODE: return "node";
    case CT_MESH_NODE: return "mesh_node";
    case CT_LIGHT_NODE: return "light_node";
    case CT_SHAPE_NODE: return "shape_node";
    case CT_EMITTER_NODE: return "emitter_node";
    case CT_VOXEL_MESH_NODE: return "voxel_mesh_node";
    case CT_ACTOR: return "actor";
    case CT_ROOM: return "room";
    case CT_ROOM_CONNECTION: return "room_connection";
    case CT_MESH_DESCRIPTOR: return "mesh_descriptor";
    case CT_GMATERIAL: return "gmaterial";
    case CT_GMATERIAL_LAYER: return "gmaterial_layer";
    case CT_SCRIPT: return "script";
    case CT_ANIMATION_CLIP: return "animation_clip";
    case CT_ANIMATION_PATH: return "animation_path";
    case CT_LIGHTPROBE: return "lightprobe";
    case CT_ENVPROBE: return "envprobe";
    case CT_SKY: return "sky";
    case CT_INVALID: return "invalid";
    default: return "0";
  }
}

_class::_class(int32_t type_code, const char* object_name) : type(type_code) {
  if (object_name && object_name[0]) {
    name.Assign(object_name);
  } else if (this != &invalid_class) {
    AutoName();
  }
  id = HashId(name.text);
  Register();
}

namespace {

// The entry of that object under that id; end() when it holds none.
_class_registry::iterator EntryOf(uint32_t id, const _class* object) {
  auto [first, last] = class_registry.equal_range(id);
  for (auto it = first; it != last; ++it)
    if (it->second == object) return it;
  return class_registry.end();
}

// Only the object's own entry: another object of the same id keeps its entry.
void Unregister(uint32_t id, const _class* object) {
  auto it = EntryOf(id, object);
  if (it != class_registry.end()) class_registry.erase(it);
}

}  // namespace

_class::~_class() {
  Unregister(id, this);
  ForgetReports(this);
}

// Another name of the same id is another object and both stay registered; the same name
// again takes the older object's entry.
void _class::Register() {
  auto [first, last] = class_registry.equal_range(id);
  for (auto it = first; it != last; ++it) {
    if (it->second == this) return;
    if (std::strcmp(it->second->name.text, name.text) == 0) {
      engine_log("!warning: object name %s is taken, the new object replaces the old one.\n", name.text);
      class_registry.erase(it);
      break;
    }
  }
  class_registry.emplace(id, this);
}

void DeleteRegisteredObjectsOfType(int32_t type) {
  std::vector<std::pair<uint32_t, _class*>> doomed;
  for (const auto& [id, object] : class_registry)
    if (object->type == type && !IsInvalid(object)) doomed.emplace_back(id, object);
  for (const auto& [id, object] : doomed)
    if (EntryOf(id, object) != class_registry.end()) delete object;
}

void _class::WriteScript(_stream*) {}

bool _class::Rename(const char* new_name) {
  if (!new_name) new_name = "";
  if (!IsInvalid(FindClassByName(new_name))) return false;
  Unregister(id, this);
  if (new_name[0]) {
    name.Assign(new_name);
  } else {
    AutoName();
  }
  id = HashId(name.text);
  Register();
  return true;
}

void _class::AutoName() {
  for (;;) {
    uint32_t a = static_cast<uint32_t>(std::rand());
    uint32_t b = static_cast<uint32_t>(std::rand());
    name.Format("%s%u", ClassTypeName(type), (a << 16) | b);
    if (IsInvalid(FindClass(HashId(name.text)))) return;
  }
}

void _class::SplitName(_string& before, _string& after) const {
  const char* hash = std::strrchr(name.text, '#');
  if (!hash) return;
  before.Assign(name.text, static_cast<size_t>(hash - name.text));
  after.Assign(hash + 1);
}

void _class::SaveScriptFile() {
  _string path("data://");
  path.Append(name);
  path.Append(".lua");
  _stream out(path.text, IO_WRITE);
  WriteScript(&out);
}

void MakeChildName(_string& output, const char* owner, const char* child) {
  const char* hash = std::strrchr(child, '#');
  _string result(owner);
  if (hash) {
    result.Append(hash);
  } else {
    result.Append("#");
    result.Append(child);
  }
  output = std::move(result);
}

void MakeIndexedName(_string& output, const char* base, int32_t index) {
  _string b(base);
  b.Append("#");
  _string::ConcatUnsigned(output, b, static_cast<uint32_t>(index));
}

_class* FindClass(uint32_t id) {
  if (id == 0) return &invalid_class;
  auto [first, last] = class_registry.equal_range(id);
  return first == last ? &invalid_class : std::prev(last)->second;
}

_class* FindClassByName(const char* name) {
  if (!name) name = "";
  auto [first, last] = class_registry.equal_range(HashId(name));
  for (auto it = first; it != last; ++it)
    if (std::strcmp(it->second->name.text, name) == 0) return it->second;
  return &invalid_class;
}

_class* FindClassByString(const _string& name) { return FindClassByName(name.text); }

_class* FindChildClass(const char* owner, const char* name) {
  _string child;
  MakeChildName(child, owner, name);
  return FindClassByString(child);
}

_class* FindIndexedClass(const char* base, int32_t index) {
  _string indexed;
  MakeIndexedName(indexed, base, index);
  return FindClassByString(indexed);
}

_class* FindClassByIndex(int32_t type, uint32_t index) {
  for (auto& [id, object] : class_registry) {
    if (object->type != type) continue;
    if (index == 0) return object;
    --index;
  }
  return &invalid_class;
}

_class* FindClassByAddress(uintptr_t address) {
  if (address == 0) return nullptr;
  for (auto& [id, object] : class_registry)
    if (reinterpret_cast<uintptr_t>(object) == address) return object;
  return nullptr;
}

void SaveClassesOfType(const char* path, int32_t type, bool append) {
  _stream out(path, append ? IO_APPEND : IO_WRITE);
  if (!out.is_open) return;
  for (auto& [id, object] : class_registry)
    if (object->type == type) object->WriteScript(&out);
}

void WriteClassStatistics() {
  _string path;
  FindNumberedFileName(path, "data://class_statistic_%04u.csv", false);
  _stream out(path.text, IO_WRITE);
  if (!out.is_open) return;

  struct Group {
    int32_t type;
    std::vector<const char*> names;
  };
  std::vector<Group> groups;  // ascending type code
  for (auto& [id, object] : class_registry) {
    auto it = groups.begin();
    while (it != groups.end() && it->type < object->type) ++it;
    if (it == groups.end() || it->type != object->type) it = groups.insert(it, Group{object->type, {}});
    it->names.push_back(object->name.text);
  }

  _string line;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g) line.Append(";");
    line.Append(ClassTypeName(groups[g].type));
  }
  StreamPrintf(&out, "%s\n", line.text);
  for (size_t row = 0;; ++row) {
    bool any = false;
    line.Assign("");
    for (size_t g = 0; g < groups.size(); ++g) {
      if (g) line.Append(";");
      if (row < groups[g].names.size()) {
        line.Append(groups[g].names[row]);
        any = true;
      }
    }
    StreamPrintf(&out, "%s\n", line.text);
    if (!any) break;
  }
}
