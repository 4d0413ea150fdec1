// Exact orientation and in-circle tests on integer points (spread below 2^28), independent of
// the triangulation's own predicates, for checking its results.
#pragma once

#include <cstdint>

namespace exact {

using i128 = __int128;

struct IPoint {
  int64_t x, y;
};

inline int Sign(i128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline int Orient(const IPoint& p, const IPoint& q, const IPoint& r) {
  return Sign(i128(q.x - p.x) * (r.y - p.y) - i128(q.y - p.y) * (r.x - p.x));
}

// > 0 when d lies inside the circle through the counter-clockwise a, b, c.
inline int InCircle(const IPoint& a, const IPoint& b, const IPoint& c, const IPoint& d) {
  const i128 adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
  const i128 alift = adx * adx + ady * ady, blift = bdx * bdx + bdy * bdy, clift = cdx * cdx + cdy * cdy;
  return Sign(alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) + clift * (adx * bdy - bdx * ady));
}

}  // namespace exact
