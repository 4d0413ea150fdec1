/*
 * Tests light nodes: the defaults given by AddLightNode, the Lua setters and getters over a
 * light's float and uint blocks, the refusal of bad script calls, AddLight from script, and Clone.
 * Before each test the fixture builds a box room holding one lamp. Run swaps {L} and {R} for the
 * ids of the lamp and the room before running the Lua. Getters answer with the address of
 * scratch_buffer as text, and Floats reads the values back from that address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/class_registry.h"
#include "core/script_api.h"
#include "scene/light.h"
#include "support/engine.h"
#include "support/script_calls.h"
#include "world/room_test_support.h"

namespace {

using room_test::RoomFixture;
using tamber_test::Lua;
using tamber_test::RefusedWithLine;
using tamber_test::WithIds;

class Lights : public RoomFixture {
protected:
  void SetUp() override {
    // The base fixture is set up before the room is built. A failed ASSERT here stops the test
    // body from running.
    RoomFixture::SetUp();
    room = room_test::BoxRoom("lt_room", {0, 0, 0}, {2, 2, 2});
    lamp = AddLightNode(room, "lamp");
    ASSERT_NE(lamp, nullptr);
  }
  // {L} is the lamp, {R} the room.
  std::string Run(const std::string& lua) {
    return Lua(WithIds(lua, {{"L", lamp}, {"R", room}}));
  }
  // std::stoull stops at the trailing space of the getter's answer. The floats are read from
  // scratch_buffer, so they belong to the most recent getter call.
  std::vector<float> Floats(const std::string& address_text, int count) {
    const auto* p = reinterpret_cast<const float*>(static_cast<uintptr_t>(std::stoull(address_text)));
    return std::vector<float>(p, p + count);
  }
  _room_graph_node* room = nullptr;
  _light2* lamp = nullptr;
};

TEST_F(Lights, DefaultsAndTheirPlaceInTheRoom) {
  EXPECT_EQ(lamp->type, CT_LIGHT_NODE);
  EXPECT_STREQ(lamp->name.text, "lt_room#lamp");
  const float expected_floats[11] = {1, 1, 1, 0, 1, 1, 1, 0, 90, 0, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(lamp->floats[i], expected_floats[i]) << i;
  // Every float past the first 11 and every uint past the first 2 starts at zero.
  for (uint32_t i = 11; i < kLightFloatCount; ++i) EXPECT_EQ(lamp->floats[i], 0.0f) << i;
  EXPECT_EQ(lamp->uints[0], 1u);
  EXPECT_EQ(lamp->uints[1], 1u);
  for (uint32_t i = 2; i < kLightUintCount; ++i) EXPECT_EQ(lamp->uints[i], 0u) << i;
  // A room's light has no influence and is listed by the room.
  EXPECT_EQ(lamp->influence, nullptr);
  EXPECT_EQ(room->light_list.First(), lamp);
  // A second light of the same name in the same room is refused with nullptr.
  EXPECT_EQ(AddLightNode(room, "lamp"), nullptr);  // taken

  // A light under an actor gets an influence of kind INFLUENCE_LIGHT, unlike the room's lamp.
  _root_node2 walker(CT_ACTOR, "lt_walker");
  _light2* torch = AddLightNode(&walker, "torch");
  ASSERT_NE(torch, nullptr);
  ASSERT_NE(torch->influence, nullptr);
  EXPECT_EQ(torch->influence->kind, INFLUENCE_LIGHT);

  delete lamp;
  // Deleting the lamp unlinks it from the room's light list.
  EXPECT_EQ(room->light_list.First(), nullptr);
}

TEST_F(Lights, SettersAndGettersCoverTheWholeBlock) {
  // SetLightf writes its values to consecutive indices from the start index. The refusals below
  // show that 127 is the last float index and 31 the last uint index.
  EXPECT_EQ(Run("SetLightf({L}, 126, 1.5, 2.5)"), "");
  EXPECT_EQ(lamp->floats[126], 1.5f);
  EXPECT_EQ(lamp->floats[127], 2.5f);
  EXPECT_EQ(Run("SetLightf({L}, 0, 0.25)"), "");
  EXPECT_EQ(lamp->floats[0], 0.25f);
  EXPECT_EQ(lamp->floats[1], 1.0f);
  // SetLightui stores only the first value, so uints[30] stays 0.
  EXPECT_EQ(Run("SetLightui({L}, 31, 5, 99)"), "");  // further arguments are ignored
  EXPECT_EQ(lamp->uints[31], 5u);
  EXPECT_EQ(lamp->uints[30], 0u);

  // Every getter answers with the same scratch_buffer address plus a space, so each call
  // overwrites the values of the last one.
  const std::string scratch = std::to_string(reinterpret_cast<uintptr_t>(scratch_buffer)) + " ";
  EXPECT_EQ(Run("return GetLightf({L}, 126, 2)"), scratch);
  EXPECT_EQ(Floats(Run("return GetLightf({L}, 126, 2)"), 2), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(Floats(Run("return GetLightf({L}, 0, 3)"), 3), (std::vector<float>{0.25f, 1.0f, 1.0f}));
  // A start of 128 with a count of 0 is accepted: start plus count may reach the end of the block
  // but not pass it, so 120 + 9 is refused.
  EXPECT_EQ(Run("return GetLightf({L}, 128, 0)"), scratch);  // an empty run at the end
  const std::string ui = Run("return GetLightui({L}, 30, 2)");
  EXPECT_EQ(ui, scratch);
  // Read straight after GetLightui({L}, 30, 2): u[0] is uints[30] and u[1] is uints[31].
  const auto* u = reinterpret_cast<const uint32_t*>(scratch_buffer);
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 5u);
}

TEST_F(Lights, MisuseLogsOneLineReturnsNothingAndChangesNothing) {
  const std::string C = "class conflicts with CT_LIGHT_NODE.\n";
  struct Case {
    const char* lua;
    std::string line;
  } cases[] = {
      {"AddLight('x')", "'AddLight' : function does not take 1 arguments,\n"},
      {"AddLight(nil, {R})", "'AddLight' : invalid argument 1.\n"},
      {"AddLight('x', 0)", "'AddLight' : 2 parameter, node class expected instead of 897.\n"},
      {"SetLightf({L}, 0)", "'SetLightf' : function does not take 2 arguments - 3 required at least.\n"},
      {"SetLightf({R}, 0, 1)", "'SetLightf' : 1 parameter, " + C},
      {"SetLightf({L}, 127, 1, 2)", "'SetLightf' : invalid argument 2.\n"},
      {"SetLightf({L}, -1, 1)", "'SetLightf' : invalid argument 2.\n"},
      {"SetLightf({L}, 'x', 1)", "'SetLightf' : invalid argument 2.\n"},
      {"SetLightf({L}, 0, 1, 'x')", "'SetLightf' : invalid argument 4.\n"},
      {"SetLightui({L}, 0)", "'SetLightui' : function does not take 2 arguments - 3 required at least.\n"},
      {"SetLightui({R}, 0, 1)", "'SetLightui' : 1 parameter, " + C},
      {"SetLightui({L}, 32, 5)", "'SetLightui' : invalid argument 2.\n"},
      {"SetLightui({L}, -1, 5)", "'SetLightui' : invalid argument 2.\n"},
      {"SetLightui({L}, 0, 'x')", "'SetLightui' : invalid argument 3.\n"},
      {"GetLightf({L}, 0)", "'GetLightf' : function does not take 2 arguments,\n"},
      {"GetLightf({R}, 0, 1)", "'GetLightf' : 1 parameter, " + C},
      {"GetLightf({L}, 120, 9)", "'GetLightf' : invalid argument 2.\n"},
      {"GetLightf({L}, 0, -1)", "'GetLightf' : invalid argument 2.\n"},
      {"GetLightf({L}, -1, 1)", "'GetLightf' : invalid argument 2.\n"},
      {"GetLightf({L}, 0, 'x')", "'GetLightf' : invalid argument 3.\n"},
      {"GetLightui({L}, 0, 33)", "'GetLightui' : invalid argument 2.\n"},
      {"GetLightui({L}, 0, 1, 2)", "'GetLightui' : function does not take 4 arguments,\n"},
      {"GetLightui(0, 0, 1)", "'GetLightui' : 1 parameter, " + C},
  };
  // Snapshots taken so that no refused call, not even a partly valid one such as index 127 with
  // two values, may leave a write behind.
  float floats[kLightFloatCount];
  uint32_t uints[kLightUintCount];
  std::memcpy(floats, lamp->floats, sizeof floats);
  std::memcpy(uints, lamp->uints, sizeof uints);
  // Refused AddLight calls must add no child to the room.
  const uint32_t children = room->children.Count();
  for (const Case& c : cases)
    EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); }, c.lua, c.line));
  EXPECT_EQ(std::memcmp(floats, lamp->floats, sizeof floats), 0);
  EXPECT_EQ(std::memcmp(uints, lamp->uints, sizeof uints), 0);
  EXPECT_EQ(room->children.Count(), children);
}

TEST_F(Lights, AddLightCreatesUnderAnyNodeAndRefreshesTheRoom) {
  _node2* corner = AsNode(FindClassByName("lt_room#corner_0"));
  ASSERT_NE(corner, nullptr);
  // The new light's name takes the room's prefix and its root is the room, although its parent is
  // the corner. The answer is the id followed by a space.
  const std::string id = Run("return AddLight('spot', " + std::to_string(corner->id) + ")");
  _light2* spot = AsLight(FindClassByName("lt_room#spot"));
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(id, std::to_string(spot->id) + " ");
  EXPECT_EQ(spot->parent, corner);
  EXPECT_EQ(spot->root, room);
  // A name already taken in the room makes AddLight answer 0.
  EXPECT_EQ(Run("return AddLight('spot', {R})"), "0 ");
  // Lights are no hull points: the room's bounds stay the box of its corners.
  EXPECT_NEAR(room->bounds.max_x, 2.0f, 1e-4f);
}

TEST_F(Lights, ACloneKeepsTheParametersAndThePlacement) {
  _root_node2 a(CT_ACTOR, "lt_a"), b(CT_ACTOR, "lt_b");
  _light2* source = AddLightNode(&a, "lamp");
  _node2* hand = b.AddNode("hand");
  source->floats[0] = 0.5f;
  source->floats[4] = 7.0f;
  source->floats[127] = 3.0f;
  source->uints[2] = 1;
  const _vec3 at = {1, 2, 3}, angles = {0, 0, 45};
  source->SetLocalTransform(&at, &angles);

  // The clone copies the float and uint blocks and the local matrix. It gets a new influence owned
  // by itself and joins b's light list, while the source keeps its name under a.
  _light2* copy = AsLight(source->Clone(&b, hand));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name.text, "lt_b#lamp");
  EXPECT_EQ(copy->parent, hand);
  EXPECT_EQ(std::memcmp(copy->floats, source->floats, sizeof copy->floats), 0);
  EXPECT_EQ(std::memcmp(copy->uints, source->uints, sizeof copy->uints), 0);
  EXPECT_EQ(std::memcmp(copy->local.m, source->local.m, sizeof copy->local.m), 0);
  ASSERT_NE(copy->influence, nullptr);  // b is an actor
  EXPECT_NE(copy->influence, source->influence);
  EXPECT_EQ(copy->influence->owner, copy);
  EXPECT_EQ(b.light_list.First(), copy);
  EXPECT_EQ(AsLight(FindClassByName("lt_a#lamp")), source);
  // A second copy under the same name is refused.
  EXPECT_EQ(source->Clone(&b, &b), nullptr);
}

}  // namespace
