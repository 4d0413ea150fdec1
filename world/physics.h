// The physics glue: one soft-and-rigid dynamics world of the physics library, stepped once a
// frame; collision shapes and bodies for shape nodes, actor bodies, trigger volumes that call
// scripts, soft bodies of meshes, ray tests and debug drawing.
#pragma once

#include <cstdint>

#include "core/intrusive_list.h"
#include "core/maths.h"
#include "scene/shape.h"

class _mesh;
class btBroadphaseInterface;
class btCollisionDispatcher;
class btSoftRigidDynamicsWorld;
struct btSoftBodyWorldInfo;

// Collision filter groups and masks. Bodies that cannot respond to each other never pair:
// bodies no force moves (static or kinematic) pair with neither the level nor one another,
// and trigger volumes pair only with the bodies their pass may count.
enum _physics_group : int32_t {
  PHYSICS_GROUP_ACTOR = 1,  // actor bodies that forces move
  PHYSICS_GROUP_SOFT = 16,
  PHYSICS_GROUP_STATIC = 32,  // rooms, levels, the ground
  PHYSICS_GROUP_STILL = 64,       // actor bodies no force moves, kinematic parameter clear
  PHYSICS_GROUP_KINEMATIC = 128,  // actor bodies no force moves, kinematic parameter set
  PHYSICS_GROUP_TRIGGER = 256,    // trigger ghosts
  PHYSICS_MASK_STATIC = 25,
  PHYSICS_MASK_ACTOR = 61 | PHYSICS_GROUP_STILL | PHYSICS_GROUP_KINEMATIC | PHYSICS_GROUP_TRIGGER,
  PHYSICS_MASK_KINEMATIC = 29,  // dynamic actors and soft bodies (and the unused 4 and 8)
  PHYSICS_MASK_STILL = PHYSICS_MASK_KINEMATIC | PHYSICS_GROUP_TRIGGER,
  // A trigger's pass counts actors whose kinematic parameter is clear.
  PHYSICS_MASK_TRIGGER = PHYSICS_GROUP_ACTOR | PHYSICS_GROUP_STILL,
  PHYSICS_MASK_SOFT = 39 | PHYSICS_GROUP_STILL | PHYSICS_GROUP_KINEMATIC,
  // Masks of the ray tests. A ray that admits group 1 sees every actor body.
  RAY_MASK_CAMERA = 37,
  RAY_MASK_SIGHT = 53,
  RAY_MASK_PROJECTILE = 47,
};

constexpr float kPhysicsGravity = -20.0f;
// Pairs of bodies the broadphase may hold, and touching shape pairs the narrowphase may work on.
constexpr int kMaxBodyPairs = 32768;
constexpr int kMaxContactManifolds = 32768;
// A room shape not refreshed for this many frames leaves the world.
constexpr uint32_t kShapeIdleFrames = 60;

struct _physics_settings {
  int32_t thread_count;
  int32_t reserved0;
  int32_t reserved1;
  bool reserved_flag;
};

extern btSoftRigidDynamicsWorld* physics_world;
extern btSoftBodyWorldInfo* soft_body_world_info;
extern _intrusive_list<_shape2, &_shape2::active_link> active_room_shapes;
extern _intrusive_list<_shape2, &_shape2::trigger_link> trigger_shapes;

// Creates the world once (later calls change nothing) and fills the scene's physics hooks.
bool InitPhysics(const _physics_settings& settings);
// One world step of frame_clock's step, then the trigger pass and the idle room shapes.
void StepPhysics();
// "Bullet <version>, threads:<n>"
const char* GetPhysicsInfo();
int32_t CountActiveRoomShapes();
void ActivateShapeCollision(_shape2* shape);
void RemoveStaticShapeBody(_shape2* shape);
// The shape half of Simulate's nearby objects: each shape is stamped with the frame and put
// into the world when it is not.
void ApplyNearbyShapes(const _array<_node2*>& shapes);
// World box of a room shape's static body; false when it has none.
bool ShapeWorldBounds(const _shape2* shape, _aabb& box);

// ---- actors ----
// The actor module (roots of class type 6) tells the glue what its bodies are built from.
class btRigidBody;
enum _actor_kind_code : uint32_t {
  ACTOR_KIND_HUMANOID = 1,
  ACTOR_KIND_OBJECT = 4,
  ACTOR_KIND_BRUTE = 8,
  ACTOR_KIND_WALKER = 16,
};
enum _spawn_state_code : uint32_t {
  SPAWN_STATE_TEMPLATE = 0,
  SPAWN_STATE_ACTIVE = 1,
  SPAWN_STATE_DEAD = 3,
};
struct _actor_physics_view {
  uint32_t kind = 0;
  uint32_t spawn_state = 0;
  float mass = 0.0f;            // float parameter 24
  uint32_t gravity = 0;         // unsigned parameter 2
  uint32_t kinematic = 0;       // unsigned parameter 3
  uint32_t fixed_rotation = 0;  // unsigned parameter 4
  btRigidBody** body = nullptr;  // the actor's body slot
};
struct _physics_actor_hooks {
  // False when the object is no actor.
  bool (*view)(_class* actor, _actor_physics_view& out) = nullptr;
};
extern _physics_actor_hooks physics_actor_hooks;

