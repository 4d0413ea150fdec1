// The engine's table of tunable numbers and switches, written by index from scripts and the
// host, read directly by every subsystem: f[i] floats, u[i] unsigned words.
#pragma once

#include <cstdint>

constexpr int kGlobalFloatCount = 1024;
constexpr int kGlobalUnsignedCount = 256;

struct _global_parameters {
  float f[kGlobalFloatCount];
  uint32_t u[kGlobalUnsignedCount];
};

extern _global_parameters global_parameters;

// Restores the load-time defaults (the engine itself never calls it; tests do).
void ResetGlobalParameters();
