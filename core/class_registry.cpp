#include "core/class_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/stream.h"

// Defined before invalid_class so the maps exist when the sentinel registers itself, and
// outlive it at unload.
_class_registry class_registry;

namespace {
// Every registered object under its name: names that share a hash cost no more to find.
std::unordered_map<std::string, _class*> name_index;

// Every registered object by its address, for addresses that come back from scripts.
std::unordered_map<uintptr_t, _class*> address_index;
// Changes with every registration and removal, so a walk by index knows when to start again.
uint64_t registry_generation = 0;

void Enter(uint32_t id, _class* object) {
  auto [it, fresh] = class_registry.try_emplace(id, object);
  if (!fresh) {
    address_index.erase(reinterpret_cast<uintptr_t>(it->second));
    it->second = object;
  }
  address_index[reinterpret_cast<uintptr_t>(object)] = object;
  ++registry_generation;
}

// The ids in use as maximal runs [start, end): the free id after a name's hash is the end of the
// run holding it, however many names crafted to share a range of hashes hold ids there.
std::map<uint64_t, uint64_t> taken_runs;
constexpr uint64_t kIdCount = uint64_t(1) << 32;

void TakeId(uint32_t id) {
  uint64_t start = id, end = uint64_t(id) + 1;
  auto after = taken_runs.find(end);
  if (after != taken_runs.end()) {
    end = after->second;
    taken_runs.erase(after);
  }
  auto before = taken_runs.lower_bound(start);
  if (before != taken_runs.begin() && std::prev(before)->second == start) {
    std::prev(before)->second = end;
    return;
  }
  taken_runs.emplace(start, end);
}

void FreeId(uint32_t id) {
  auto run = taken_runs.upper_bound(id);
  if (run == taken_runs.begin()) return;
  --run;
  const uint64_t start = run->first, end = run->second;
  if (id >= end) return;
  taken_runs.erase(run);
  if (start < id) taken_runs.emplace(start, id);
  if (uint64_t(id) + 1 < end) taken_runs.emplace(uint64_t(id) + 1, end);
}

// The first id from id on (after the last one, from 0 on) that no object holds.
uint32_t FirstFreeId(uint32_t id) {
  uint64_t candidate = id;
  for (int lap = 0; lap < 3; ++lap) {
    auto run = taken_runs.upper_bound(candidate);
    if (run == taken_runs.begin()) return uint32_t(candidate);
    --run;
    if (candidate >= run->second) return uint32_t(candidate);
    candidate = run->second;
    if (candidate < kIdCount) return uint32_t(candidate);
    candidate = 0;
  }
  return 0;  // every id taken: no machine holds 2^32 objects
}
}  // namespace

_class invalid_class(CT_INVALID, "");

namespace {
uint32_t current_maker = 0;
uint32_t last_maker_mark = 0;
}  // namespace

uint32_t NewMakerMark() {
  if (++last_maker_mark == 0) ++last_maker_mark;
  return last_maker_mark;
}

_maker_scope::_maker_scope(uint32_t mark) : saved_(current_maker) { current_maker = mark; }

_maker_scope::~_maker_scope() { current_maker = saved_; }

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

_class::_class(int32_t type_code, const char* object_name) : type(type_code), maker(current_maker) {
  if (object_name && object_name[0]) {
    name.Assign(object_name);
  } else if (this != &invalid_class) {
    AutoName();
  }
  Register();
}

namespace {

// Only the object's own entries: an object that took its id or name keeps its own.
void Unregister(const _class* object) {
  auto it = class_registry.find(object->id);
  if (it != class_registry.end() && it->second == object) {
    class_registry.erase(it);
    FreeId(object->id);
    address_index.erase(reinterpret_cast<uintptr_t>(object));
    ++registry_generation;
  }
  auto named = name_index.find(object->name.text);
  if (named != name_index.end() && named->second == object) name_index.erase(named);
}

}  // namespace

_class::~_class() {
  Unregister(this);
  ForgetReports(this);
}

// The id is the name's hash unless another name holds it; then the next free one, so an id
// always names one object. The same name again takes the older object's entries and its id.
void _class::Register() {
  auto [named, fresh] = name_index.try_emplace(name.text, this);
  if (!fresh) {
    if (named->second == this) return;
    engine_log("!warning: object name %s is taken, the new object replaces the old one.\n", name.text);
    id = named->second->id;
    named->second = this;
    Enter(id, this);
    return;
  }
  // Id 0 stands for no object: only the sentinel holds it.
  id = this == &invalid_class ? 0 : FirstFreeId(HashId(name.text));
  Enter(id, this);
  TakeId(id);
}

void DeleteRegisteredObjectsOfType(int32_t type) {
  std::vector<std::pair<uint32_t, _class*>> doomed;
  for (const auto& [id, object] : class_registry)
    if (object->type == type && !IsInvalid(object)) doomed.emplace_back(id, object);
  for (const auto& [id, object] : doomed) {
    auto it = class_registry.find(id);
    if (it != class_registry.end() && it->second == object) delete object;
  }
}

void _class::WriteScript(_stream*) {}

bool _class::Rename(const char* new_name) {
  if (!new_name) new_name = "";
  if (!IsInvalid(FindClassByName(new_name))) return false;
  Unregister(this);
  if (new_name[0]) {
    name.Assign(new_name);
  } else {
    AutoName();
  }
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
  auto it = class_registry.find(id);
  return it == class_registry.end() ? &invalid_class : it->second;
}

_class* FindClassByName(const char* name) {
  auto named = name_index.find(name ? name : "");
  return named == name_index.end() ? &invalid_class : named->second;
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
  // Scripts walk a type by index 0, 1, 2...: while the registry stays as it was, the walk goes on
  // from where the last call stopped instead of from the first object.
  static struct {
    uint64_t generation = ~uint64_t(0);
    int32_t type = 0;
    uint32_t index = 0;
    _class_registry::iterator at;
  } cursor;
  uint32_t counted = 0;
  auto it = class_registry.begin();
  if (cursor.generation == registry_generation && cursor.type == type && cursor.index <= index &&
      cursor.at != class_registry.end()) {
    counted = cursor.index;
    it = cursor.at;
  }
  for (; it != class_registry.end(); ++it) {
    if (it->second->type != type) continue;
    if (counted == index) {
      cursor = {registry_generation, type, index, it};
      return it->second;
    }
    ++counted;
  }
  return &invalid_class;
}

_class* FindClassByAddress(uintptr_t address) {
  auto it = address_index.find(address);
  return it == address_index.end() || address == 0 ? nullptr : it->second;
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
