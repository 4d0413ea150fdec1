// Object model: every named engine object derives from _class and is registered under a
// 32-bit id that names it alone: the low half of HashName of its name, or, when another name
// already holds that id, the next free one. Lookups by name go through a name index, so each
// name finds its own object whatever else shares its hash.
#pragma once

#include <cstdint>
#include <map>

#include "core/engine_strings.h"

class _stream;

enum _class_type : int32_t {
  CT_NODE = 0,
  CT_MESH_NODE = 1,
  CT_LIGHT_NODE = 2,
  CT_SHAPE_NODE = 3,
  CT_EMITTER_NODE = 4,
  CT_VOXEL_MESH_NODE = 5,
  CT_ACTOR = 6,
  CT_ROOM = 7,
  CT_ROOM_CONNECTION = 9,
  CT_SOUND_DESCRIPTOR = 256,
  CT_MESH_DESCRIPTOR = 257,
  CT_GMATERIAL = 258,
  CT_GMATERIAL_LAYER = 259,
  CT_SCRIPT = 384,
  CT_ANIMATION_CLIP = 512,
  CT_ANIMATION_PATH = 513,
  CT_LIGHTPROBE = 768,
  CT_ENVPROBE = 769,
  CT_SKY = 896,
  CT_INVALID = 897,
};

// Codes below 8 are scene-tree nodes.
inline bool IsNodeType(int32_t type) { return type >= 0 && type < 8; }

uint64_t HashName(const char* text, uint64_t length);
uint32_t HashId(const char* text);  // low 32 bits of HashName of the whole text
const char* ClassTypeName(int32_t type);

class _class {
public:
  int32_t type;
  _string name;
  uint32_t id = 0;
  // The load that made the object (see _maker_scope); 0 for none.
  uint32_t maker = 0;

  _class(int32_t type, const char* name);
  _class(const _class&) = delete;
  _class& operator=(const _class&) = delete;
  virtual ~_class();
  virtual void WriteScript(_stream* out);
  virtual bool Rename(const char* new_name);

  const char* GetTypeName() const { return ClassTypeName(type); }
  void AutoName();
  // Splits the name at its last '#'; outputs untouched when there is none.
  void SplitName(_string& before, _string& after) const;
  void SaveScriptFile();

protected:
  void Register();
};

// Base of shared resources (materials, mesh descriptors, clips, sounds).
class _descriptor : public _class {
public:
  _string info;
  uint32_t reference_count = 0;

  _descriptor(int32_t type, const char* name) : _class(type, name) {}
};

// One object per id, in ascending id order.
using _class_registry = std::map<uint32_t, _class*>;
extern _class_registry class_registry;
// The sentinel every lookup returns on a miss: type CT_INVALID, empty name, id 0.
extern _class invalid_class;
inline bool IsInvalid(const _class* c) { return c == &invalid_class; }

void MakeChildName(_string& output, const char* owner, const char* name);
void MakeIndexedName(_string& output, const char* base, int32_t index);
// The first name base#i followed by suffix (MakeIndexedName, then the suffix), for i from first
// on, under which no object is registered; returns i. The registry keeps where the last answer
// for the same base and suffix stood, and a name of that kind that goes moves it back, so naming
// N objects alike costs N probes, not N squared. probes, when given, counts the names tried.
uint32_t FirstFreeIndexedName(_string& output, const char* base, const char* suffix, uint32_t first,
                              uint64_t* probes = nullptr);
// How often the registry forgot where its numbered-name answers stood (it keeps a bounded number).
uint64_t NameFamilyResets();

// The object registered under the id.
_class* FindClass(uint32_t id);
// The object of exactly that name, whatever else shares its id.
_class* FindClassByName(const char* name);
// Lookups by name so far, for tests that count the work.
extern uint64_t class_name_lookups;
_class* FindClassByString(const _string& name);
_class* FindChildClass(const char* owner, const char* name);
_class* FindIndexedClass(const char* base, int32_t index);
_class* FindClassByIndex(int32_t type, uint32_t index);
// Looks an address up among the registered objects; null when it is not one.
_class* FindClassByAddress(uintptr_t address);

// The registered objects of one type, in ascending id order.
const _class_registry& RegisteredOfType(int32_t type);
// Deletes every registered object of the type: for heap objects that nothing else owns, at
// shut-down. An object that an earlier deletion took with it is skipped.
void DeleteRegisteredObjectsOfType(int32_t type);

// What a load makes carries the load's mark while a _maker_scope lives, so whoever replaces
// what was loaded (a level by the next) can find and let go whatever that load made and nobody
// uses, wherever it was made (a model, a picture, a sky of the level). Scopes nest: the inner
// mark is taken. Marks are never 0.
uint32_t NewMakerMark();
class _maker_scope {
public:
  explicit _maker_scope(uint32_t mark);
  ~_maker_scope();
  _maker_scope(const _maker_scope&) = delete;
  _maker_scope& operator=(const _maker_scope&) = delete;

private:
  uint32_t saved_;
};

void SaveClassesOfType(const char* path, int32_t type, bool append);
void WriteClassStatistics();
