// The drifting ambient particles: 200 specks respawned along the view, carried by their own
// velocity and the wind, faded in and out over their life and drawn as additive billboards.
#pragma once

#include <cstdint>

#include "core/maths.h"

constexpr int kAmbientParticleCount = 200;
// The additive flare layer of the trail renderer: the specks glow, and additive blending lets
// their colour fade to nothing with the half sine.
constexpr int kAmbientParticleLayer = 2;

struct _ambient_particle {
  float position[3];
  float size;
  float velocity[3];
  float wind_factor;
  float age;
  float lifetime;
};

// At load every record is expired (age 1, lifetime 0).
extern _ambient_particle ambient_particles[kAmbientParticleCount];
// Their own generator, seed 1 at load, shared with nothing else.
extern _random_generator ambient_random;

// One step of dt seconds over main_camera's view when global unsigned parameter 20 is set
// (nothing at all otherwise): expired records respawn along the corner rays, every record
// moves with its velocity plus the wind, is drawn and ages. Without usable corner rays (an
// orthographic view with near 0) the step is skipped.
void UpdateAmbientParticles(float dt);
