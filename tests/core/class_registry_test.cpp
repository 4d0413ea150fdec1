#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;

TEST(HashName, KnownValuesAndSignExtension) {
  EXPECT_EQ(HashName("", 0), 0u);
  EXPECT_EQ(HashId("a"), 3392050242u);
  EXPECT_EQ(HashId("12"), 1946267830u);
  // A byte above 127 counts as a negative value.
  EXPECT_EQ(HashId("\xe9"), 2760034559u);
  // Only `length` bytes take part.
  EXPECT_EQ(HashName("ab", 1), HashName("a", 1));
}

TEST(ClassTypeName, TableAndUnknownCodes) {
  EXPECT_STREQ(ClassTypeName(CT_MESH_NODE), "mesh_node");
  EXPECT_STREQ(ClassTypeName(CT_ROOM_CONNECTION), "room_connection");
  EXPECT_STREQ(ClassTypeName(CT_SCRIPT), "script");
  EXPECT_STREQ(ClassTypeName(CT_INVALID), "invalid");
  for (int32_t code : {8, 10, 255, 256, 898, -1}) EXPECT_STREQ(ClassTypeName(code), "0") << code;
}

TEST(Names, ChildIndexedAndSplit) {
  _string out;
  MakeChildName(out, "x", "a#b");
  EXPECT_STREQ(out.text, "x#b");
  MakeChildName(out, "x", "b");
  EXPECT_STREQ(out.text, "x#b");
  MakeIndexedName(out, "m.obj", 2);
  EXPECT_STREQ(out.text, "m.obj#2");
  MakeIndexedName(out, "m.obj", -1);
  EXPECT_STREQ(out.text, "m.obj#4294967295");

  _class room(CT_ROOM, "room#door");
  _string before("keep"), after("keep");
  room.SplitName(before, after);
  EXPECT_STREQ(before.text, "room");
  EXPECT_STREQ(after.text, "door");
  _class plain(CT_NODE, "plain");
  before.Assign("keep");
  plain.SplitName(before, after);
  EXPECT_STREQ(before.text, "keep");
}

TEST(Registry, InvalidClassIsTheSentinel) {
  EXPECT_EQ(invalid_class.id, 0u);
  EXPECT_EQ(invalid_class.type, CT_INVALID);
  EXPECT_STREQ(invalid_class.name.text, "");
  EXPECT_EQ(FindClass(0), &invalid_class);
  EXPECT_EQ(class_registry.begin()->second, &invalid_class);
  EXPECT_EQ(FindClassByIndex(CT_INVALID, 0), &invalid_class);
  EXPECT_EQ(FindClassByName("no such object"), &invalid_class);
}

TEST(Registry, LookupsAndLifetime) {
  auto owner = std::make_unique<_class>(CT_NODE, "owner");
  auto child = std::make_unique<_class>(CT_NODE, "owner#child");
  auto indexed = std::make_unique<_class>(CT_MESH_DESCRIPTOR, "m.obj#3");
  EXPECT_EQ(FindClass(HashId("owner")), owner.get());
  EXPECT_EQ(FindClassByString(_string("owner")), owner.get());
  EXPECT_EQ(FindChildClass("owner", "x#child"), child.get());
  EXPECT_EQ(FindIndexedClass("m.obj", 3), indexed.get());
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(child.get())), child.get());
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(&owner) + 1), nullptr);
  child.reset();
  EXPECT_EQ(FindChildClass("owner", "child"), &invalid_class);
}

// Objects carry the mark of the innermost scope alive when they were made, and keep it.
TEST(Registry, ObjectsCarryTheMarkOfTheScopeTheyWereMadeIn) {
  const uint32_t outer_mark = NewMakerMark(), inner_mark = NewMakerMark();
  EXPECT_NE(outer_mark, 0u);
  EXPECT_NE(outer_mark, inner_mark);
  auto before = std::make_unique<_class>(CT_NODE, "mark_before");
  std::unique_ptr<_class> outer, inner, after_inner;
  {
    const _maker_scope outer_scope(outer_mark);
    outer = std::make_unique<_class>(CT_NODE, "mark_outer");
    {
      const _maker_scope inner_scope(inner_mark);
      inner = std::make_unique<_class>(CT_NODE, "");
    }
    after_inner = std::make_unique<_class>(CT_NODE, "mark_after_inner");
  }
  auto after = std::make_unique<_class>(CT_NODE, "mark_after");
  EXPECT_EQ(before->maker, 0u);
  EXPECT_EQ(outer->maker, outer_mark);
  EXPECT_EQ(inner->maker, inner_mark);
  EXPECT_EQ(after_inner->maker, outer_mark);
  EXPECT_EQ(after->maker, 0u);
  ASSERT_TRUE(outer->Rename("mark_renamed"));
  EXPECT_EQ(outer->maker, outer_mark);
}

