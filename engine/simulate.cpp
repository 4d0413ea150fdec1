// tamberSDK::Simulate: one world step in a fixed order.
#include <AL/al.h>

#include <algorithm>
#include <cmath>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/waves.h"
#include "engine/simulate.h"
#include "engine/tamber_sdk.h"
#include "engine/user_input.h"
#include "gameplay/actor.h"
#include "gameplay/projectile.h"
#include "gameplay/sound.h"
#include "scene/ambient_particles.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/trail_renderer.h"
#include "world/physics.h"
#include "world/room_graph.h"
#include "world/room_graph2.h"

// Starts as the identity with zero pitch. SetSpectatorPlacement and GetSpectatorPlacement read and
// write it whole. UpdateSpectatorControl moves and turns it, and UpdateSpectatorCamera derives the
// camera from it. The translation lives in m[12..14].
_spectator_placement spectator_placement = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0.0f};

namespace {

// Actors and solid shapes gathered around the active actors in this step; the capacity is kept.
_array<_class*> nearby_actors;
_array<_node2*> nearby_shapes;
// The active actors as the step found them: updates may take actors off the list or add some.
_array<_actor3*> actor_pass;

// Matrix stack used by both spectator functions for their rotations; each loads it first, so
// whatever it held before is overwritten.
constexpr int kScratchStack = 6;

// Column axis of the matrix: axis 0 reads m[0..2], axis 1 m[4..6], axis 2 m[8..10].
_vec3 Axis(const _mat4& m, int axis) { return {m.m[axis * 4], m.m[axis * 4 + 1], m.m[axis * 4 + 2]}; }

void SetAxis(_mat4& m, int axis, const _vec3& v) {
  m.m[axis * 4] = v.x;
  m.m[axis * 4 + 1] = v.y;
  m.m[axis * 4 + 2] = v.z;
}

_vec3 Translation(const _mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// Drops the height so walking along a tilted axis stays level; the sum is normalised later in
// UpdateSpectatorControl.
_vec3 Flat(_vec3 v) { return {v.x, v.y, 0.0f}; }

}  // namespace

void SetSpectatorPlacement(const _mat4& matrix, float angle) {
  spectator_placement.matrix = matrix;
  spectator_placement.angle = angle;
}

void GetSpectatorPlacement(_mat4& matrix, float& angle) {
  matrix = spectator_placement.matrix;
  angle = spectator_placement.angle;
}

void UpdateSpectatorControl() {
  _mat4& s = spectator_placement.matrix;
  const bool top_view = global_parameters.u[17] != 0;
  // Pitch accumulates here even in top view; that case resets it to 0 below.
  spectator_placement.angle += pending_pitch;
  const uint32_t flags = user_input.flags;
  if (user_input.leg == ACTOR_ACTION_MOVE) {
    // f[512] is the distance per step; running multiplies it by 4.
    float speed = global_parameters.f[512];
    if (flags & ACTOR_FLAG_RUN) speed *= 4.0f;
    _vec3 v = {0, 0, 0};
    const _vec3 forward = top_view ? _vec3{0, 1, 0} : Flat(Axis(s, 0));
    const _vec3 left = top_view ? _vec3{-1, 0, 0} : Flat(Axis(s, 1));
    if (flags & ACTOR_FLAG_FORWARD) AddVec3(v, v, forward);
    if (flags & ACTOR_FLAG_BACKWARD) SubVec3(v, v, forward);
    if (flags & ACTOR_FLAG_LEFT) AddVec3(v, v, left);
    if (flags & ACTOR_FLAG_RIGHT) SubVec3(v, v, left);
    // Up sets z to 1 and down then subtracts 1, so holding both gives z = 0.
    if (flags & ACTOR_FLAG_UP) v.z = 1.0f;
    if (flags & ACTOR_FLAG_DOWN) v.z -= 1.0f;
    // Normalising makes the step length independent of the key mix: forward plus left gives
    // (1,1,0), which becomes about (0.707,0.707,0) times speed, not 1.414 times speed.
    NormalizeVec3(v);
    s.m[12] += v.x * speed;
    s.m[13] += v.y * speed;
    s.m[14] += v.z * speed;
  }
  if (top_view) {
    spectator_placement.angle = 0.0f;
  } else {
    // Outside top view the placement turns by pending_turn about z through the scratch stack; top
    // view takes no turn.
    LoadMatrix(kScratchStack, s);
    Rotate(kScratchStack, pending_turn, 0, 0, 1);
    GetMatrix(kScratchStack, s);
  }
}

// The orientation is the placement pitched by angle about y. The head is raised f[22] along the
// placement's axis 2. The eye then moves back f[20] along the view axis and f[21] along axis 1.
// The target lies 100 units ahead of the eye. With f[20] = 3 and f[21] = 0, the eye sits 3 units
// behind the head.
void UpdateSpectatorCamera(_mat4& orientation, _vec3& target, _vec3& eye) {
  const _mat4& s = spectator_placement.matrix;
  LoadMatrix(kScratchStack, s);
  Rotate(kScratchStack, spectator_placement.angle, 0, 1, 0);
  GetMatrix(kScratchStack, orientation);
  const float* f = global_parameters.f;
  _vec3 head;
  MulAddVec3(head, Translation(s), Axis(s, 2), f[22]);
  MulAddVec3(eye, head, Axis(orientation, 0), -f[20]);
  MulAddVec3(eye, eye, Axis(orientation, 1), -f[21]);
  MulAddVec3(target, eye, Axis(orientation, 0), 100.0f);
}

// Only the entries AsActor accepts are activated; the shapes go on unchanged.
void ApplyNearbyObjects(const _array<_class*>& actors, const _array<_node2*>& shapes) {
  for (_class* object : actors)
    if (_actor3* actor = AsActor(object)) actor->Activate();
  ApplyNearbyShapes(shapes);
}

void UpdateActors() {
  // Snapshot of the active list, so updates that add actors don't get them updated in the same
  // step.
  actor_pass.Clear();
  for (_actor3* a = active_actor_list.First(); a; a = active_actor_list.Next(a)) actor_pass.Append(a);
  for (_actor3* actor : actor_pass) {
    // An earlier update may have taken it off the list.
    if (!active_actor_list.Contains(actor)) continue;
    // When Update returns true, the objects linked to the actor's influence are added to
    // nearby_actors and nearby_shapes. Simulate applies them after the camera is set.
    if (actor->Update()) room_graph.CollectLinkedObjects(nearby_actors, nearby_shapes, actor->influence);
    // A dead actor leaves the active list here; its deletion is only queued and happens in
    // FlushDeletedActors later in the step.
    if (actor->spawn_state == SPAWN_DEAD) {
      active_actor_list.Remove(actor);
      actor->QueueDelete();
      actor->QueueSlot(2);
    }
  }
}

void StepVisibleActors() {
  const float* f = global_parameters.f;
  // frustum[5] is taken as the near plane; d below is the eye-to-actor offset projected on its
  // normal.
  const _plane& near_plane = main_camera.frustum[5];
  const _vec3 normal = {near_plane.a, near_plane.b, near_plane.c};
  const _mat4& camera = main_camera.placement;
  const _vec3 eye = {camera.m[12], camera.m[13], camera.m[14]};
  const _array<_actor3*>& actors = main_render_list.actors;
  for (uint32_t i = 0; i < actors.count; ++i) {
    _actor3* actor = actors[i];
    actor->QueueSlot(0);
    _vec3 offset;
    SubVec3(offset, actor->Position(), eye);
    const float d = Dot(normal, offset);
    // An actor goes on only when floats[28]/d is below -0.08. With floats[28] = 1, d = -10 gives
    // -0.1 and passes, and d = -20 gives -0.05 and is skipped. The negated test also skips a NaN
    // ratio.
    if (!(actor->floats[28] / d < -0.08f)) continue;
    if (actor->kind != ACTOR_OBJECT) actor->Activate();
    _node_list& soft = actor->mesh_lists[MESH_LIST_SOFT_BODY];
    if (!soft.First()) continue;
    actor->Activate();
    const double total = frame_clock.seconds;
    // The fifth argument differs per actor by its render-list index. f[36..39] were set by
    // Simulate just before this call, so the force comes out as w times (1,-1,0), and w is scaled
    // by 2.
    const float w = WaveValue(8, total * 0.004, -1.0f, 2.0f, i * 0.001, 1.0) * f[39];
    for (_node2* n = soft.First(); n; n = soft.Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (!mesh) continue;
      if (mesh->physics_body) {
        mesh->physics_body->wind_force[0] = w * f[36];
        mesh->physics_body->wind_force[1] = w * f[37];
        mesh->physics_body->wind_force[2] = w * f[38];
      }
      mesh->SyncSoftBody();
    }
  }
}

void tamberSDK::Simulate(float dt) {
  // A NaN, infinite or negative step counts as 0, so the clock never goes bad.
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  // A long hitch advances at most 0.1: a 0.5 second frame steps the world by 0.1.
  dt = std::min(dt, 0.1f);
  frame_clock.frame += 1;
  frame_clock.step = dt;
  frame_clock.seconds += dt;
  trail_renderer.Clear();
  const float* f = global_parameters.f;
  const uint32_t* u = global_parameters.u;

  if (_actor3* steered = user_controlled_actor) {
    // The steered actor gets this step's raw input. Pitch is clamped, for example 75 + 10 gives
    // 80. The spectator moves only when no actor is steered and u[6] is set.
    steered->pending_actions = {user_input.flags, static_cast<uint32_t>(user_input.leg),
                                static_cast<uint32_t>(user_input.torso), user_input.reserved};
    steered->floats[2] = pending_turn;
    steered->floats[1] = Clamp(steered->floats[1] + pending_pitch, -60.0f, 80.0f);
  } else if (u[6] != 0) {
    UpdateSpectatorControl();
  }

  // Actors and projectiles move before the camera is computed, so the view uses this step's
  // positions.
  UpdateActors();
  SimulateProjectiles();

  _mat4 orientation;
  _vec3 target, eye;
  if (actor_in_focus)
    actor_in_focus->ComputeCameraView(orientation, target, eye);
  else
    UpdateSpectatorCamera(orientation, target, eye);

  // A zero height would divide by zero; 1 is used instead.
  const float aspect = screen_size.height > 0 ? static_cast<float>(screen_size.width) / screen_size.height : 1.0f;
  // Top view sets an orthographic camera. It then overwrites the first three axes with fixed
  // vectors, keeping only the orientation's translation.
  if (u[17] != 0) {
    main_camera.SetOrthographic(orientation.m[14], aspect, 0.0f, f[26]);
    SetAxis(orientation, 0, {0, 0, -1});
    SetAxis(orientation, 1, {-1, 0, 0});
    SetAxis(orientation, 2, {0, 1, 0});
  } else {
    main_camera.SetPerspective(f[24], aspect, f[25], f[26], -1);
  }

  // f[23] above 0 shakes the eye along orientation axes 1 and 2. The two waves differ only in
  // their fifth argument (0 and 0.5).
  if (f[23] > 0.0f) {
    const double t = static_cast<float>(frame_clock.seconds);
    const float s1 = WaveValue(5, t, 0.0f, f[23], 0.0, 1.0);
    const float s2 = WaveValue(5, t, 0.0f, f[23], 0.5, 1.0);
    MulAddVec3(eye, eye, Axis(orientation, 1), s1);
    MulAddVec3(eye, eye, Axis(orientation, 2), s2);
  }
  main_camera.SetOrientationPosition(orientation, eye.x, eye.y, eye.z);

  // Objects gathered by UpdateActors are applied once, then cleared so the next step starts empty;
  // the arrays keep their capacity.
  ApplyNearbyObjects(nearby_actors, nearby_shapes);
  nearby_actors.Clear();
  nearby_shapes.Clear();
  StepPhysics();

  // Scripts run after physics, and queued actor deletions are flushed after the scripts, so both
  // see this step's state.
  UpdateScripts();
  FlushDeletedActors();
  room_graph.UpdateLightprobes();
  room_graph.UpdateEnvprobes();

  // Matrices and frustum must be current before the visibility passes, which read the frustum.
  main_camera.LoadMatrices();
  main_camera.UpdateFrustum();

  ComputeMainVisibility(main_render_list, main_camera);
  if (room_graph2) {
    const _vec3 eye = {main_camera.placement.m[12], main_camera.placement.m[13], main_camera.placement.m[14]};
    room_graph2->ComputeVisibility(main_render_list, main_camera.frustum, 6, eye);
  }
  ComputeMirrorVisibility(main_render_list, main_camera);

  // Shadow casters: nothing refills a light's list, so switched-on lights just drop theirs.
  for (uint32_t i = 1; i < main_render_list.lights.count; ++i) {
    _light2* light = main_render_list.lights[i];
    if (light->uints[1] != 0) light->shadow_casters.Clear();
  }

  // These overwrite whatever scripts set during UpdateScripts above, so StepVisibleActors always
  // sees these four values.
  global_parameters.f[36] = 1.0f;
  global_parameters.f[37] = -1.0f;
  global_parameters.f[38] = 0.0f;
  global_parameters.f[39] = 2.0f;

  StepVisibleActors();

  if (u[20] != 0) UpdateAmbientParticles(dt);

  // Turn, pitch and input are consumed once per step; previous_user_input keeps this step's input
  // after user_input is emptied.
  pending_turn = 0.0f;
  pending_pitch = 0.0f;
  previous_user_input = user_input;
  user_input = {};

  const _mat4& placement = main_camera.placement;
  // OpenAL takes the "at" vector then the "up" vector: here axis 0 and axis 2 of the camera
  // placement.
  const float listener_orientation[6] = {placement.m[0], placement.m[1], placement.m[2],
                                         placement.m[8], placement.m[9], placement.m[10]};
  alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
  alListenerfv(AL_ORIENTATION, listener_orientation);
  alListener3f(AL_POSITION, placement.m[12], placement.m[13], placement.m[14]);
  // Stopped sources are recycled only after the listener is placed for this step.
  RecycleStoppedSources();
}
