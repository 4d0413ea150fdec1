/*
 * Keeps the ambient specks in a fixed table and steps them once per frame. Every record starts
 * expired, so the first step respawns each one with draws from ambient_random along a point
 * between main_camera's corner rays. Each step then moves every record by its velocity plus a
 * gust, draws it as a billboard faded by its life fraction, and ages it.
 */
#include "scene/ambient_particles.h"

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/waves.h"
#include "scene/camera.h"
#include "scene/mesh_vertex.h"
#include "scene/trail_renderer.h"

namespace {

// Age 1 with lifetime 0 makes lifetime < age true, so the first update respawns the record.
constexpr _ambient_particle kExpired = {{0, 0, 0}, 0, {0, 0, 0}, 0, 1, 0};

// Its static instance fills the table during static initialisation, before any update runs.
struct _expired_particles {
  _expired_particles() {
    for (_ambient_particle& p : ambient_particles) p = kExpired;
  }
};

_vec3 Ray(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// (1 - t) a + t b
_vec3 Lerp(const _vec3& a, const _vec3& b, float t) {
  return {(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z};
}

void Respawn(_ambient_particle& p, const _vec3 rays[4], const _vec3& eye) {
  // The order of the draws is part of the sequence every run sees.
  p.age = 0.0f;
  // The lifetime is 0.1 s plus up to 1.5 times one draw, so it is never below 0.1 for a
  // non-negative draw.
  p.lifetime = 0.1f + 1.5f * ambient_random.Unit();
  p.velocity[0] = 0.5f * ambient_random.Signed();
  p.velocity[1] = 0.5f * ambient_random.Signed();
  p.velocity[2] = 0.5f + ambient_random.Unit();
  p.wind_factor = ambient_random.Unit();
  const float a = ambient_random.Unit();
  const float b = ambient_random.Unit();
  const float distance = 0.5f + 64.0f * ambient_random.Unit();
  // a blends rays 0 and 1 and rays 2 and 3, and b blends the two results. The direction is not
  // normalised, so distance scales with the ray's own length.
  const _vec3 direction = Lerp(Lerp(rays[0], rays[1], a), Lerp(rays[2], rays[3], a), b);
  p.position[0] = eye.x + distance * direction.x;
  p.position[1] = eye.y + distance * direction.y;
  p.position[2] = eye.z + distance * direction.z;
  p.size = 0.02f;
}

}  // namespace

_ambient_particle ambient_particles[kAmbientParticleCount];
_random_generator ambient_random;
static _expired_particles expired_at_load;

void UpdateAmbientParticles(float dt) {
  if (global_parameters.u[20] == 0) return;
  _mesh_vertex corners[4];
  if (!main_camera.GetCornerRays(corners, true)) return;
  const _vec3 rays[4] = {Ray(corners[0]), Ray(corners[1]), Ray(corners[2]), Ray(corners[3])};
  const float* m = main_camera.placement.m;
  const _vec3 eye = {m[12], m[13], m[14]};

  const float* f = global_parameters.f;
  const float w = WaveValue(WAVE_SMOOTH_NOISE, frame_clock.seconds * 0.004, -1.0f, 2.0f, 0.0, 1.0);
  const float wind[3] = {f[36], f[37], f[38]};
  static const float kColour[4] = {0.1f, 0.8f, 1.0f, 1.0f};

  for (_ambient_particle& p : ambient_particles) {
    // A record whose age equals its lifetime is still drawn once more. Age is added after drawing,
    // so a respawned speck is first drawn at age 0.
    if (p.lifetime < p.age) Respawn(p, rays, eye);
    // The wind only carries the speck this step; its own velocity stays.
    const float gust = p.wind_factor * f[39] * w;
    for (int k = 0; k < 3; ++k) p.position[k] += (p.velocity[k] + gust * wind[k]) * dt;
    // The fade follows age/lifetime, and it scales the alpha as well as the colour.
    const float h = WaveValue(WAVE_HALF_SINE, p.age / p.lifetime, 0.0f, 1.0f, 0.0, 1.0);
    trail_renderer.AddBillboard(kAmbientParticleLayer, {p.position[0], p.position[1], p.position[2], p.size},
                                {kColour[0] * h, kColour[1] * h, kColour[2] * h, kColour[3] * h});
    p.age += dt;
  }
}
