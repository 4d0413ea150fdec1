// Names made and looked up by scripts: N objects named alike, N spells of one kind, N addresses
// handed back and a save of N actors cost work in proportion to N (counted, not timed), and give
// the names they always gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/script.h"
#include "core/stream.h"
#include "gameplay/actor.h"
#include "scene/mesh_script_functions.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/imported_models.h"

namespace {

using tamber_test::Engine;
using tamber_test::Lua;

void DeleteActors(const std::vector<_actor3*>& actors) {
  for (_actor3* a : actors) a->QueueDelete();
  FlushDeletedActors();
}

std::vector<_actor3*> ActorsOfClass(const char* class_name) {
  std::vector<_actor3*> found;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->class_name.Equals(class_name) && !a->name.Equals(class_name)) found.push_back(a);
  return found;
}

TEST(RegistryNames, NodeNamesAskedOneAtATime) {
  Engine();
  Lua("DisableAutoRoomUpdate() rn = CreateRoom('rn_room')");
  const uint64_t probes = node_name_probes;
  Lua("for i = 1, 300 do AddNode(GenerateValidNodeName(rn, ''), rn) end");
  EXPECT_LE(node_name_probes - probes, 2u * 300);
  EXPECT_FALSE(IsInvalid(FindClassByName("rn_room#299")));
  // The first free number is still the answer.
  Lua("DeleteNode(SearchClass('rn_room#17'))");
  EXPECT_EQ(Lua("return GenerateValidNodeName(rn, '')"), "rn_room#17 ");
  EXPECT_EQ(Lua("return GenerateValidNodeName(rn, '_x')"), "rn_room#0_x ");
  Lua("DeleteRoom(rn) EnableAutoRoomUpdate()");
}

TEST(RegistryNames, SpellsOfOneKindTakeTheNextNumber) {
  Engine();
  ASSERT_TRUE(IsInvalid(FindClassByName("fireball_spell")));
  Lua("sw = CreateActor('humanoid', 'spell_owner')");
  const uint64_t lookups = class_name_lookups;
  Lua("for i = 1, 200 do AddSpellToActor(sw, 'fireball') end");
  EXPECT_LE(class_name_lookups - lookups, 20u * 200);
  EXPECT_FALSE(IsInvalid(FindClassByName("fireball_spell")));
  EXPECT_FALSE(IsInvalid(FindClassByName("fireball_spell#1")));
  EXPECT_FALSE(IsInvalid(FindClassByName("fireball_spell#199")));
  EXPECT_TRUE(IsInvalid(FindClassByName("fireball_spell#200")));
  DeleteActors({AsActor(FindClassByName("spell_owner"))});
  EXPECT_TRUE(IsInvalid(FindClassByName("fireball_spell#1")));
}

TEST(RegistryNames, AddressesHandedOutAreCheckedWithoutAWalk) {
  Engine();
  Lua("s = GetLastSavedScriptName() for i = 1, 300 do ImportRawMesh('rm_' .. i, 0, 3, s, 0, s) end");
  const uint64_t probes = script_memory_probes;
  EXPECT_EQ(Lua("v = GetMeshDescriptorVertex(SearchClass('rm_1'), 1) "
                "for i = 1, 300 do ImportRawMesh('rm_copy' .. i, 0, 2, v, 0, v) end "
                "return GetClassType(SearchClass('rm_copy300'))"),
            "257 ");
  EXPECT_LE(script_memory_probes - probes, 16u * 300);
  // An address past the descriptor's vertices is refused.
  tamber_test::LogCapture log;
  Lua("ImportRawMesh('rm_past', 0, 3, v, 0, v)");
  EXPECT_TRUE(log.Contains("'ImportRawMesh' : invalid argument 4.")) << log.All();
  tamber_test::ForgetObjectsUnder("rm_");
}

// A save of many actors with scripts, some named by the engine (the load names them afresh) and
// some by their own names: every one comes back, and the load looks up as many names as it
// makes actors, not that many for each.
TEST(RegistryNames, ASaveOfManyActorsLoadsBackWithBoundedLookups) {
  Engine();
  constexpr uint32_t kActors = 200;
  Lua("ImportMesh('data://objs/gomba1/gomba1.obj', '')");
  Lua("src = CreateActor('object', 'sl_src') SetActorScriptName(src, 'sl_script') AddNode('hand', src) "
      "AddMesh('body', src, SearchClass('data://objs/gomba1/gomba1.obj#0')) "
      "for i = 1, " + std::to_string(kActors) +
      " do CloneActor(src, (i % 2 == 0) and ('sl_actor' .. i) or ('sl_k' .. i), i, 0, 0) end");
  ASSERT_EQ(ActorsOfClass("sl_src").size(), kActors);
  const std::string path = "data://registry_names_save.lua";
  {
    _stream out(path.c_str(), IO_WRITE);
    ASSERT_TRUE(out.is_open);
    WriteAllActorsScript(&out);
    SaveAllScripts(&out);
  }
  DeleteActors(ActorsOfClass("sl_src"));
  ASSERT_TRUE(ActorsOfClass("sl_src").empty());

  const uint64_t lookups = class_name_lookups, probes = script_name_probes;
  Lua("RunScriptFromFile('" + path + "')");
  const std::vector<_actor3*> loaded = ActorsOfClass("sl_src");
  EXPECT_EQ(loaded.size(), kActors);
  EXPECT_FALSE(IsInvalid(FindClassByName("sl_k1")));
  // Each comes back whole: its node, its mesh and its script.
  for (const _actor3* a : loaded) {
    EXPECT_FALSE(IsInvalid(FindChildClass(a->name.text, "hand"))) << a->name.text;
    EXPECT_FALSE(IsInvalid(FindChildClass(a->name.text, "body"))) << a->name.text;
    EXPECT_NE(a->script, nullptr) << a->name.text;
  }
  EXPECT_LE(class_name_lookups - lookups, 40u * kActors);
  EXPECT_LE(script_name_probes - probes, 2u * kActors);
  DeleteActors(ActorsOfClass("sl_src"));
  DeleteActors({AsActor(FindClassByName("sl_src"))});
}

}  // namespace
