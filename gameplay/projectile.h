// Projectiles of weapons and spells: points that fly for at most one second, test a ray
// against the physics world each frame, damage the actor they hit, may rebound from shapes,
// and draw their effects into the shared trail renderer.
#pragma once

#include <cstdint>

#include "core/intrusive_list.h"
#include "core/maths.h"

class _actor3;

struct _projectile {
  _link link;           // in projectile_list
  _vec4 position;       // w: the width the latest effect drew at this point
  _vec3 velocity;       // units per second
  uint32_t item_id;     // the weapon or spell item that fired it
  uint32_t shooter_id;  // the actor that fired it (the damager); its body is passed by the ray
  float damage;
  float gravity;
  uint32_t kind;        // weapon kind 1..6 or spell kind 20..23
  double spawn_time;    // engine total time at creation; the gravity term counts from it
  double shot_time;     // total time of the shot a rebound came from: its life ends a second after
};

// Owns its projectiles: whatever is left goes when the list is destroyed.
class _projectile_list : public _intrusive_list<_projectile, &_projectile::link> {
public:
  _projectile_list() = default;
  ~_projectile_list();
};

extern _projectile_list projectile_list;

struct _projectile_spec {
  float damage;
  float gravity;
  uint32_t kind;
};

// Appends a projectile fired by the item shooter (may be null) of the actor shooter_id, with
// the current total time as spawn time.
void SpawnProjectile(const _vec3& position, const _vec3& velocity, _actor3* shooter, uint32_t shooter_id,
                     const _projectile_spec& spec);
// A copy of source at a new position and velocity, spawned now; it keeps the shot time, so a
// projectile that rebounds still lives one second from its shot.
_projectile* SpawnFollowUpProjectile(const _projectile& source, const _vec4& position, const _vec3& velocity);
// Moves every projectile once (Simulate); hits damage, rebound and draw impacts.
void SimulateProjectiles();
uint32_t CountProjectiles();
// Unlinks and frees every projectile (facade destruction).
void FreeAllProjectiles();

// v - 2 (v . n) n
_vec3 ReflectVector(const _vec3& v, const _vec3& n);
// A zero vector gives zero.
void NormalizeVec3To(_vec3& out, const _vec3& v);

// The plain shot colour of a kind; (0, 0, 0, 0) for kinds without one.
_vec4 ProjectileKindColour(uint32_t kind);

// Effects: segments on layer 0, billboards on layers 2 (bursts, fireballs, lightning glows)
// and 3 (poison). The point's w is left at the width the effect drew there.
void DrawShotEffect(_projectile& projectile, _vec4& point, float width, bool burst);
void DrawFireballEffect(_projectile& projectile, _vec4& point);
void DrawPoisonEffect(_projectile& projectile, _vec4& point);
void DrawLightningEffect(_projectile& projectile, _vec4& point);
void DrawLightningBolt(const _vec4& to, const _vec4& from, float shortest);

// The effect state: its random generator, the lightning noise counter and the poison phase.
struct _projectile_effect_state {
  _random_generator random;
  uint16_t lightning_counter = 0;
  float poison_phase = 0.0f;
};
extern _projectile_effect_state projectile_effects;
