// Wave tables behind every periodic effect (camera shake, wind sway, shader waves, particles,
// the script function Wave).
#pragma once

#include <cstdint>

#include "core/maths.h"

enum : int {
  WAVE_SINE = 0,
  WAVE_TRIANGLE = 1,
  WAVE_SQUARE = 2,
  WAVE_SAWTOOTH = 3,
  WAVE_INVERSE_SAWTOOTH = 4,
  WAVE_NOISE = 5,
  WAVE_HALF_SINE = 6,
  WAVE_ZERO = 7,
  WAVE_SMOOTH_NOISE = 8,
  WAVE_TYPE_COUNT = 9,
};

constexpr int WAVE_TABLE_SIZE = 2048;

struct _wave_tables {
  float table[WAVE_TYPE_COUNT][WAVE_TABLE_SIZE];
  _random_generator random;  // the tables' own noise sequence
};

// Zero at load; filled once by BuildWaveTables.
extern _wave_tables wave_tables;

// Fills every table. Each build starts the noise from seed 1, so the contents are always the same.
void BuildWaveTables();

// table[type][index] * amplitude + base, index = low 11 bits of trunc(frac(t * frequency + phase)
// * 2048). A type outside 0 to 8 logs once and gives 0.
float WaveValue(int type, double t, float base, float amplitude, double phase, double frequency);
