/*
 * Moves weapon and spell projectiles and draws their effects. Each frame, SimulateProjectiles
 * steps every projectile present at the start by its velocity and lowers it by a gravity drop that
 * grows with age. It ray-tests that step against the physics world, ignoring the shooter. A hit
 * draws the impact, calls the damage hook and may append a reflected follow-up that keeps the shot
 * time; a miss draws the flight effect and moves on. The fireball, poison and lightning effects
 * advance the shared projectile_effects state, so the order of draws shapes later ones.
 */
#include "gameplay/projectile.h"

#include <cmath>
#include <new>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/engine_strings.h"
#include "core/log.h"
#include "core/waves.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "scene/trail_renderer.h"
#include "world/physics.h"

_projectile_list projectile_list;
_projectile_effect_state projectile_effects;

namespace {

constexpr int kSegmentLayer = 0;
constexpr int kGlowLayer = 2;
constexpr int kSmokeLayer = 3;
// In seconds, compared with now minus shot_time, so a projectile is dropped on the first frame
// more than one second after its shot.
constexpr double kLifetime = 1.0;
// A follow-up starts this far off the face it rebounded from, so its first ray cannot meet
// that face again.
constexpr float kReboundOffset = 0.001f;

_vec3 Xyz(const _vec4& v) { return {v.x, v.y, v.z}; }

_vec4 WithW(const _vec3& v, float w) { return {v.x, v.y, v.z, w}; }

// Only x, y and z are tested; the w width is not.
bool Finite(const _vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Nothrow allocation: on failure it logs and returns null, and both spawners then return without
// adding anything.
_projectile* NewProjectile() {
  _projectile* p = new (std::nothrow) _projectile();
  if (!p) engine_log("!!!error: out of memory for a projectile.\n");
  return p;
}

// Unlinks before deleting, so the list never holds a freed node; callers must read the next node
// before calling this.
void Free(_projectile* p) {
  projectile_list.Remove(p);
  delete p;
}

// The fireball and poison billboards each use up three values of the effect generator.
void SkipThree() {
  for (int k = 0; k < 3; ++k) projectile_effects.random.Unit();
}

// The effect of a kind, at point (impact or flight).
void DrawKindEffect(_projectile& p, _vec4& point) {
  // Kinds 5 and 6 draw a thin 0.001 segment without a burst, 20, 21 and 22 their spell effects,
  // and every other kind a 0.01 segment with a burst billboard.
  switch (p.kind) {
    case 5:
    case 6:
      DrawShotEffect(p, point, 0.001f, false);
      break;
    case 20:
      DrawFireballEffect(p, point);
      break;
    case 21:
      DrawLightningEffect(p, point);
      break;
    case 22:
      DrawPoisonEffect(p, point);
      break;
    default:
      DrawShotEffect(p, point, 0.01f, true);
      break;
  }
}

// length caches the distance from start to end; the bolt compares it with the shortest length to
// decide whether to split.
struct _bolt_segment {
  _vec4 start;
  _vec4 end;
  float length;
};

// The two alternating work lists of the bolt; their storage is kept between frames.
struct _bolt_lists {
  _array<_bolt_segment> lists[2];
  ~_bolt_lists() {
    lists[0].Free();
    lists[1].Free();
  }
};
// One pair is shared by every bolt; DrawLightningBolt clears both on entry, so no segments carry
// over from an earlier bolt.
_bolt_lists bolt_lists;

float Distance(const _vec4& a, const _vec4& b) {
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Smooth noise of amplitude a across the segment (its component along the segment removed).
_vec3 BoltNoise(double t, float a, double m, const _vec3& along) {
  // Three smooth-noise channels, offset by 0.1 in the phase m, so x, y and z vary independently
  // for the same time t.
  _vec3 n = {WaveValue(WAVE_SMOOTH_NOISE, t, -a / 2, a, m, 1.0), WaveValue(WAVE_SMOOTH_NOISE, t, -a / 2, a, m + 0.1, 1.0),
             WaveValue(WAVE_SMOOTH_NOISE, t, -a / 2, a, m + 0.2, 1.0)};
  // Subtracts (n . along) along, which removes the part along the segment only when along has unit
  // length, as DrawLightningBolt makes it.
  MulAddVec3(n, n, along, -Dot(n, along));
  return n;
}

void AppendSegment(_array<_bolt_segment>& list, const _vec4& start, const _vec4& end) {
  list.Append({start, end, Distance(start, end)});
}

}  // namespace

// The successor is read before the node is unlinked and deleted.
_projectile_list::~_projectile_list() {
  // At library unload: whatever is still in flight.
  for (_projectile* p = First(); p;) {
    _projectile* next = Next(p);
    Remove(p);
    delete p;
    p = next;
  }
}

void SpawnProjectile(const _vec3& position, const _vec3& velocity, _actor3* shooter, uint32_t shooter_id,
                     const _projectile_spec& spec) {
  _projectile* p = NewProjectile();
  if (!p) return;
  p->position = WithW(position, 0.0f);
  p->velocity = velocity;
  // item_id takes the firing item's id, or 0 when it is null; shooter_id is stored as given.
  p->item_id = shooter ? shooter->id : 0;
  p->shooter_id = shooter_id;
  p->damage = spec.damage;
  p->gravity = spec.gravity;
  p->kind = spec.kind;
  p->spawn_time = frame_clock.seconds;
  // A fresh shot starts its one-second life now; follow-ups copy shot_time from their source
  // instead.
  p->shot_time = p->spawn_time;
  projectile_list.Append(p);
}

_projectile* SpawnFollowUpProjectile(const _projectile& source, const _vec4& position, const _vec3& velocity) {
  _projectile* p = NewProjectile();
  if (!p) return nullptr;
  *p = source;
  // The copied link still names the source's neighbours; it has to be reset before Append links
  // the copy.
  p->link = _link();
  p->position = position;
  p->velocity = velocity;
  // A new spawn time restarts the gravity drop, which grows with age since spawn.
  p->spawn_time = frame_clock.seconds;
  projectile_list.Append(p);
  return p;
}

uint32_t CountProjectiles() { return projectile_list.Count(); }

void FreeAllProjectiles() {
  while (_projectile* p = projectile_list.First()) Free(p);
}

// Expects a unit normal; e.g. v = (1, -1, 0) against n = (0, 1, 0): v . n = -1, so r = v + 2n =
// (1, 1, 0).
_vec3 ReflectVector(const _vec3& v, const _vec3& n) {
  _vec3 r;
  MulAddVec3(r, v, n, -2.0f * Dot(v, n));
  return r;
}

void NormalizeVec3To(_vec3& out, const _vec3& v) {
  out = v;
  NormalizeVec3(out);
}

// Kinds 1 to 6 have a colour, with 5 and 6 given as byte values over 255; any other kind, spell
// kinds included, gets black with zero alpha.
_vec4 ProjectileKindColour(uint32_t kind) {
  switch (kind) {
    case 1: return {1.0f, 0.9f, 0.6f, 1.0f};
    case 2: return {0.4f, 1.0f, 0.4f, 1.0f};
    case 3: return {1.0f, 0.5f, 0.0f, 1.0f};
    case 4: return {0.25f, 0.5f, 1.0f, 1.0f};
    case 5: return {192.0f / 255.0f, 192.0f / 255.0f, 192.0f / 255.0f, 1.0f};
    case 6: return {212.0f / 255.0f, 175.0f / 255.0f, 55.0f / 255.0f, 1.0f};
    default: return {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

void SimulateProjectiles() {
  const double now = frame_clock.seconds;
  const float dt = frame_clock.step;
  // Only the projectiles present now move: follow-ups appended below wait for the next frame.
  uint32_t remaining = projectile_list.Count();
  // The node after p is taken before p can be freed. remaining counts down once per visited node,
  // so the walk stops before any follow-ups appended this frame.
  for (_projectile* p = projectile_list.First(); p && remaining > 0; --remaining) {
    _projectile* next = projectile_list.Next(p);
    const double age = now - p->spawn_time;
    const bool expired = now - p->shot_time > kLifetime;
    _vec4 candidate = {p->position.x + p->velocity.x * dt, p->position.y + p->velocity.y * dt,
                       p->position.z + p->velocity.z * dt, p->position.w};
    // The drop is age times gravity, not scaled by dt: with gravity 0.2, a projectile 0.5 s old
    // sinks 0.1 this frame, and the drop per frame keeps growing with age.
    candidate.z -= static_cast<float>(age * p->gravity);
    if (!Finite(Xyz(candidate))) {
      // Bad numbers would reach the physics library's ray test and stay forever.
      if (ReportOnce(&projectile_list, "non-finite projectile"))
        engine_log("!!!error: projectile of kind %u has no finite position; removed.\n", p->kind);
      Free(p);
      p = next;
      continue;
    }

    _ray_hit hit;
    // The shooter's actor, looked up by id, is passed to the ray test so the projectile does not
    // hit the body that fired it.
    hit.ignore = AsActor(FindClass(p->shooter_id));
    // Tests the straight step from the current position to the candidate.
    if (PhysicsRayTest(hit, Xyz(p->position), Xyz(candidate), RAY_MASK_PROJECTILE, 0.0f)) {
      _vec4 point = hit.point;
      // The impact effect is drawn from the old position to the hit point, so the trail stops at
      // the surface.
      DrawKindEffect(*p, point);
      if (_shape2* shape = hit.shape) {
        if (_actor3* victim = AsActor(shape->root); victim && actor_hooks.damage) {
          _actor3* damager = AsActor(FindClass(p->shooter_id));
          // The projectile kind is passed as the hit index.
          actor_hooks.damage(victim, p->damage, damager, shape, static_cast<int32_t>(p->kind));
        }
        // Kinds past the tables never rebound, and a shot past its life leaves no follow-up:
        // between two rebounding faces it would hit again every frame and never expire.
        if (p->kind < kDamageKinds && shape->rebound[p->kind] && !expired) {
          const _vec3 normal = Xyz(hit.normal);
          _vec3 start;
          // Starts kReboundOffset along the normal from the hit point.
          MulAddVec3(start, Xyz(point), normal, kReboundOffset);
          // The follow-up keeps the hit point's w and the reflected velocity; it first moves on
          // the next frame.
          SpawnFollowUpProjectile(*p, WithW(start, point.w), ReflectVector(p->velocity, normal));
        }
      }
      // The projectile that hit goes whether or not it rebounded; only a follow-up carries on.
      Free(p);
    } else if (expired) {
      Free(p);
    } else {
      // DrawKindEffect writes the effect's width into candidate.w, and the move carries that width
      // into position.w.
      DrawKindEffect(*p, candidate);
      p->position = candidate;
    }
    p = next;
  }
}

// Both ends get the width as w; the burst glow is ten times wider, e.g. 0.1 for the default 0.01.
void DrawShotEffect(_projectile& projectile, _vec4& point, float width, bool burst) {
  const _vec4 colour = ProjectileKindColour(projectile.kind);
  projectile.position.w = width;
  point.w = width;
  trail_renderer.AddSegment(kSegmentLayer, projectile.position, colour, point, colour);
  if (burst) trail_renderer.AddBillboard(kGlowLayer, WithW(Xyz(point), 10.0f * width), colour);
}

// Ten glows trail back from the point along the flight direction, 0.03 apart. Each is 1.2 times
// larger and 0.7 times dimmer in colour, with alpha held at 0.1, so the tenth sits 0.27 behind at
// size 0.1 * 1.2^9, about 0.52.
void DrawFireballEffect(_projectile& projectile, _vec4& point) {
  _vec4 colour = {1.0f, 0.3f, 0.1f, 0.1f};
  float size = 0.1f;
  _vec3 d;
  // A zero velocity gives a zero direction, which stacks every glow on the point before noise is
  // added.
  NormalizeVec3To(d, projectile.velocity);
  const double total = frame_clock.seconds;
  for (int i = 0; i < 10; ++i) {
    // The noise phase moves 10.5 per second and 0.1 per glow, so the glows jitter apart and change
    // every frame.
    const double g = i * 0.1 + total * 10.5;
    const _vec3 n = {WaveValue(WAVE_NOISE, g, 0.0f, 0.08f, 0.0, 1.0), WaveValue(WAVE_NOISE, g, 0.0f, 0.08f, 0.5, 1.0),
                     WaveValue(WAVE_NOISE, g, 0.0f, 0.08f, 0.0, 2.0)};
    _vec3 at;
    MulAddVec3(at, Xyz(point), d, -i * 0.03f);
    AddVec3(at, at, n);
    SkipThree();
    trail_renderer.AddBillboard(kGlowLayer, WithW(at, size), colour);
    size *= 1.2f;
    colour.x *= 0.7f;
    colour.y *= 0.7f;
    colour.z *= 0.7f;
  }
}

// Four smoke puffs trail back 0.1 apart along the step from the projectile's position to the
// point. Each has 0.8 times the size and 0.7 times the colour and alpha of the one before.
void DrawPoisonEffect(_projectile& projectile, _vec4& point) {
  _vec4 colour = {0.05f, 0.15f, 0.01f, 0.5f};
  float size = 0.3f;
  _vec3 d;
  SubVec3(d, Xyz(point), Xyz(projectile.position));
  NormalizeVec3(d);
  // The phase is shared by all poison projectiles and grows 0.001 per puff, or 0.004 per call, so
  // each draw shifts the noise for the next.
  float& p = projectile_effects.poison_phase;
  for (int i = 0; i < 4; ++i) {
    const _vec3 n = {WaveValue(WAVE_SMOOTH_NOISE, p, 0.0f, 0.1f, 0.0, 1.0),
                     WaveValue(WAVE_SMOOTH_NOISE, p, 0.0f, 0.1f, 0.1, 1.0),
                     WaveValue(WAVE_SMOOTH_NOISE, p, 0.0f, 0.1f, 0.2, 1.0)};
    p += 0.001f;
    _vec3 at;
    MulAddVec3(at, Xyz(point), d, -i * 0.1f);
    AddVec3(at, at, n);
    SkipThree();
    trail_renderer.AddBillboard(kSmokeLayer, WithW(at, size), colour);
    size *= 0.8f;
    colour.x *= 0.7f;
    colour.y *= 0.7f;
    colour.z *= 0.7f;
    colour.w *= 0.7f;
  }
}

void DrawLightningEffect(_projectile& projectile, _vec4& point) {
  // Setting w to 1 on both ends lets DrawLightningBolt scale it to the bolt width.
  projectile.position.w = 1.0f;
  point.w = 1.0f;
  DrawLightningBolt(point, projectile.position, 0.2f);
  trail_renderer.AddBillboard(kGlowLayer, WithW(Xyz(point), 0.1f), {0.2f, 0.2f, 0.4f, 1.0f});
  // One value of the shared generator sizes the outer glow at 1.8 + 1.6 r. For r from 0 to 1 it
  // spans 1.8 to 3.4, and the inner glow is a tenth of it.
  const float r = projectile_effects.random.Unit();
  const float glow = 1.8f + 1.6f * r;
  const _vec3 at = Xyz(projectile.position);
  trail_renderer.AddBillboard(kGlowLayer, WithW(at, glow), {0.04f, 0.04f, 0.064f, 0.1f});
  trail_renderer.AddBillboard(kGlowLayer, WithW(at, glow * 0.1f), {0.06f, 0.06f, 0.08f, 0.1f});
}

void DrawLightningBolt(const _vec4& to, const _vec4& from, float shortest) {
  static const _vec4 kColour = {0.2f, 0.2f, 0.4f, 0.5f};
  constexpr int kLastPass = 5;
  _array<_bolt_segment>* current = &bolt_lists.lists[0];
  _array<_bolt_segment>* other = &bolt_lists.lists[1];
  current->Clear();
  other->Clear();

  _bolt_segment first = {from, to, Distance(from, to)};
  // The width is length / 1024 held to [0.004, 0.008]: a 6-unit bolt gets about 0.0059, anything
  // under 4.1 units gets 0.004, and anything over 8.2 units gets 0.008.
  const float width = Clamp(first.length / 1024.0f, 0.004f, 0.008f);
  first.start.w *= width;
  first.end.w *= width;
  current->Append(first);

  const double t = 0.1 * frame_clock.seconds;
  for (int i = 0; current->count > 0; ++i) {
    for (uint32_t s = 0; s < current->count; ++s) {
      const _bolt_segment seg = (*current)[s];
      // The negated comparison also sends a NaN length straight to drawing.
      if (i >= kLastPass || !(seg.length > shortest)) {
        trail_renderer.AddSegment(kSegmentLayer, seg.start, kColour, seg.end, kColour);
        continue;
      }
      // The counter wraps at 65536; m = c / 128 gives each split its own noise phase.
      const uint16_t c = projectile_effects.lightning_counter++;
      const double m = c / 128.0;
      _vec3 along;
      SubVec3(along, Xyz(seg.end), Xyz(seg.start));
      NormalizeVec3(along);
      const _vec3 n = BoltNoise(t, 0.3f * seg.length, m, along);
      const _vec4 mid = {(seg.start.x + seg.end.x) * 0.5f + n.x, (seg.start.y + seg.end.y) * 0.5f + n.y,
                         (seg.start.z + seg.end.z) * 0.5f + n.z, (seg.start.w + seg.end.w) * 0.5f};
      AppendSegment(*other, seg.start, mid);
      AppendSegment(*other, mid, seg.end);
      // A branch needs the noise to beat (i + 1) * 0.15, a bar that rises from 0.15 on the first
      // pass to 0.75 on pass 4, so branches thin out as segments shorten.
      if ((i + 1) * 0.15f < WaveValue(WAVE_SMOOTH_NOISE, 16.0 * t, 0.0f, 1.0f, m, 1.0)) {
        const _vec3 b = BoltNoise(t, 0.5f * seg.length, m, along);
        // The tip lies past the midpoint by the start-to-mid half, plus wider noise, with a
        // near-zero width.
        const _vec4 tip = {2.0f * mid.x - seg.start.x + b.x, 2.0f * mid.y - seg.start.y + b.y,
                           2.0f * mid.z - seg.start.z + b.z, 0.0002f};
        AppendSegment(*other, mid, tip);
      }
    }
    // The drained list is cleared and becomes the output of the next pass.
    current->Clear();
    _array<_bolt_segment>* swap = current;
    current = other;
    other = swap;
  }
}
