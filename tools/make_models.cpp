// Writes the model of the default scene into gamedata/objs/gomba1/ (folder given as the first
// argument, default "gamedata/objs/gomba1"): gomba1.obj, gomba1.mtl and one PNG texture per
// material. The model is "gomba", a small mushroom character built from procedural surfaces
// (lathes, ellipsoids, superellipsoids and swept tubes).
//
// The shapes are built in engine axes (Z up, facing +X, standing on z = 0, metres) and written
// in the file's Y-up axes; the importer maps (x, y, z) back with (-x, z, y), a rotation, so the
// counter-clockwise winding seen from outside survives.
//
// The importer makes one mesh descriptor per material, numbered by the material's first use.
// Every part has its own group and material, written in the same order in both files:
//   #0 cap, #1 spots, #2 gills, #3 body, #4 eyes, #5 pupils, #6 brows, #7 mouth, #8 cheeks,
//   #9 hands, #10 feet, #11 base, #12 sprout.
//
// Only what the importer reads is written the way it reads it: numbers in fixed notation,
// names of letters, digits and '_', triangles "f v/vt/vn", a line feed after every line. The
// Kd colours are for other viewers; the engine takes its colour from map_Kd.
// Nothing depends on the clock or a library random generator, so every run writes the same
// bytes (tests/tools compares a fresh run with the committed files). Before writing, every part
// is checked: its triangles agree with their vertex normals, and a closed part meets every edge
// once in each direction and encloses a positive volume.
// Run from the repository root after a change: build/tools/make_models
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Small vector maths.

struct _v3 {
  double x, y, z;
};

