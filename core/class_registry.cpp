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
// The registered objects of each type, in ascending id order: a walk over one type does not
// visit every other object.
std::unordered_map<int32_t, _class_registry> type_index;
// Changes with every registration and removal, so a walk by index knows when to start again.
uint64_t registry_generation = 0;

void LeaveTypeIndex(uint32_t id, const _class* object) {
  auto of_type = type_index.find(object->type);
  if (of_type == type_index.end()) return;
  auto entry = of_type->second.find(id);
  if (entry != of_type->second.end() && entry->second == object) of_type->second.erase(entry);
}

void Enter(uint32_t id, _class* object) {
  auto [it, fresh] = class_registry.try_emplace(id, object);
  if (!fresh) {
    address_index.erase(reinterpret_cast<uintptr_t>(it->second));
    LeaveTypeIndex(id, it->second);
    it->second = object;
  }
  address_index[reinterpret_cast<uintptr_t>(object)] = object;
  type_index[object->type][id] = object;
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

// Families of numbered names (base#0suffix, base#1suffix, ...) that callers asked for a free one
// of: every index in [from, next) is known to be taken, so the next question starts at next.
// A name of a family that goes moves next back to it. The families are a cache: past a bound
// they are all forgotten, and the next question of each starts from its own first index again.
struct _name_family {
  uint32_t from = 0;
  uint32_t next = 0;
};
constexpr size_t kMaxNameFamilies = 4096;
struct _name_families {
  // Key: the prefix (base and '#'), a NUL, the suffix.
  std::unordered_map<std::string, _name_family> families;
  // The rolling hashes of the families' prefixes, so a name that goes is matched against them
  // in one pass over its bytes.
  std::unordered_map<uint64_t, uint32_t> prefix_hashes;
  uint64_t resets = 0;
};
// Never destroyed: objects unregister from static destructors at unload.
_name_families& NameFamilies() {
  static auto* families = new _name_families();
  return *families;
}

uint64_t RollHash(uint64_t h, char c) { return h * 1099511628211ull + uint8_t(c) + 1; }

uint64_t PrefixHash(const std::string& prefix) {
  uint64_t h = 0;
  for (char c : prefix) h = RollHash(h, c);
  return h;
}

std::string FamilyKey(const char* prefix, size_t prefix_length, const char* suffix) {
  std::string key(prefix, prefix_length);
  key += '\0';
  key += suffix;
  return key;
}

// A name that no longer names an object: when it is base#i + suffix of a family that counted
// i as taken, that family's next free index is i again.
void FreeFamilyName(const char* name) {
  _name_families& all = NameFamilies();
  if (all.families.empty()) return;
  uint64_t h = 0;
  for (const char* p = name; *p; ++p) {
    h = RollHash(h, *p);
    if (*p != '#' || !all.prefix_hashes.count(h)) continue;
    // The index as MakeIndexedName prints it: no leading zero, at most ten digits.
    const char* digits = p + 1;
    uint64_t index = 0;
    for (const char* d = digits; *d >= '0' && *d <= '9' && d - digits < 10; ++d) {
      if (d > digits && *digits == '0') break;
      index = index * 10 + uint64_t(*d - '0');
      if (index > UINT32_MAX) break;
      auto family = all.families.find(FamilyKey(name, size_t(digits - name), d + 1));
      if (family == all.families.end()) continue;
      _name_family& f = family->second;
      if (index >= f.from && index < f.next) f.next = uint32_t(index);
    }
  }
}
}  // namespace

uint64_t NameFamilyResets() { return NameFamilies().resets; }

uint32_t FirstFreeIndexedName(_string& output, const char* base, const char* suffix, uint32_t first,
                              uint64_t* probes) {
  if (!base) base = "";
  if (!suffix) suffix = "";
  std::string prefix(base);
  prefix += '#';
  const std::string key = FamilyKey(prefix.data(), prefix.size(), suffix);
  _name_families& all = NameFamilies();
  auto family = all.families.find(key);
  if (family == all.families.end()) {
    if (all.families.size() >= kMaxNameFamilies) {
      all.families.clear();
      all.prefix_hashes.clear();
      ++all.resets;
    }
    family = all.families.emplace(key, _name_family{first, first}).first;
    ++all.prefix_hashes[PrefixHash(prefix)];
  }
  _name_family& f = family->second;
  const bool known = first >= f.from && first <= f.next;
  uint32_t i = known ? f.next : first;
  for (;; ++i) {
    MakeIndexedName(output, base, int32_t(i));
    output.Append(suffix);
    if (probes) ++*probes;
    if (IsInvalid(FindClassByString(output))) break;
  }
  if (!known) f.from = first;
  f.next = i;
  return i;
}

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
    LeaveTypeIndex(object->id, object);
    ++registry_generation;
  }
  auto named = name_index.find(object->name.text);
  if (named != name_index.end() && named->second == object) {
    name_index.erase(named);
    FreeFamilyName(object->name.text);
  }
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

const _class_registry& RegisteredOfType(int32_t type) {
  static const _class_registry none;
  auto of_type = type_index.find(type);
  return of_type == type_index.end() ? none : of_type->second;
}

void DeleteRegisteredObjectsOfType(int32_t type) {
  std::vector<std::pair<uint32_t, _class*>> doomed;
  for (const auto& [id, object] : RegisteredOfType(type))
    if (!IsInvalid(object)) doomed.emplace_back(id, object);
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

uint64_t class_name_lookups = 0;

_class* FindClassByName(const char* name) {
  ++class_name_lookups;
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
  // Only objects of the type are walked.
  static struct {
    uint64_t generation = ~uint64_t(0);
    int32_t type = 0;
    uint32_t index = 0;
    _class_registry::const_iterator at;
  } cursor;
  const _class_registry& of_type = RegisteredOfType(type);
  if (index >= of_type.size()) return &invalid_class;
  uint32_t counted = 0;
  auto it = of_type.begin();
  if (cursor.generation == registry_generation && cursor.type == type && cursor.index <= index) {
    counted = cursor.index;
    it = cursor.at;
  }
  for (; counted < index; ++counted) ++it;
  cursor = {registry_generation, type, index, it};
  return it->second;
}

_class* FindClassByAddress(uintptr_t address) {
  auto it = address_index.find(address);
  return it == address_index.end() || address == 0 ? nullptr : it->second;
}

void SaveClassesOfType(const char* path, int32_t type, bool append) {
  _stream out(path, append ? IO_APPEND : IO_WRITE);
  if (!out.is_open) return;
  for (const auto& [id, object] : RegisteredOfType(type)) object->WriteScript(&out);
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