TEST(Registry, DuplicateNameWarnsAndDestroyingOneLeavesTheOtherEntryAlone) {
  LogCapture log;
  auto first = std::make_unique<_class>(CT_NODE, "twin");
  auto second = std::make_unique<_class>(CT_NODE, "twin");
  EXPECT_TRUE(log.Contains("twin"));
  EXPECT_EQ(FindClassByName("twin"), second.get());
  // The older object no longer owns the entry: destroying it must not remove the newer one.
  first.reset();
  EXPECT_EQ(FindClassByName("twin"), second.get());
  second.reset();
  EXPECT_EQ(FindClassByName("twin"), &invalid_class);
}

// Different names of one hash (found by trying "x.obj#N" names): two objects, each found by
// its own name and by its own id; the first keeps the hash as its id, the second the next free.
TEST(Registry, NamesSharingAHashGetIdsOfTheirOwn) {
  struct Case {
    const char* older;
    const char* newer;
    bool older_goes_first;
  } cases[] = {
      {"x.obj#26337", "x.obj#65089", false},
      {"x.obj#38971", "x.obj#112536", true},
      {"#11172", "#63847", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.older);
    ASSERT_EQ(HashId(c.older), HashId(c.newer));
    LogCapture log;
    const size_t objects = class_registry.size();
    auto older = std::make_unique<_class>(CT_MESH_DESCRIPTOR, c.older);
    auto newer = std::make_unique<_class>(CT_MESH_DESCRIPTOR, c.newer);
    EXPECT_FALSE(log.Contains("taken")) << log.All();
    EXPECT_EQ(class_registry.size(), objects + 2);
    EXPECT_EQ(older->id, HashId(c.older));
    EXPECT_NE(newer->id, older->id);
    EXPECT_EQ(FindClass(older->id), older.get());
    EXPECT_EQ(FindClass(newer->id), newer.get());
    EXPECT_EQ(FindClassByName(c.older), older.get());
    EXPECT_EQ(FindClassByString(_string(c.newer)), newer.get());
    const char* hash = std::strrchr(c.older, '#');
    const std::string base(c.older, size_t(hash - c.older));
    EXPECT_EQ(FindIndexedClass(base.c_str(), std::atoi(hash + 1)), older.get());
    EXPECT_EQ(FindChildClass(base.c_str(), hash), older.get());
    std::unique_ptr<_class>& first = c.older_goes_first ? older : newer;
    std::unique_ptr<_class>& second = c.older_goes_first ? newer : older;
    const std::string second_name = second->name.text;
    const uint32_t second_id = second->id;
    first.reset();
    // The one left keeps its id; a third name of the hash takes the free one.
    EXPECT_EQ(FindClassByName(second_name.c_str()), second.get());
    EXPECT_EQ(FindClass(second_id), second.get());
    {
      _class third(CT_NODE, c.older_goes_first ? c.older : c.newer);
      EXPECT_NE(third.id, second_id);
      EXPECT_EQ(FindClass(third.id), &third);
      EXPECT_EQ(FindClass(second_id), second.get());
    }
    second.reset();
    EXPECT_EQ(FindClass(second_id), &invalid_class);
    EXPECT_EQ(class_registry.size(), objects);
  }
}