_v3 operator+(_v3 a, _v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
_v3 operator-(_v3 a, _v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
_v3 operator*(_v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(_v3 a, _v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
_v3 Cross(_v3 a, _v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(_v3 a) { return std::sqrt(Dot(a, a)); }
_v3 Normalize(_v3 a) {
  const double l = Length(a);
  return l > 0 ? a * (1.0 / l) : _v3{0, 0, 0};
}

// A right-handed frame (x, y, z) whose z is the given axis and whose x leans towards the hint.
struct _frame {
  _v3 x, y, z;
};

_frame FrameFromAxis(_v3 axis, _v3 hint) {
  _frame f;
  f.z = Normalize(axis);
  f.x = Normalize(hint - f.z * Dot(hint, f.z));
  f.y = Cross(f.z, f.x);
  return f;
}

double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
double Mix(double a, double b, double t) { return a + (b - a) * t; }
double SmoothStep(double a, double b, double x) {
  const double t = Clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}
// Signed power, keeps superellipsoids symmetric.
double SignedPow(double w, double e) { return w < 0 ? -std::pow(-w, e) : std::pow(w, e); }

// ---------------------------------------------------------------------------------------------
// Parts: vertices with normals and texture coordinates, triangles counter-clockwise from outside.

struct _vertex {
  _v3 p;
  _v3 n;
  double s, t;
};

struct _part {
  std::string name;     // group name; the material is "gomba1_" + name
  _v3 kd;               // representative colour for the MTL
  bool closed;          // every piece encloses a volume (spots and gills are open sheets)
  std::vector<_vertex> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
};

// A surface over u (around, periodic) and v (along, 0..1) in engine axes.
using _surface = std::function<_v3(double u, double v)>;
// Texture coordinates of a surface point; by default (u, v).
using _uv_map = std::function<std::array<double, 2>(double u, double v)>;

// Outward normal: du x dv, with one-sided differences at the ends of v.
_v3 SurfaceNormal(const _surface& f, double u, double v) {
  constexpr double e = 1e-5;
  const _v3 du = f(u + e, v) - f(u - e, v);
  const double v0 = v - e < 0 ? v : v - e;
  const double v1 = v + e > 1 ? v : v + e;
  const _v3 dv = f(u, v1) - f(u, v0);
  return Normalize(Cross(du, dv));
}

// Samples the surface on an (nu + 1) x (nv + 1) grid. A row whose points all coincide is a pole:
// its normal is the mean of the normals just beside it, and its quads become single triangles
// (one pole vertex per column, with u at the column's middle).
void AddSurface(_part& part, int nu, int nv, const _surface& f, const _uv_map& uv = nullptr) {
  const int columns = nu + 1;
  std::vector<_v3> points(static_cast<size_t>(columns * (nv + 1)));
  std::vector<bool> pole(static_cast<size_t>(nv + 1));
  for (int j = 0; j <= nv; ++j) {
    const double v = static_cast<double>(j) / nv;
    for (int i = 0; i <= nu; ++i) points[static_cast<size_t>(j * columns + i)] = f(static_cast<double>(i) / nu, v);
    bool same = true;
    const _v3 first = points[static_cast<size_t>(j * columns)];
    for (int i = 1; i <= nu; ++i) same = same && Length(points[static_cast<size_t>(j * columns + i)] - first) < 1e-9;
    pole[static_cast<size_t>(j)] = same;
  }
  // Vertex of grid point (j, i), made on first use.
  std::vector<int64_t> made(points.size(), -1);
  auto vertex = [&](int j, int i) -> uint32_t {
    const size_t k = static_cast<size_t>(j * columns + i);
    if (made[k] >= 0) return static_cast<uint32_t>(made[k]);
    const double v = static_cast<double>(j) / nv;
    double u = static_cast<double>(i) / nu;
    _vertex out;
    out.p = points[k];
    if (pole[static_cast<size_t>(j)]) {
      const double side = j == 0 ? 1e-3 : 1 - 1e-3;
      _v3 sum = {0, 0, 0};
      for (int m = 0; m < nu; ++m) sum = sum + SurfaceNormal(f, static_cast<double>(m) / nu, side);
      out.n = Normalize(sum);
      u = (i + 0.5) / nu;
    } else {
      out.n = SurfaceNormal(f, u, v);
    }
    std::array<double, 2> st = uv ? uv(u, v) : std::array<double, 2>{u, v};
    out.s = st[0];
    out.t = st[1];
    made[k] = static_cast<int64_t>(part.vertices.size());
    part.vertices.push_back(out);
    return static_cast<uint32_t>(made[k]);
  };
  for (int j = 0; j < nv; ++j) {
    const bool low = pole[static_cast<size_t>(j)];
    const bool high = pole[static_cast<size_t>(j + 1)];
    for (int i = 0; i < nu; ++i) {
      if (low && high) continue;
      if (low) {
        part.triangles.push_back({vertex(j, i), vertex(j + 1, i + 1), vertex(j + 1, i)});
      } else if (high) {
        part.triangles.push_back({vertex(j, i), vertex(j, i + 1), vertex(j + 1, i)});
      } else {
        const uint32_t a = vertex(j, i), b = vertex(j, i + 1), c = vertex(j + 1, i + 1), d = vertex(j + 1, i);
        part.triangles.push_back({a, b, c});
        part.triangles.push_back({a, c, d});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Surface kinds.

// A profile (r, z) over t in 0..1, turned around the Z axis. Going outwards along the bottom,
// up the side and inwards over the top faces out. The profile is cut into pieces {end of t,
// end of v}; inside each piece v runs at even arc length, so the rows can be spent where the
// profile bends (a rounded rim) rather than where it is flat.
using _profile = std::function<std::array<double, 2>(double t)>;

struct _piece {
  double t_end, v_end;
};

struct _lathe {
  _profile profile;
  double seam;                  // angle of u = 0 (the back, so the seam hides)
  std::vector<_piece> pieces;
  std::vector<double> lengths;  // arc length at t = k / kSamples

  static constexpr int kSamples = 4096;

  _lathe(_profile p, double seam_angle, std::vector<_piece> cuts = {{1, 1}})
      : profile(std::move(p)), seam(seam_angle), pieces(std::move(cuts)) {
    lengths.resize(kSamples + 1);
    std::array<double, 2> last = profile(0);
    lengths[0] = 0;
    for (int k = 1; k <= kSamples; ++k) {
      const std::array<double, 2> q = profile(static_cast<double>(k) / kSamples);
      const double step = std::hypot(q[0] - last[0], q[1] - last[1]);
      lengths[static_cast<size_t>(k)] = lengths[static_cast<size_t>(k - 1)] + step;
      last = q;
    }
  }

  double LengthAt(double t) const {
    const double x = Clamp01(t) * kSamples;
    const size_t k = std::min(static_cast<size_t>(x), static_cast<size_t>(kSamples - 1));
    return Mix(lengths[k], lengths[k + 1], x - static_cast<double>(k));
  }

  // Profile parameter of v.
  double ParameterAt(double v) const {
    v = Clamp01(v);
    double t0 = 0, v0 = 0;
    size_t k = 0;
    while (k + 1 < pieces.size() && v > pieces[k].v_end) {
      t0 = pieces[k].t_end;
      v0 = pieces[k].v_end;
      ++k;
    }
    const double w = (v - v0) / (pieces[k].v_end - v0);
    const double target = Mix(LengthAt(t0), LengthAt(pieces[k].t_end), w);
    size_t lo = 0, hi = lengths.size() - 1;
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (lengths[mid] < target) lo = mid; else hi = mid;
    }
    const double span = lengths[hi] - lengths[lo];
    const double f = span > 0 ? (target - lengths[lo]) / span : 0;
    return (static_cast<double>(lo) + f) / kSamples;
  }

  _v3 At(double u, double v) const {
    const std::array<double, 2> q = profile(ParameterAt(v));
    const double a = seam + 2 * kPi * u;
    return {q[0] * std::cos(a), q[0] * std::sin(a), q[1]};
  }
};

// Unit superellipsoid with its poles on local z: e1 shapes the latitude (1 = round, below 1
// boxier), e2 the longitude. u = 0 lies on local -x.
_v3 UnitSuperellipsoid(double u, double v, double e1, double e2) {
  const double lat = kPi * v - kPi / 2;
  const double lon = 2 * kPi * u + kPi;
  const double c = SignedPow(std::cos(lat), e1);
  return {c * SignedPow(std::cos(lon), e2), c * SignedPow(std::sin(lon), e2), SignedPow(std::sin(lat), e1)};
}

// An ellipsoid (or superellipsoid) with radii along a right-handed frame, centred at c.
_surface Ellipsoid(_v3 c, _frame f, _v3 radii, double e1 = 1, double e2 = 1) {
  return [=](double u, double v) {
    const _v3 q = UnitSuperellipsoid(u, v, e1, e2);
    return c + f.x * (q.x * radii.x) + f.y * (q.y * radii.y) + f.z * (q.z * radii.z);
  };
}

// Planar texture coordinates of an ellipsoid seen from the front (from +x of its frame): the
// picture's right is the frame's +y, its top the frame's +z.
_uv_map FrontPicture() {
  return [](double u, double v) {
    const _v3 q = UnitSuperellipsoid(u, v, 1, 1);
    return std::array<double, 2>{0.5 + 0.5 * q.y, 0.5 + 0.5 * q.z};
  };
}

// A tube around a curve, its radius given along the curve; the ends close where the radius is
// 0. The side vector (pointing away from what the tube lies on) fixes the tube's frame.
struct _tube {
  std::function<_v3(double t)> curve;
  std::function<double(double t)> radius;
  std::function<_v3(double t)> side;

  _v3 At(double u, double v) const {
    constexpr double e = 1e-5;
    const _v3 c = curve(v);
    const _v3 tangent = Normalize(curve(v + e) - curve(v - e));
    const _v3 s = side(v);
    const _v3 n = Normalize(s - tangent * Dot(s, tangent));
    const _v3 b = Cross(tangent, n);
    const double a = 2 * kPi * u + kPi;  // seam towards the surface underneath
    return c + (n * std::cos(a) + b * std::sin(a)) * radius(v);
  }
};

// Radius of a tube with round tips at both ends.
double RoundTips(double t, double r) { return r * std::sqrt(std::max(0.0, std::sin(kPi * Clamp01(t)))); }

// ---------------------------------------------------------------------------------------------
// The character's measures (metres).

// Body: an egg from z = 0.08 to 1.08 around the Z axis, widest just below its middle.
constexpr double kBodyMid = 0.58;
constexpr double kBodyHalf = 0.50;
constexpr double kBodyRadius = 0.32;

std::array<double, 2> BodyProfile(double t) {
  const double a = kPi * t - kPi / 2;
  const double s = std::sin(a), c = std::cos(a);
  return {kBodyRadius * std::pow(std::max(c, 0.0), 0.72) * (1 - 0.16 * s), kBodyMid + kBodyHalf * s};
}

// Point on the body at azimuth phi (radians from +X towards +Y) and height z, moved out along
// the body normal by lift; also gives the normal.
_v3 BodyPoint(double phi, double z, double lift, _v3* normal = nullptr) {
  const double t = (std::asin((z - kBodyMid) / kBodyHalf) + kPi / 2) / kPi;
  const std::array<double, 2> q = BodyProfile(t);
  const std::array<double, 2> q0 = BodyProfile(t - 1e-5), q1 = BodyProfile(t + 1e-5);
  const double dr = q1[0] - q0[0], dz = q1[1] - q0[1];
  const _v3 radial = {std::cos(phi), std::sin(phi), 0};
  const _v3 n = Normalize(radial * dz + _v3{0, 0, -dr});
  if (normal) *normal = n;
  return radial * q[0] + _v3{0, 0, q[1]} + n * lift;
}

// A frame on the body: x along the normal, y sideways (+Y side of the face), z up the surface.
_frame BodyFrame(double phi, double z) {
  _v3 n;
  BodyPoint(phi, z, 0, &n);
  _frame f;
  f.x = n;
  f.z = Normalize(_v3{0, 0, 1} - n * n.z);
  f.y = Cross(f.z, f.x);
  return f;
}

// Cap: a rounded rim (radius kRimRound around r = kCapRadius - kRimRound, z = kCapRim), then a
// superellipse dome up to kCapTop.
constexpr double kCapRadius = 0.64;
constexpr double kRimRound = 0.05;
constexpr double kCapRim = 0.93;
constexpr double kCapTop = 1.42;
constexpr double kDomeExponent = 2.5;
constexpr double kRimShare = 0.12;  // part of the profile parameter given to the rim arc

std::array<double, 2> CapProfile(double t) {
  if (t < kRimShare) {
    const double a = -kPi / 2 + (t / kRimShare) * (kPi / 2);
    return {kCapRadius - kRimRound + kRimRound * std::cos(a), kCapRim + kRimRound * std::sin(a)};
  }
  const double a = (t - kRimShare) / (1 - kRimShare) * (kPi / 2);
  return {kCapRadius * std::pow(std::cos(a), 2 / kDomeExponent),
          kCapRim + (kCapTop - kCapRim) * std::pow(std::sin(a), 2 / kDomeExponent)};
}

// Nearest point of the cap to p (searched in p's half plane through the axis), with the cap's
// outward normal there.
_v3 CapPoint(_v3 p, _v3* normal) {
  const double r = std::hypot(p.x, p.y);
  const _v3 radial = r > 1e-12 ? _v3{p.x / r, p.y / r, 0} : _v3{1, 0, 0};
  auto distance = [&](double t) {
    const std::array<double, 2> q = CapProfile(t);
    return (q[0] - r) * (q[0] - r) + (q[1] - p.z) * (q[1] - p.z);
  };
  constexpr int kSteps = 512;
  int best = 0;
  for (int k = 1; k <= kSteps; ++k)
    if (distance(static_cast<double>(k) / kSteps) < distance(static_cast<double>(best) / kSteps)) best = k;
  double lo = std::max(0, best - 1) / static_cast<double>(kSteps);
  double hi = std::min(kSteps, best + 1) / static_cast<double>(kSteps);
  for (int k = 0; k < 100; ++k) {  // golden-section refinement
    const double m1 = hi - (hi - lo) * 0.6180339887498949;
    const double m2 = lo + (hi - lo) * 0.6180339887498949;
    if (distance(m1) < distance(m2)) hi = m2; else lo = m1;
  }
  const double t = (lo + hi) / 2;
  const std::array<double, 2> q = CapProfile(t);
  const std::array<double, 2> q0 = CapProfile(std::max(0.0, t - 1e-6)), q1 = CapProfile(std::min(1.0, t + 1e-6));
  *normal = Normalize(radial * (q1[1] - q0[1]) + _v3{0, 0, -(q1[0] - q0[0])});
  return radial * q[0] + _v3{0, 0, q[1]};
}

// Gills: the cap's underside, from inside the body out to the bottom of the rim.
constexpr double kGillsInner = 0.15;
constexpr double kGillsInnerZ = 0.99;

std::array<double, 2> GillsProfile(double t) {
  const double r = Mix(kGillsInner, kCapRadius - kRimRound, t);
  // Slightly arched: the underside rises towards the stem.
  const double z = Mix(kGillsInnerZ, kCapRim - kRimRound, t) + 0.03 * std::sin(kPi * t);
  return {r, z};
}

// ---------------------------------------------------------------------------------------------
// The thirteen parts.

_part MakeCap() {
  _part part{"cap", {0.84, 0.16, 0.12}, false, {}, {}};
  // Two rows of twelve for the rounded rim, the rest for the dome.
  const _lathe lathe(CapProfile, kPi, {{kRimShare, 2.0 / 12}, {1, 1}});
  AddSurface(part, 32, 12, [&](double u, double v) { return lathe.At(u, v); });
  return part;
}

_part MakeSpots() {
  _part part{"spots", {0.97, 0.95, 0.88}, false, {}, {}};
  // Each spot is centred where the cap comes nearest to a point at the given azimuth (degrees,
  // 0 = front), one metre from the axis (none for the top spot), and height: one on top, a
  // ring of five low on the dome, a ring of five higher up between them.
  struct _spot {
    double azimuth, reach, height, radius;
  };
  const _spot spots[] = {
      {0, 0, 1.6, 0.10},
      {10, 1, 1.10, 0.115}, {82, 1, 1.10, 0.115},  {154, 1, 1.10, 0.115},
      {226, 1, 1.10, 0.115}, {298, 1, 1.10, 0.115},
      {46, 1, 1.42, 0.085}, {118, 1, 1.42, 0.085}, {190, 1, 1.42, 0.085},
      {262, 1, 1.42, 0.085}, {334, 1, 1.42, 0.085},
  };
  for (const _spot& s : spots) {
    const double a = s.azimuth * kPi / 180;
    _v3 n;
    const _v3 centre = CapPoint(_v3{s.reach * std::cos(a), s.reach * std::sin(a), s.height}, &n);
    const _frame f = FrameFromAxis(n, _v3{-std::sin(a), std::cos(a), 0});
    const double radius = s.radius;
    AddSurface(part, 14, 3, [=](double u, double v) {
      const double rho = 1 - v;  // edge at v = 0, centre at v = 1
      const double w = 2 * kPi * u;
      const _v3 q = centre + (f.x * std::cos(w) + f.y * std::sin(w)) * (rho * radius);
      _v3 normal;
      const _v3 on = CapPoint(q, &normal);
      // A button: sunk at the edge, a rounded top about 1.8 cm above the cap.
      const double h = -0.008 + 0.026 * std::sqrt(std::max(0.0, 1 - rho * rho));
      return on + normal * h;
    });
  }
  return part;
}

_part MakeGills() {
  _part part{"gills", {0.93, 0.85, 0.70}, false, {}, {}};
  const _lathe lathe(GillsProfile, kPi);
  AddSurface(part, 32, 3, [&](double u, double v) { return lathe.At(u, v); });
  return part;
}

_part MakeBody() {
  _part part{"body", {0.98, 0.91, 0.78}, true, {}, {}};
  const _lathe lathe(BodyProfile, kPi);
  AddSurface(part, 26, 14, [&](double u, double v) { return lathe.At(u, v); });
  return part;
}

// Eyes sit at these azimuths (degrees) and height; their radii along (normal, side, up).
constexpr double kEyeAzimuth = 19.5;
constexpr double kEyeZ = 0.64;
constexpr _v3 kEyeRadii = {0.05, 0.068, 0.105};

_part MakeEyes() {
  _part part{"eyes", {0.98, 0.98, 0.98}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    const double phi = side * kEyeAzimuth * kPi / 180;
    const _frame f = BodyFrame(phi, kEyeZ);
    const _v3 c = BodyPoint(phi, kEyeZ, -0.022);
    AddSurface(part, 14, 8, Ellipsoid(c, {f.x, f.y, f.z}, kEyeRadii), FrontPicture());
  }
  return part;
}

_part MakePupils() {
  _part part{"pupils", {0.08, 0.06, 0.06}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    const double phi = side * kEyeAzimuth * kPi / 180;
    const _frame f = BodyFrame(phi, kEyeZ);
    const _v3 eye = BodyPoint(phi, kEyeZ, -0.022);
    // On the eye's front, a little low and towards the nose: a soft, friendly look.
    const double dy = -side * 0.012, dz = -0.018;
    const double ey = dy / kEyeRadii.y, ez = dz / kEyeRadii.z;
    const double dx = kEyeRadii.x * std::sqrt(1 - ey * ey - ez * ez);
    const _v3 c = eye + f.x * (dx - 0.012) + f.y * dy + f.z * dz;
    AddSurface(part, 10, 5, Ellipsoid(c, {f.x, f.y, f.z}, {0.022, 0.043, 0.064}), FrontPicture());
  }
  return part;
}

_part MakeBrows() {
  _part part{"brows", {0.30, 0.18, 0.10}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    _tube tube;
    // From the inner end (near the middle) outwards, arched, the inner end a little lower.
    tube.curve = [side](double t) {
      const double phi = side * (9 + 22 * t) * kPi / 180;
      const double z = 0.788 + 0.022 * std::sin(kPi * t) + 0.01 * t;
      return BodyPoint(phi, z, 0.006);
    };
    tube.radius = [](double t) { return RoundTips(t, 0.017); };
    tube.side = [side](double t) {
      _v3 n;
      BodyPoint(side * (9 + 22 * t) * kPi / 180, 0.79, 0, &n);
      return n;
    };
    AddSurface(part, 8, 7, [tube](double u, double v) { return tube.At(u, v); });
  }
  return part;
}

_part MakeMouth() {
  _part part{"mouth", {0.45, 0.10, 0.10}, true, {}, {}};
  _tube tube;
  // A smile from the left corner to the right, lowest in the middle, corners curling up.
  tube.curve = [](double t) {
    const double phi = (-15 + 30 * t) * kPi / 180;
    const double z = 0.505 - 0.032 * std::sin(kPi * t);
    return BodyPoint(phi, z, 0.004);
  };
  tube.radius = [](double t) { return RoundTips(t, 0.016); };
  tube.side = [](double t) {
    _v3 n;
    BodyPoint((-15 + 30 * t) * kPi / 180, 0.49, 0, &n);
    return n;
  };
  AddSurface(part, 8, 12, [tube](double u, double v) { return tube.At(u, v); });
  return part;
}

_part MakeCheeks() {
  _part part{"cheeks", {0.98, 0.60, 0.62}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    const double phi = side * 33 * kPi / 180;
    const _frame f = BodyFrame(phi, 0.535);
    const _v3 c = BodyPoint(phi, 0.535, -0.005);
    AddSurface(part, 10, 4, Ellipsoid(c, {f.x, f.y, f.z}, {0.012, 0.048, 0.032}), FrontPicture());
  }
  return part;
}

_part MakeHands() {
  _part part{"hands", {0.97, 0.96, 0.93}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    // A short arm out of the body's side, bending down to the hand.
    const _v3 shoulder = {0.0, side * 0.22, 0.50};
    const _v3 elbow = {0.03, side * 0.34, 0.44};
    const _v3 hand = {0.05, side * 0.39, 0.35};
    _tube arm;
    arm.curve = [=](double t) {
      const double s = 1 - t;
      return shoulder * (s * s) + elbow * (2 * s * t) + hand * (t * t);
    };
    arm.radius = [](double t) { return RoundTips(t, 0.04); };
    arm.side = [](double) { return _v3{1, 0, 0}; };
    AddSurface(part, 8, 5, [arm](double u, double v) { return arm.At(u, v); });
    // A mitten, slightly flattened, with a thumb on its inner side pointing up.
    const _frame f = FrameFromAxis(_v3{0.25, side * 0.35, 1}, _v3{1, 0, 0});
    AddSurface(part, 12, 6, Ellipsoid(hand, f, {0.068, 0.06, 0.078}));
    const _v3 thumb = hand + _v3{0.035, -side * 0.03, 0.05};
    const _frame thumb_frame = FrameFromAxis(_v3{0.35, -side * 0.35, 1}, _v3{1, 0, 0});
    AddSurface(part, 8, 4, Ellipsoid(thumb, thumb_frame, {0.024, 0.026, 0.042}));
  }
  return part;
}

_part MakeFeet() {
  _part part{"feet", {0.47, 0.29, 0.17}, true, {}, {}};
  for (double side : {-1.0, 1.0}) {
    const double yaw = side * 14 * kPi / 180;
    const _v3 forward = {std::cos(yaw), std::sin(yaw), 0};
    const _frame f = FrameFromAxis(_v3{0, 0, 1}, forward);
    // A rounded box resting on the base (its bottom 1 cm into the disc).
    AddSurface(part, 12, 7, Ellipsoid({0.07, side * 0.14, 0.105}, f, {0.17, 0.10, 0.085}, 0.6, 1.0));
  }
  return part;
}

constexpr double kBaseRadius = 0.60;
constexpr double kBaseTop = 0.03;

std::array<double, 2> BaseProfile(double t) {
  // Bottom from the axis outwards, a rounded edge, then the top back to the axis.
  constexpr double edge = 0.015;
  constexpr double flat = kBaseRadius - edge;
  if (t < 0.3) return {flat * t / 0.3, 0};
  if (t < 0.7) {
    const double a = -kPi / 2 + (t - 0.3) / 0.4 * kPi;
    return {flat + edge * std::cos(a), edge + edge * std::sin(a)};
  }
  return {flat * (1 - (t - 0.7) / 0.3), kBaseTop};
}

_part MakeBase() {
  _part part{"base", {0.36, 0.62, 0.25}, true, {}, {}};
  // One row for the flat bottom, three for the rounded edge, one for the flat top.
  const _lathe lathe(BaseProfile, kPi, {{0.3, 1.0 / 5}, {0.7, 4.0 / 5}, {1, 1}});
  // Texture seen from above, so the grass has no seam or pinch.
  AddSurface(part, 36, 5, [&](double u, double v) { return lathe.At(u, v); },
             [&](double u, double v) {
               const _v3 p = lathe.At(u, v);
               return std::array<double, 2>{0.5 + 0.5 * p.y / kBaseRadius, 0.5 + 0.5 * p.x / kBaseRadius};
             });
  return part;
}

_part MakeSprout() {
  _part part{"sprout", {0.40, 0.72, 0.22}, true, {}, {}};
  // A short curved stalk out of the cap's top, two leaves at its tip.
  const _v3 root = {0.0, 0.0, kCapTop - 0.06};
  const _v3 bend = {-0.005, 0.0, kCapTop + 0.05};
  const _v3 tip = {-0.03, 0.0, kCapTop + 0.10};
  _tube stalk;
  stalk.curve = [=](double t) {
    const double s = 1 - t;
    return root * (s * s) + bend * (2 * s * t) + tip * (t * t);
  };
  stalk.radius = [](double t) { return RoundTips(t, 0.016); };
  stalk.side = [](double) { return _v3{1, 0, 0}; };
  AddSurface(part, 8, 6, [stalk](double u, double v) { return stalk.At(u, v); });
  for (double side : {-1.0, 1.0}) {
    const _v3 dir = Normalize(_v3{-0.25, side * 1.0, 0.55});
    const _v3 centre = tip + dir * 0.07;
    const _frame f = FrameFromAxis(dir, _v3{0, 0, 1});
    AddSurface(part, 8, 6, Ellipsoid(centre, f, {0.012, 0.042, 0.08}));
  }
  return part;
}

// ---------------------------------------------------------------------------------------------
// Checks before writing.

// Every triangle agrees with its vertex normals; in a closed part every edge is met once in
// each direction (compared by position, since seams and poles repeat positions) and the
// enclosed volume is positive.
bool CheckPart(const _part& part) {
  double volume = 0;
  int disagree = 0;
  std::map<std::array<int64_t, 6>, int> edges;
  auto key = [](_v3 a) {
    return std::array<int64_t, 3>{std::llround(a.x * 1e6), std::llround(a.y * 1e6), std::llround(a.z * 1e6)};
  };
  for (const auto& tri : part.triangles) {
    const _v3 a = part.vertices[tri[0]].p, b = part.vertices[tri[1]].p, c = part.vertices[tri[2]].p;
    volume += Dot(a, Cross(b, c)) / 6;
    const _v3 face = Cross(b - a, c - a);
    const _v3 mean = part.vertices[tri[0]].n + part.vertices[tri[1]].n + part.vertices[tri[2]].n;
    if (Dot(face, mean) <= 0) ++disagree;
    for (int k = 0; k < 3; ++k) {
      const auto p = key(part.vertices[tri[static_cast<size_t>(k)]].p);
      const auto q = key(part.vertices[tri[static_cast<size_t>((k + 1) % 3)]].p);
      ++edges[{p[0], p[1], p[2], q[0], q[1], q[2]}];
      --edges[{q[0], q[1], q[2], p[0], p[1], p[2]}];
    }
  }
  int open = 0;
  for (const auto& e : edges) open += e.second != 0;
  if (disagree || (part.closed && (open || volume <= 0))) {
    std::fprintf(stderr, "make_models: part %s: %d triangles against their normals, %d open edges, volume %g\n",
                 part.name.c_str(), disagree, open, volume);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Textures.

uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

double Lattice(int x, int y, int period_x, int period_y, uint32_t seed) {
  x = ((x % period_x) + period_x) % period_x;
  y = ((y % period_y) + period_y) % period_y;
  return Hash(x, y, seed) / 4294967295.0;
}

// Value noise in 0..1 over s, t in 0..1, tiling with the given cell counts.
double Noise(double s, double t, int cells_x, int cells_y, uint32_t seed) {
  const double x = s * cells_x, y = t * cells_y;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Lattice(x0, y0, cells_x, cells_y, seed), b = Lattice(x0 + 1, y0, cells_x, cells_y, seed);
  const double c = Lattice(x0, y0 + 1, cells_x, cells_y, seed), d = Lattice(x0 + 1, y0 + 1, cells_x, cells_y, seed);
  return Mix(Mix(a, b, sx), Mix(c, d, sx), sy);
}

// Four octaves, centred on 0 (about -0.5..0.5).
double Fbm(double s, double t, int cells_x, int cells_y, uint32_t seed) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (int k = 0; k < 4; ++k) {
    sum += amplitude * (Noise(s, t, cells_x << k, cells_y << k, seed + static_cast<uint32_t>(k)) - 0.5);
    total += amplitude;
    amplitude *= 0.5;
  }
  return sum / total;
}

using _colour = std::array<double, 3>;
_colour Scale(_colour c, double k) { return {c[0] * k, c[1] * k, c[2] * k}; }
_colour MixColour(_colour a, _colour b, double t) {
  return {Mix(a[0], b[0], t), Mix(a[1], b[1], t), Mix(a[2], b[2], t)};
}

// Colour of texture coordinates (s, t); t = 0 is the picture's bottom row, as in the model.
using _painter = std::function<_colour(double s, double t)>;

struct _texture {
  std::string part;
  int side;
  _painter paint;
};

std::vector<_texture> Textures() {
  std::vector<_texture> list;
  list.push_back({"cap", 256, [](double s, double t) {
                    // Red, darker towards the rim, with a soft mottle that tiles around.
                    const _colour red = {0.86, 0.15, 0.11};
                    const double shade = 0.78 + 0.26 * SmoothStep(0.0, 0.7, t);
                    const double mottle = Fbm(s, t, 8, 4, 11);
                    return Scale(red, shade * (1 + 0.35 * mottle));
                  }});
  list.push_back({"spots", 64, [](double s, double t) {
                    // Cream white, a faint ring near the edge (t = 0).
                    const _colour white = {0.98, 0.96, 0.90};
                    const double ring = 0.9 + 0.1 * SmoothStep(0.0, 0.35, t);
                    return Scale(white, ring * (1 + 0.08 * Fbm(s, t, 4, 4, 21)));
                  }});
  list.push_back({"gills", 128, [](double s, double t) {
                    // Fine radial gill lines on beige, darker towards the stem (t = 0).
                    const _colour beige = {0.90, 0.80, 0.64};
                    const double lines = 0.5 + 0.5 * std::cos(2 * kPi * 64 * s + 2.0 * Fbm(s, t, 16, 2, 31));
                    const double depth = 0.72 + 0.28 * SmoothStep(0.0, 0.8, t);
                    return Scale(beige, depth * (1 - 0.22 * lines * lines));
                  }});
  list.push_back({"body", 256, [](double s, double t) {
                    // Ivory with faint fibres running up the stem, shaded at the bottom.
                    const _colour ivory = {0.99, 0.92, 0.79};
                    const double fibres = Fbm(s, t, 48, 3, 41);
                    const double blotch = Fbm(s, t, 6, 4, 43);
                    const double foot = 0.82 + 0.18 * SmoothStep(0.0, 0.35, t);
                    return Scale(ivory, foot * (1 + 0.10 * fibres + 0.05 * blotch));
                  }});
  list.push_back({"eyes", 64, [](double s, double t) {
                    // White with a cool shade towards the rim of the eye.
                    const double d = std::hypot(s - 0.5, t - 0.5) * 2;
                    return MixColour({1.0, 1.0, 1.0}, {0.78, 0.82, 0.90}, SmoothStep(0.55, 1.0, d));
                  }});
  list.push_back({"pupils", 64, [](double s, double t) {
                    // Near black with a warm brown ring and two white highlights, upper left.
                    const double d = std::hypot(s - 0.5, t - 0.5) * 2;
                    _colour c = MixColour({0.05, 0.04, 0.05}, {0.30, 0.18, 0.10}, SmoothStep(0.55, 0.95, d) * 0.6);
                    const double big = std::hypot((s - 0.36) / 0.13, (t - 0.68) / 0.11);
                    const double small = std::hypot((s - 0.62) / 0.06, (t - 0.38) / 0.05);
                    const double light =
                        std::max(1 - SmoothStep(0.8, 1.0, big), 0.8 * (1 - SmoothStep(0.7, 1.0, small)));
                    return MixColour(c, {1.0, 1.0, 1.0}, light);
                  }});
  list.push_back({"brows", 64, [](double s, double t) {
                    const _colour brown = {0.32, 0.19, 0.11};
                    return Scale(brown, 1 + 0.25 * Fbm(s, t, 4, 8, 61));
                  }});
  list.push_back({"mouth", 64, [](double s, double t) {
                    const _colour red = {0.50, 0.12, 0.12};
                    return Scale(red, 1 + 0.15 * Fbm(s, t, 4, 8, 71));
                  }});
  list.push_back({"cheeks", 64, [](double s, double t) {
                    // Pink blush, warmest in the middle.
                    const double d = std::hypot(s - 0.5, t - 0.5) * 2;
                    return MixColour({1.0, 0.56, 0.60}, {0.98, 0.74, 0.70}, SmoothStep(0.2, 1.0, d));
                  }});
  list.push_back({"hands", 64, [](double s, double t) {
                    const _colour glove = {0.97, 0.96, 0.93};
                    return Scale(glove, 1 + 0.06 * Fbm(s, t, 4, 4, 91));
                  }});
  list.push_back({"feet", 128, [](double s, double t) {
                    // Brown leather, darker sole (bottom rows of the latitude).
                    const _colour brown = {0.50, 0.31, 0.18};
                    const double sole = 0.6 + 0.4 * SmoothStep(0.18, 0.32, t);
                    return Scale(brown, sole * (1 + 0.22 * Fbm(s, t, 8, 4, 101)));
                  }});
  list.push_back({"base", 256, [](double s, double t) {
                    // Grass seen from above: mottled greens with fine blade speckle.
                    const _colour light = {0.46, 0.72, 0.30}, dark = {0.24, 0.50, 0.18};
                    const double patches = Clamp01(0.5 + 1.6 * Fbm(s, t, 6, 6, 111));
                    const double blades = Noise(s, t, 128, 128, 113);
                    return Scale(MixColour(dark, light, patches), 0.85 + 0.25 * blades);
                  }});
  list.push_back({"sprout", 64, [](double s, double t) {
                    // Leaf green with a lighter midrib along the middle of both faces (u = 0 and 0.5).
                    const _colour green = {0.36, 0.70, 0.20};
                    const double rib = std::max(0.0, 1 - std::fabs(std::fmod(s * 2 + 0.5, 1.0) - 0.5) * 40);
                    return MixColour(Scale(green, 1 + 0.15 * Fbm(s, t, 4, 4, 121)), {0.70, 0.90, 0.45}, rib * 0.6);
                  }});
  return list;
}

bool WriteTexture(const std::string& path, const _texture& texture) {
  const int n = texture.side;
  std::vector<unsigned char> rgb(static_cast<size_t>(n) * n * 3);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Texel centres; the first row is the top of the picture, t = 1.
      const _colour c = texture.paint((x + 0.5) / n, 1 - (y + 0.5) / n);
      for (int k = 0; k < 3; ++k)
        rgb[(static_cast<size_t>(y) * n + x) * 3 + k] = static_cast<unsigned char>(std::lround(Clamp01(c[k]) * 255));
    }
  }
  return tool_png::WritePng("make_models", path, n, n, 3, rgb);
}

// ---------------------------------------------------------------------------------------------
// OBJ and MTL text.

// Fixed notation, never "-0".
std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", x);
  std::string s = text;
  if (s == "-0.00000") s = "0.00000";
  return s;
}

// Engine axes to the file's Y-up axes: the importer stores (x, y, z) as (-x, z, y).
_v3 ToFile(_v3 p) { return {-p.x, p.z, p.y}; }

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "make_models: cannot write %s\n", path.c_str());
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) std::fprintf(stderr, "make_models: write failed on %s\n", path.c_str());
  return written && closed;
}

std::string ObjText(const std::vector<_part>& parts) {
  std::string out;
  size_t triangles = 0;
  for (const _part& p : parts) triangles += p.triangles.size();
  out += "# gomba1: a small mushroom character, the model of the default scene\n";
  out += "# written by tools/make_models; Y up, 1 unit = 1 metre, " + std::to_string(triangles) + " triangles\n";
  out += "mtllib gomba1.mtl\n";
  out += "o gomba1\n";
  uint32_t base = 1;
  for (const _part& p : parts) {
    out += "g " + p.name + "\n";
    out += "usemtl gomba1_" + p.name + "\n";
    for (const _vertex& v : p.vertices) {
      const _v3 q = ToFile(v.p);
      out += "v " + Number(q.x) + " " + Number(q.y) + " " + Number(q.z) + "\n";
    }
    for (const _vertex& v : p.vertices) out += "vt " + Number(v.s) + " " + Number(v.t) + "\n";
    for (const _vertex& v : p.vertices) {
      const _v3 n = ToFile(v.n);
      out += "vn " + Number(n.x) + " " + Number(n.y) + " " + Number(n.z) + "\n";
    }
    for (const auto& tri : p.triangles) {
      out += "f";
      for (uint32_t k : tri) {
        const std::string i = std::to_string(base + k);
        out += " " + i + "/" + i + "/" + i;
      }
      out += "\n";
    }
    base += static_cast<uint32_t>(p.vertices.size());
  }
  return out;
}

std::string MtlText(const std::vector<_part>& parts) {
  std::string out = "# gomba1 materials: one per part, colour in the diffuse map\n";
  for (const _part& p : parts) {
    char kd[96];
    std::snprintf(kd, sizeof kd, "Kd %.3f %.3f %.3f\n", p.kd.x, p.kd.y, p.kd.z);
    out += "\nnewmtl gomba1_" + p.name + "\n";
    out += kd;
    out += "map_Kd gomba1_" + p.name + ".png\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "gamedata/objs/gomba1";
  const std::vector<_part> parts = {MakeCap(),   MakeSpots(), MakeGills(),  MakeBody(),  MakeEyes(),
                                    MakePupils(), MakeBrows(), MakeMouth(),  MakeCheeks(), MakeHands(),
                                    MakeFeet(),   MakeBase(),  MakeSprout()};
  bool ok = true;
  for (const _part& p : parts) ok = CheckPart(p) && ok;
  if (!ok) return 1;
  ok = WriteText(folder + "/gomba1.obj", ObjText(parts)) && ok;
  ok = WriteText(folder + "/gomba1.mtl", MtlText(parts)) && ok;
  for (const _texture& t : Textures()) ok = WriteTexture(folder + "/gomba1_" + t.part + ".png", t) && ok;
  return ok ? 0 : 1;
}