// Work of an actor body's compound, counted for tests: its local box found again over all its
// children, and the children looked at to find one.
struct _physics_work_counts {
  uint64_t compound_box_rebuilds = 0;
  uint64_t compound_children_looked_at = 0;
  // Pairs of bodies whose boxes overlapped in the latest step.
  uint64_t body_pairs = 0;
  // Pairs of objects whose boxes met that the broadphase asked about, ever (made or not).
  uint64_t pairs_asked = 0;
  // Pairs the broadphase has made, ever, and the pairs looked at for objects leaving it.
  uint64_t pairs_made = 0;
  uint64_t leaving_pairs_looked_at = 0;
  // Touching shape pairs the narrowphase worked on after the latest step, and the times new
  // contact work was refused past its budget.
  uint64_t contact_manifolds = 0;
  uint64_t contacts_refused = 0;
  // Steps of the library's ordering of touching pairs by island, worked out before it runs, and
  // the times that order came out long and the pairs were put in island order beforehand.
  uint64_t island_sort_steps = 0;
  uint64_t island_presorts = 0;
  // Draw calls and line segments of the latest physics debug drawing.
  uint64_t debug_draw_calls = 0;
  uint64_t debug_lines = 0;
};
extern _physics_work_counts physics_work;

bool CreateActorBody(_root_node2* actor);
// Group and mask of an actor body: forces move it (group 1), or not (kinematic or still).
void PhysicsBodyGroup(const btRigidBody* body, const _actor_physics_view& view, int32_t& group, int32_t& mask);
void ApplyBodyFlags(_root_node2* actor);
void RefreshBodyFlags(_root_node2* actor);
// Out of the world, gravity back to (0, 0, -20).
void RemoveActorBody(_root_node2* actor);
// Out of the world first; the body, its compound and motion state are freed.
void DeleteActorBody(_root_node2* actor);
// The physics half of actor activation and deactivation: the body (in the group its state
// gives, PhysicsBodyGroup), the trigger ghosts and the soft bodies in and out.
void AddActorPhysics(_root_node2* actor);
void RemoveActorPhysics(_root_node2* actor);
// Activation's way in: the body takes the actor's placement now and enters the world with the
// next step, ray test, drawing or other change of the world, so a placement made before then
// (the rest of a script line) is where it first meets the others; until then placements move
// it as they move an active body. Trigger ghosts go the same way (counted in the world and in
// trigger_shapes from now on) and take the actor's placement when they enter; soft bodies enter
// then where their anchoring put them. A trigger shape made or rebuilt on an active actor
// waits likewise.
void QueueActorPhysics(_root_node2* actor);
// Whether the actor's body waits to enter the world.
bool ActorPhysicsQueued(const _root_node2* actor);

// ---- shapes ----
bool CreateCollisionShape(_shape2* shape);
bool CreateStaticShapeBody(_shape2* shape);
void DestroyShapePhysics(_shape2* shape);
void RebuildShapePhysics(_shape2* shape);
void RemoveShapeGhost(_shape2* shape);
void SyncShapePhysics(_shape2* shape);
void UpdateRootShapePhysics(_root_node2* root);
// The wall collider "cubeshape<face>_<number>" just outside face 0-5 of the box.
_shape2* AddCubeShapeFace(_root_node2* room, const _aabb& box, int32_t face, int32_t number);

// ---- soft bodies ----
bool CreateSoftBody(_mesh* mesh);
void ConfigureSoftBody(_mesh* mesh);
void AnchorSoftBody(_mesh* mesh);
void CopySoftBodyToVertices(_mesh* mesh);
void DestroySoftBody(_mesh* mesh);

// ---- rays ----
struct _ray_hit {
  float fraction = 1.0f;
  _shape2* shape = nullptr;
  uint32_t words[2] = {0, 0};
  _vec4 point = {0, 0, 0, 0};
  _vec4 normal = {0, 0, 0, 0};
  _class* ignore = nullptr;  // its bodies are passed through
};

// Closest hit from from to to among objects the mask admits (ghosts and the ignored object's
// bodies are passed); margin > 0 stops the point short by that fraction of the ray.
bool PhysicsRayTest(_ray_hit& hit, const _vec3& from, const _vec3& to, int32_t mask, float margin);

// ---- debug drawing ----
// The world's debug lines and the soft bodies, with the caller's program (attributes 0 and 4).
// Given the program's view-projection, what lies wholly outside that view is not sent to GL.
void DrawPhysicsDebug();
void DrawPhysicsDebug(const _mat4* view_projection);
