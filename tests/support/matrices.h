// Matrices for tests: identity, from sixteen values, translations, and a comparison whose
// tolerance grows with the expected element's size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "core/maths.h"

namespace tamber_test {

inline _mat4 Identity() {
  _mat4 m;
  LoadIdentity4x4(m.m);
  return m;
}

// Elements in memory order (column by column).
inline _mat4 Matrix(std::initializer_list<float> values) {
  _mat4 m;
  int i = 0;
  for (float v : values) m.m[i++] = v;
  return m;
}

inline _mat4 Translation(float x, float y, float z) {
  _mat4 m = Identity();
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// Each element within tolerance times the larger of 1 and the expected element's size.
inline ::testing::AssertionResult MatricesNear(const _mat4& a, const float* b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) {
    const float scale = std::fmax(1.0f, std::fabs(b[i]));
    if (!(std::fabs(a.m[i] - b[i]) <= tolerance * scale))
      return ::testing::AssertionFailure() << "element " << i << ": " << a.m[i] << " vs " << b[i];
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult MatricesNear(const _mat4& a, const _mat4& b, float tolerance = 1e-5f) {
  return MatricesNear(a, b.m, tolerance);
}

}  // namespace tamber_test