// Names crafted to share one hash: each is a run of sixteen blocks, each block one of a pair that
// leaves the hash in the same state, so 65,536 names share it. Each registers under an id of its
// own (the next free one after the hash) and is found by its name. A registration walking the
// names of that hash, or the ids they hold, made this 65,536^2/2 steps: minutes, not a moment.
TEST(Registry, NamesCraftedToShareOneHashEachGetAnIdOfTheirOwn) {
  static const char* const kBlocks[][2] = {
      {"\x12\x7a\x07\x7f\x51\x34\x46\x76\x6c\x01", "\x5b\x10\x65\x6e\x4a\x1f\x5b\x43\x32\x02"},
      {"\x49\x4c\x64\x49\x24\x4d\x66\x2f\x23\x02", "\x1e\x5e\x47\x1e\x49\x04\x47\x12\x6f\x02"},
      {"\x04\x36\x0f\x41\x6a\x11\x48\x1c\x5b\x02", "\x65\x07\x28\x2d\x03\x38\x38\x6b\x52\x01"},
      {"\x65\x78\x02\x5e\x45\x06\x0f\x4b\x60\x01", "\x58\x20\x16\x7d\x53\x57\x54\x02\x70\x02"},
      {"\x7c\x6c\x46\x40\x34\x25\x60\x64\x3c\x02", "\x1c\x1f\x09\x32\x44\x77\x25\x67\x42\x01"},
      {"\x04\x31\x6d\x42\x41\x72\x31\x3d\x80\x01", "\x14\x0f\x03\x09\x0c\x18\x61\x72\x62\x01"},
      {"\x13\x09\x6f\x66\x0a\x66\x39\x6d\x15\x01", "\x55\x2d\x04\x0f\x79\x4f\x5e\x05\x24\x02"},
      {"\x57\x34\x11\x7c\x10\x78\x37\x2e\x69\x01", "\x4c\x47\x16\x75\x04\x25\x60\x03\x2b\x02"},
      {"\x20\x38\x66\x80\x60\x77\x60\x41\x35\x01", "\x52\x7f\x19\x55\x75\x21\x78\x2f\x2c\x01"},
      {"\x68\x3b\x38\x08\x5a\x2d\x78\x38\x7d\x02", "\x62\x35\x40\x4c\x0b\x74\x3f\x11\x79\x01"},
      {"\x45\x79\x66\x24\x18\x72\x52\x42\x0e\x02", "\x64\x47\x4d\x7e\x65\x53\x3c\x08\x3c\x01"},
      {"\x7d\x3e\x58\x6c\x1c\x01\x4f\x18\x34\x02", "\x3c\x7e\x23\x4d\x58\x7f\x65\x43\x1a\x02"},
      {"\x4c\x04\x05\x34\x08\x24\x1c\x46\x29\x02", "\x04\x50\x75\x27\x1b\x64\x4e\x1c\x45\x02"},
      {"\x19\x17\x2b\x56\x63\x01\x1e\x3a\x72\x02", "\x77\x04\x6f\x1d\x2e\x51\x21\x74\x7a\x01"},
      {"\x2e\x35\x41\x61\x27\x72\x67\x0e\x08\x01", "\x61\x69\x73\x60\x31\x03\x6b\x7a\x66\x02"},
      {"\x49\x7e\x68\x1b\x6a\x3b\x1e\x63\x6e\x02", "\x05\x49\x3d\x41\x0d\x6c\x80\x3f\x28\x01"},
  };
  constexpr size_t kBlockCount = std::size(kBlocks);
  const size_t count = size_t(1) << kBlockCount;
  std::vector<std::string> names(count);
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < kBlockCount; ++b) names[i] += kBlocks[b][(i >> b) & 1];
  const uint32_t hash = HashId(names[0].c_str());
  for (const std::string& name : names) ASSERT_EQ(HashId(name.c_str()), hash);

  const size_t objects = class_registry.size();
  std::vector<std::unique_ptr<_class>> made;
  made.reserve(count);
  for (const std::string& name : names) made.push_back(std::make_unique<_class>(CT_NODE, name.c_str()));
  EXPECT_EQ(class_registry.size(), objects + count);
  // In order of making, each takes the first id after the hash that nothing held.
  uint32_t previous = hash - 1;
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(FindClassByName(names[i].c_str()), made[i].get()) << i;
    ASSERT_EQ(FindClass(made[i]->id), made[i].get()) << i;
    for (uint32_t id = previous + 1; id != made[i]->id; ++id)
      ASSERT_TRUE(id == 0 || (!IsInvalid(FindClass(id)) && FindClass(id)->name.text != names[i])) << i;
    previous = made[i]->id;
  }
  // An id freed in the middle of the run is the next one given; the others keep theirs.
  const uint32_t middle = made[count / 2]->id;
  made[count / 2].reset();
  const _class again(CT_NODE, names[count / 2].c_str());
  EXPECT_EQ(again.id, middle);
  EXPECT_EQ(FindClass(made[count / 2 + 1]->id), made[count / 2 + 1].get());
}

