#include "core/waves.h"

#include <cmath>

#include "core/log.h"

_wave_tables wave_tables = {};

void BuildWaveTables() {
  _wave_tables& w = wave_tables;
  w.random = _random_generator{};

  // Smooth noise: a key every 16 entries, the 15 between blended with weights k / 17 (they
  // never quite reach the keys); the last stretch wraps round to key 0.
  float* smooth = w.table[WAVE_SMOOTH_NOISE];
  smooth[0] = w.random.Unit();
  for (int l = 16; l <= WAVE_TABLE_SIZE; l += 16) {
    if (l < WAVE_TABLE_SIZE) smooth[l] = w.random.Unit();
    float next = smooth[l % WAVE_TABLE_SIZE];
    for (int k = 1; k <= 15; ++k) {
      float f = float(k) / 17.0f;
      smooth[l - k] = f * smooth[l - 16] + (1.0f - f) * next;
    }
  }

  const double to_radians = M_PI / 180.0;
  for (int i = 0; i < WAVE_TABLE_SIZE; ++i) {
    w.table[WAVE_NOISE][i] = w.random.Unit();
    w.table[WAVE_SINE][i] = float(std::sin(i * 360.0 / 2047.0 * to_radians));
    w.table[WAVE_HALF_SINE][i] = float(std::sin(i * 180.0 / 2047.0 * to_radians));
    w.table[WAVE_SQUARE][i] = i < 1024 ? 1.0f : -1.0f;
    w.table[WAVE_SAWTOOTH][i] = float(i) / 2048.0f;
    w.table[WAVE_INVERSE_SAWTOOTH][i] = 1.0f - float(i) / 2048.0f;
    float* triangle = w.table[WAVE_TRIANGLE];
    if (i < 512) {
      triangle[i] = float(i) / 512.0f;
    } else if (i < 1024) {
      triangle[i] = 1.0f - float(i - 512) / 512.0f;
    } else {
      triangle[i] = -triangle[i - 1024];
    }
  }
}

float WaveValue(int type, double t, float base, float amplitude, double phase, double frequency) {
  if (type < 0 || type >= WAVE_TYPE_COUNT) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      engine_log("!!!error: WaveValue: invalid wave type %d.\n", type);
    }
    return 0.0f;
  }
  // Only the fraction matters; taking it in double keeps long run times exact. fmod keeps the
  // sign, so negative arguments still wrap through the low 11 bits.
  double cycle = std::fmod(t * frequency + phase, 1.0);
  if (!std::isfinite(cycle)) cycle = 0.0;
  int64_t index = int64_t(cycle * WAVE_TABLE_SIZE) & (WAVE_TABLE_SIZE - 1);
  return wave_tables.table[type][index] * amplitude + base;
}
