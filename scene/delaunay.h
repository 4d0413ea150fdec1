// 2D Delaunay subdivision (Guibas-Stolfi divide and conquer) with exact adaptive predicates.
#pragma once

#include <cstdint>

// Result of Delaunay2D, owned by the caller until FreeDelaunay2D.
struct _delaunay2d {
  uint32_t point_count = 0;
  double* points = nullptr;  // point_count (x, y) pairs, a copy of the input
  uint32_t face_count = 0;
  // For each face: its vertex count k, then k input point indices. Face 0 is the outer face
  // (the convex hull, clockwise); the others are convex and counter-clockwise: triangles, or
  // larger polygons where more than three points lie on one empty circle.
  int32_t* faces = nullptr;
  uint32_t face_data_count = 0;  // int32 entries in faces
};

// Always returns a result. It has no faces when fewer than three distinct points are given
// or all of them lie on one line. Repeated points are used once (the first of them in input
// order); points with a non-finite coordinate are left out.
_delaunay2d* Delaunay2D(const double* points, uint32_t n);
void FreeDelaunay2D(_delaunay2d* result);

// Exact signs (computed adaptively): orient > 0 when r lies strictly left of p -> q;
// incircle > 0 when d lies inside the circle through a, b, c taken counter-clockwise, 0 when
// the four points are cocircular. The values carry the sign only.
double DelaunayOrient(const double p[2], const double q[2], const double r[2]);
double DelaunayInCircle(const double a[2], const double b[2], const double c[2], const double d[2]);
