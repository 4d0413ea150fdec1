// The key map steers the user-controlled actor (a process of its own: the engine it starts
// would hold the audio context the device tests expect free): held keys reach the actor
// through the facade's input members and move it in the next Simulate steps.
#include <cstring>
#include <initializer_list>

#include "gameplay/actor_test_support.h"
#include "host/dik_codes.h"
#include "host/key_map.h"

namespace {

using actor_test::ActorWorld;

class ActorKeys : public ActorWorld {
protected:
  void SetUp() override {
    ActorWorld::SetUp();
    std::memset(&input_, 0, sizeof input_);
  }
  // Frames with the keys held, each applied through the key map, then one world step.
  void Hold(std::initializer_list<uint8_t> keys, int frames) {
    for (int i = 0; i < frames; ++i) {
      std::memcpy(input_.previous_keys, input_.current_keys, sizeof input_.current_keys);
      std::memset(input_.current_keys, 0, sizeof input_.current_keys);
      for (uint8_t key : keys) input_.current_keys[key] = 0x80;
      ApplyKeyMap(*engine_, state_, input_, 0);
      engine_->Simulate(1.0f / 60.0f);
    }
  }
  _host_state state_;
  _input_state input_;
};

TEST_F(ActorKeys, HeldKeysDriveTheControlledActor) {
  _actor3* a = Humanoid("ak_player", {0, 0, 5});
  SetUserControlledActorObject(a);
  Hold({}, 90);
  EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  struct Case {
    std::initializer_list<uint8_t> keys;
    _vec3 direction;
    float distance, tolerance;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {{DIK_W}, {1, 0, 0}, 0.75f, 0.05f},
      {{DIK_W, DIK_LSHIFT}, {1, 0, 0}, 4.875f, 0.1f},
      {{DIK_W, DIK_A}, {h, h, 0}, 0.75f, 0.05f},
  };
  for (const Case& c : cases) {
    const _vec3 start = a->Position();
    Hold(c.keys, 60);
    Hold({}, 1);
    _vec3 moved;
    SubVec3(moved, a->Position(), start);
    EXPECT_NEAR(Dot(moved, c.direction), c.distance, c.tolerance);
    EXPECT_NEAR(moved.x * c.direction.y - moved.y * c.direction.x, 0.0f, 0.05f);
  }
  // Space held jumps once; let go and pressed again, it jumps again.
  int jumps = 0;
  bool was_jumping = false;
  for (int i = 0; i < 120; ++i) {
    Hold({DIK_SPACE}, 1);
    jumps += a->jumped && !was_jumping;
    was_jumping = a->jumped;
  }
  EXPECT_EQ(jumps, 1);
  Hold({}, 1);
  Hold({DIK_SPACE}, 1);
  EXPECT_TRUE(a->jumped);
}

}  // namespace