// A name made again takes the older object's id: what held the id now finds the new object.
TEST(Registry, ANameMadeAgainTakesTheOlderId) {
  _class a(CT_NODE, "x.obj#26337");
  _class b(CT_NODE, "x.obj#65089");
  LogCapture log;
  _class b2(CT_NODE, "x.obj#65089");
  EXPECT_TRUE(log.Contains("taken")) << log.All();
  EXPECT_EQ(b2.id, b.id);
  EXPECT_EQ(FindClass(b.id), &b2);
  EXPECT_EQ(FindClassByName("x.obj#65089"), &b2);
  EXPECT_EQ(FindClass(a.id), &a);
}

TEST(Registry, RenameAndDeletionWithNamesSharingAnId) {
  const size_t objects = class_registry.size();
  _class a(CT_NODE, "x.obj#26337");
  _class b(CT_NODE, "shared_id_b");
  EXPECT_TRUE(b.Rename("x.obj#65089"));
  EXPECT_EQ(FindClassByName("x.obj#26337"), &a);
  EXPECT_EQ(FindClassByName("x.obj#65089"), &b);
  EXPECT_TRUE(a.Rename("shared_id_a"));
  EXPECT_EQ(FindClassByName("x.obj#65089"), &b);
  EXPECT_EQ(FindClassByName("x.obj#26337"), &invalid_class);
  // Code 8 belongs to no class: only these two go.
  new _class(8, "x.obj#38971");
  new _class(8, "x.obj#112536");
  DeleteRegisteredObjectsOfType(8);
  EXPECT_EQ(FindClassByName("x.obj#38971"), &invalid_class);
  EXPECT_EQ(FindClassByName("x.obj#112536"), &invalid_class);
  EXPECT_EQ(class_registry.size(), objects + 2);
}

TEST(Registry, RenameRules) {
  _class a(CT_NODE, "rename_a");
  _class b(CT_NODE, "rename_b");
  EXPECT_FALSE(a.Rename("rename_a"));  // its own name counts as taken
  EXPECT_FALSE(a.Rename("rename_b"));
  EXPECT_TRUE(a.Rename("rename_c"));
  EXPECT_EQ(FindClassByName("rename_c"), &a);
  EXPECT_EQ(FindClassByName("rename_a"), &invalid_class);
  EXPECT_TRUE(a.Rename(""));
  EXPECT_TRUE(std::regex_match(a.name.text, std::regex("node[0-9]{1,10}"))) << a.name.text;
  EXPECT_EQ(FindClass(a.id), &a);
}

TEST(Registry, AutomaticNamesAreUniqueTypeNamePlusDigits) {
  std::vector<std::unique_ptr<_class>> objects;
  for (int i = 0; i < 50; ++i) objects.push_back(std::make_unique<_class>(CT_LIGHTPROBE, ""));
  for (auto& o : objects) {
    EXPECT_TRUE(std::regex_match(o->name.text, std::regex("lightprobe[0-9]{1,10}"))) << o->name.text;
    EXPECT_EQ(FindClass(o->id), o.get());
  }
}

TEST(Registry, FindClassByIndexWalksInIdOrder) {
  _class x(CT_ENVPROBE, "probe_x"), y(CT_ENVPROBE, "probe_y"), z(CT_ENVPROBE, "probe_z");
  std::vector<_class*> by_id = {&x, &y, &z};
  std::sort(by_id.begin(), by_id.end(), [](_class* l, _class* r) { return l->id < r->id; });
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(FindClassByIndex(CT_ENVPROBE, i), by_id[i]);
  EXPECT_EQ(FindClassByIndex(CT_ENVPROBE, 3), &invalid_class);
}

// A walk by index that goes on while objects come and go answers as a walk from the start would.
TEST(Registry, FindClassByIndexFollowsTheRegistryAsItChanges) {
  auto reference = [](int32_t type, uint32_t index) -> _class* {
    for (auto& [id, object] : class_registry)
      if (object->type == type && index-- == 0) return object;
    return &invalid_class;
  };
  std::vector<std::unique_ptr<_class>> probes;
  for (int i = 0; i < 40; ++i) probes.push_back(std::make_unique<_class>(CT_ENVPROBE, ("walk_" + std::to_string(i)).c_str()));
  for (uint32_t i = 0; i < 45; ++i) {
    ASSERT_EQ(FindClassByIndex(CT_ENVPROBE, i), reference(CT_ENVPROBE, i)) << i;
    // Every few steps the registry changes under the walk, or another type or an earlier index is asked.
    if (i % 7 == 3) probes[i].reset();
    if (i % 7 == 5) probes.push_back(std::make_unique<_class>(CT_ENVPROBE, ("walk_new_" + std::to_string(i)).c_str()));
    if (i % 11 == 6) {
      EXPECT_EQ(FindClassByIndex(CT_NODE, 0), reference(CT_NODE, 0));
    }
    if (i % 13 == 8) {
      EXPECT_EQ(FindClassByIndex(CT_ENVPROBE, i / 2), reference(CT_ENVPROBE, i / 2));
    }
  }
}

