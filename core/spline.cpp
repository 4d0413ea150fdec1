// Natural cubic splines.
#include "core/spline.h"

#include <cmath>

// Builds and evaluates a natural cubic spline per component over a uniform parameter. Build turns
// the points into knot values, fills one tridiagonal system per component whose unknowns are the
// interior second derivatives, and solves it with SolveTridiagonal; the two end second derivatives
// stay zero. Evaluate finds the segment holding t and mixes the knot values and second derivatives
// at its two ends. Clear and Free drop all built data, after which Evaluate yields the origin.
bool SolveTridiagonal(const double* diagonal, const double* sub, const double* super, const double* rhs,
                      double* out, int32_t n) {
  if (n <= 0) return true;
  std::vector<double> c(static_cast<size_t>(n)), d(static_cast<size_t>(n));
  double pivot = diagonal[0];
  if (pivot == 0.0 || !std::isfinite(pivot)) return false;
  c[0] = super[0] / pivot;
  d[0] = rhs[0] / pivot;
  // Forward sweep: c keeps each row's super coefficient and d its right side, both divided by the
  // pivot left once the row above is eliminated; sub[0] and super[n-1] are never read.
  for (int32_t i = 1; i < n; ++i) {
    pivot = diagonal[i] - sub[i] * c[size_t(i - 1)];
    if (pivot == 0.0 || !std::isfinite(pivot)) return false;
    c[size_t(i)] = super[i] / pivot;
    d[size_t(i)] = (rhs[i] - sub[i] * d[size_t(i - 1)]) / pivot;
  }
  out[n - 1] = d[size_t(n - 1)];
  for (int32_t i = n - 2; i >= 0; --i) out[i] = d[size_t(i)] - c[size_t(i)] * out[i + 1];
  return true;
}

void _spline::Clear() { Free(); }

void _spline::Free() {
  for (int c = 0; c < 3; ++c) {
    second[c] = {};
    knots[c] = {};
  }
  n = 0;
}

bool _spline::Build(const _vec4* points, uint32_t count) {
  if (points == nullptr || count < 3 || count > uint32_t(INT32_MAX)) return false;
  const int32_t interior = int32_t(count) - 2;
  const double h = 1.0 / double(count - 1);
  std::vector<double> new_knots[3], new_second[3];
  for (int c = 0; c < 3; ++c) {
    new_knots[c].resize(count);
    // Zero-filled so the first and last second derivatives stay zero, which is the natural end
    // condition; the solver writes only the interior entries through data() + 1.
    new_second[c].assign(count, 0.0);
  }
  for (uint32_t i = 0; i < count; ++i) {
    new_knots[0][i] = points[i].x;
    new_knots[1][i] = points[i].y;
    new_knots[2][i] = double(points[i].z) + (i + 2 < count ? 0.75 : 0.0);
  }
  const size_t rows = static_cast<size_t>(interior);
  std::vector<double> diagonal(rows, 4.0 * h), off(rows, h), rhs(rows);
  for (int c = 0; c < 3; ++c) {
    const std::vector<double>& y = new_knots[c];
    for (int32_t i = 1; i <= interior; ++i)
      rhs[size_t(i - 1)] = 6.0 / h * ((y[size_t(i + 1)] - y[size_t(i)]) - (y[size_t(i)] - y[size_t(i - 1)]));
    // Diagonally dominant: the pivots never vanish.
    SolveTridiagonal(diagonal.data(), off.data(), off.data(), rhs.data(), new_second[c].data() + 1, interior);
  }
  for (int c = 0; c < 3; ++c) {
    knots[c] = std::move(new_knots[c]);
    second[c] = std::move(new_second[c]);
  }
  n = interior;
  return true;
}

void _spline::Evaluate(float t, _vec3& out) const {
  if (n <= 0) {
    out = {0, 0, 0};
    return;
  }
  const double h = 1.0 / double(n + 1);
  const double tt = std::isfinite(t) ? double(t) : 0.0;
  const double segment = std::floor(tt / h);
  // Clamped to 0..n so the end segments extend past [0, 1]. With n = 1, h = 0.5: t = 0.75 gives s
  // = 1, e = 0.25, b = 0.25; t = 1 gives floor(2) = 2 > n, so s = 1, e = 0, b = 0.5 and the result
  // is the last knot.
  const int32_t s = segment < 0.0 ? 0 : segment > double(n) ? n : int32_t(segment);
  const double e = double(s + 1) * h - tt;
  const double b = tt - double(s) * h;
  double value[3];
  for (int c = 0; c < 3; ++c) {
    const double m0 = second[c][size_t(s)], m1 = second[c][size_t(s + 1)];
    const double y0 = knots[c][size_t(s)], y1 = knots[c][size_t(s + 1)];
    value[c] = m0 * e * e * e / (6.0 * h) + m1 * b * b * b / (6.0 * h) + (y0 / h - m0 * h / 6.0) * e +
               (y1 / h - m1 * h / 6.0) * b;
  }
  out = {float(value[0]), float(value[1]), float(value[2])};
}
