// Actors take their ambient cube from the light probes around them and their environment probe
// from the room they stand in; the mesh pass reads both through the renderer's hook.
#include <gtest/gtest.h>

#include "engine/render.h"
#include "gameplay/actor_test_support.h"

namespace {

class ActorProbes : public actor_test::ActorWorld {
protected:
  void TearDown() override {
    room_graph.DeleteLightprobes();
    room_graph.DeleteEnvprobes();
    ActorWorld::TearDown();
  }
};

TEST_F(ActorProbes, AmbientCubeAndEnvprobeFollowTheActor) {
  const _vec3 places[5] = {{-5, -5, -5}, {10, -5, -5}, {-5, 10, -5}, {-5, -5, 10}, {10, 10, 10}};
  for (int i = 0; i < 5; ++i) {
    _lightprobe* p = room_graph.CreateLightprobe();
    room_graph.SetLightprobePosition(p, places[i].x, places[i].y, places[i].z);
    for (int face = 0; face < 6; ++face) room_graph.SetLightprobeColor(p, face, 0.25f * face, 2.0f, 3.0f);
  }
  _envprobe* env = room_graph.CreateEnvprobe("actor_probes_env");
  room_graph.SetEnvprobePosition(env, 0, 0, 5);
  room_graph.SetEnvprobeSpecular(env, {7, 8, 9}, {1, 0, 0});
  room_graph.UpdateLightprobes();
  room_graph.UpdateEnvprobes();
  ASSERT_GT(room_graph.tetrahedra.count, 0u);

  _actor3* actor = Humanoid("probe_walker", {0, 0, 0});
  EXPECT_NE(actor->probe_tetrahedron, nullptr);
  // Every probe has the same colours: any weights give them back.
  EXPECT_NEAR(actor->ambient_cube[4].x, 1.0f, 1e-4f);
  EXPECT_NEAR(actor->ambient_cube[4].y, 2.0f, 1e-4f);

  _root_lighting lighting;
  render_hooks.root_lighting(actor, lighting);
  EXPECT_NEAR(lighting.ambient_cube[2].x, 0.5f, 1e-4f);
  EXPECT_EQ(lighting.specular_color.y, 8.0f);
  EXPECT_EQ(lighting.specular_dir.x, 1.0f);

  // Outside the probes: the default cube; a deleted env probe is no longer bound.
  actor->global = actor_test::Placement({40, 40, 0});
  actor->UpdateInfluence();
  EXPECT_EQ(actor->probe_tetrahedron, nullptr);
  EXPECT_EQ(actor->ambient_cube[0].x, kDefaultAmbientCube[0].x);
  room_graph.DeleteEnvprobe(env);
  render_hooks.root_lighting(actor, lighting);
  EXPECT_EQ(lighting.specular_color.x, 20.0f);
}

}  // namespace