// Addresses that come back from scripts: only registered objects are found, and an object that
// took over another's name is found in its place.
TEST(Registry, FindClassByAddressKnowsOnlyRegisteredObjects) {
  auto older = std::make_unique<_class>(CT_NODE, "address_name");
  const uintptr_t older_address = reinterpret_cast<uintptr_t>(older.get());
  EXPECT_EQ(FindClassByAddress(older_address), older.get());
  LogCapture log;
  _class newer(CT_NODE, "address_name");
  EXPECT_EQ(FindClassByAddress(older_address), nullptr);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(&newer)), &newer);
  older.reset();
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(&newer)), &newer);
  EXPECT_EQ(FindClassByAddress(0), nullptr);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(&log)), nullptr);
}

TEST(ClassScriptFunctions, Results) {
  _class node(CT_NODE, "script_fn_node");
  struct Case {
    const char* lua;
    std::string result;
  } cases[] = {
      {"return SearchClass('a')", "3392050242 "},
      {"return SearchClass(12) == SearchClass('12') and 1 or 0", "1 "},
      {"return SearchClass('')", "0 "},
      {"return IsClassInvalid(0)", "1 "},
      {"return IsClassInvalid(SearchClass('script_fn_node'))", "0 "},
      {"return SearchClass('m.obj', 2) == SearchClass('m.obj#2') and 1 or 0", "1 "},
      {"return GetClassName(SearchClass('script_fn_node'))", "script_fn_node "},
      {"return GetClassName(12345)", " "},
      {"return GetClassType(12345)", "897 "},
      {"return GetClassType(SearchClass('script_fn_node'))", "0 "},
      {"return GetClassByIndex(897, 0)", "0 "},
      {"return SetClassName(SearchClass('script_fn_node'), 'script_fn_node')", "0 "},
      {"return SetClassName(12345, 'whatever')", "0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Lua(c.lua), c.result) << c.lua;
  EXPECT_EQ(Lua("return SetClassName(SearchClass('script_fn_node'), 'script_fn_renamed')"), "1 ");
  EXPECT_STREQ(node.name.text, "script_fn_renamed");
}

// Two names of one hash: each name's id gives back that name, in either order of making, also
// with an index; an absent third name of that hash gets 0, not an id of another object.
TEST(ClassScriptFunctions, SearchClassGivesTheObjectOfThatName) {
  for (const bool newer_first : {false, true}) {
    SCOPED_TRACE(newer_first);
    auto first = std::make_unique<_class>(CT_NODE, newer_first ? "x.obj#65089" : "x.obj#26337");
    auto second = std::make_unique<_class>(CT_NODE, newer_first ? "x.obj#26337" : "x.obj#65089");
    EXPECT_EQ(Lua("return GetClassName(SearchClass('x.obj#26337'))"), "x.obj#26337 ");
    EXPECT_EQ(Lua("return GetClassName(SearchClass('x.obj#65089'))"), "x.obj#65089 ");
    EXPECT_EQ(Lua("return GetClassName(SearchClass('x.obj', 65089))"), "x.obj#65089 ");
    EXPECT_EQ(Lua("return SearchClass('x.obj#26337') ~= SearchClass('x.obj#65089') and 1 or 0"), "1 ");
    first.reset();
    EXPECT_EQ(Lua(std::string("return GetClassName(SearchClass('") + second->name.text + "'))"),
              std::string(second->name.text) + " ");
  }
  // x.obj#112536 shares the hash of x.obj#38971, which holds that id.
  _class holder(CT_NODE, "x.obj#38971");
  EXPECT_EQ(Lua("return SearchClass('x.obj#112536')"), "0 ");
}

TEST(ClassScriptFunctions, MisuseMessages) {
  struct Case {
    const char* lua;
    const char* line;
  } cases[] = {
      {"SearchClass()", "'SearchClass' : function does not take 0 arguments - 1 required at least.\n"},
      {"SearchClass({})", "'SearchClass' : invalid argument 1.\n"},
      {"SetClassName(1)", "'SetClassName' : function does not take 1 arguments,\n"},
      {"SetClassName(1, {})", "'SetClassName' : invalid argument 2.\n"},
      {"GetClassName(1, 2)", "'GetClassName' : function does not take 2 arguments,\n"},
      {"GetClassType()", "'GetClassType' : function does not take 0 arguments,\n"},
      {"GetClassByIndex(1)", "'GetClassByIndex' : function does not take 1 arguments,\n"},
      {"IsClassInvalid()", "'IsClassInvalid' : function does not take 0 arguments,\n"},
      {"SaveClass()", "'SaveClass' : function does not take 0 arguments - 1 required at least.\n"},
  };
  for (const Case& c : cases) EXPECT_TRUE(tamber_test::RefusedWithLine(Lua, c.lua, c.line));
}

TEST(ClassScriptFunctions, SaveClassOfAnAbsentObjectWritesNothing) {
  tamber_test::Engine();
  LogCapture log;
  Lua("SaveClass(12345)");
  EXPECT_TRUE(log.Contains("'SaveClass' : invalid argument 1."));
  _stream in("data://.lua", IO_READ);
  EXPECT_FALSE(in.is_open);
}

// Numbered names: a run of N names asked one at a time tries about N names, not N squared; the
// first free number is still the answer when a name of the kind goes, and when the registry
// forgot where its answers stood.
TEST(Names, FirstFreeIndexedNameGoesOnWhereItStood) {
  constexpr uint32_t kNames = 300;
  std::vector<std::unique_ptr<_class>> made;
  _string name;
  uint64_t probes = 0;
  for (uint32_t i = 0; i < kNames; ++i) {
    EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0, &probes), i);
    made.push_back(std::make_unique<_class>(CT_NODE, name.text));
  }
  EXPECT_STREQ(made.back()->name.text, "ffi#299_s");
  EXPECT_LE(probes, 2u * kNames);
  // Another suffix, or another first number, is another kind of name.
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "", 0), 0u);
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 1000), 1000u);
  EXPECT_STREQ(name.text, "ffi#1000_s");
  // A name that goes (deleted, or renamed away) is free again, and the first free one.
  made[120].reset();
  ASSERT_TRUE(made[40]->Rename("ffi_elsewhere"));
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), 40u);
  made[40] = std::make_unique<_class>(CT_NODE, name.text);
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), 120u);
  made[120] = std::make_unique<_class>(CT_NODE, name.text);
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), kNames);
  // A name of the kind made by someone else is skipped.
  _class taken(CT_NODE, "ffi#300_s");
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), kNames + 1);
  // Names that only look alike (a leading zero, another suffix) take no number.
  _class lookalike(CT_NODE, "ffi#0301_s"), other(CT_NODE, "ffi#301_t");
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), kNames + 1);
  // Past its bound the registry forgets every kind; answers stay right.
  const uint64_t resets = NameFamilyResets();
  for (int k = 0; k < 4100; ++k) FirstFreeIndexedName(name, ("ffk" + std::to_string(k)).c_str(), "", 0);
  EXPECT_GT(NameFamilyResets(), resets);
  made[7].reset();
  EXPECT_EQ(FirstFreeIndexedName(name, "ffi", "_s", 0), 7u);
}

// Walks over one type visit that type only, and follow an entry that a second object of the
// same name took.
TEST(ClassRegistry, WalksOfOneTypeFollowReplacedEntries) {
  const _class first(CT_LIGHTPROBE, "walk_dup");
  LogCapture log;
  const _class second(CT_ENVPROBE, "walk_dup");
  EXPECT_TRUE(log.Contains("object name walk_dup is taken"));
  bool first_listed = false, second_listed = false;
  for (const auto& [id, object] : RegisteredOfType(CT_LIGHTPROBE)) first_listed |= object == &first;
  for (const auto& [id, object] : RegisteredOfType(CT_ENVPROBE)) second_listed |= object == &second;
  EXPECT_FALSE(first_listed);
  EXPECT_TRUE(second_listed);
  for (const auto& [id, object] : RegisteredOfType(CT_NODE)) EXPECT_EQ(object->type, CT_NODE);
}

}  // namespace
