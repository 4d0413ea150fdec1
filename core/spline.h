// Natural cubic spline through points in three components, over a uniform parameter in [0, 1];
// animation paths move cameras along it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths.h"

struct _spline {
  // Second derivatives and knot values per component (x, y, z).
  std::vector<double> second[3];
  std::vector<double> knots[3];
  int32_t n = 0;  // interior knots: n + 2 knots, n + 1 segments

  void Clear();
  void Free();
  // Needs at least 3 points (fewer keep the previous state). The knots are the points with the
  // z of all but the last two raised by 0.75 (the paths fly above their nodes); the caller's
  // points are not changed.
  bool Build(const _vec4* points, uint32_t count);
  // (0, 0, 0) when nothing was built; t outside [0, 1] extends the end segments.
  void Evaluate(float t, _vec3& out) const;
};

// Thomas algorithm for one tridiagonal system of n equations: sub[i] multiplies x[i-1] and
// super[i] x[i+1] in row i. False (out untouched) for a zero pivot.
bool SolveTridiagonal(const double* diagonal, const double* sub, const double* super, const double* rhs,
                      double* out, int32_t n);
