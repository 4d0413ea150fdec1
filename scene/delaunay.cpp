/*
 * Builds a 2D Delaunay subdivision. Delaunay2D drops non-finite and repeated points, sorts the
 * rest by x then y, and hands them to a half-edge builder that triangulates each half recursively
 * and merges the halves upward from their lower common tangent. Every geometric decision goes
 * through DelaunayOrient and DelaunayInCircle. These return the rounded determinant when an error
 * bound proves its sign, and otherwise recompute it exactly with expansion arithmetic. After the
 * merge the outer face is tagged, diagonals between cocircular triangle pairs are deleted, and
 * each face is walked once to list its input indices. The builder holds a reference to the sorted
 * points and writes each point's outgoing half-edge into them.
 */
#include "scene/delaunay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"

// The exact arithmetic below relies on every product and sum being rounded on its own: a fused
// multiply-add would silently lose the error terms.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// ---- Adaptive predicates (Shewchuk's expansion arithmetic) ----

struct _predicate_constants {
  double epsilon;
  // Multiplier that splits a double into two halves of about 26 bits each.
  double splitter;
  // Relative error bound for the rounded orientation determinant, multiplied by the sum of the
  // magnitudes of its two products.
  double orient_bound;    // (3 + 16 e) e
  // Relative error bound for the rounded incircle determinant, scaled by its permanent: the same
  // expansion with every term taken in magnitude.
  double incircle_bound;  // (10 + 96 e) e
};

// For IEEE doubles the loop runs 53 times. epsilon ends at 2^-53, since 1 + 2^-53 rounds to 1
// under round-to-even. splitter doubles on iterations 1, 3, ..., 53, which gives 2^27 before the
// final + 1. The check != last_check test also ends the loop where 1 + epsilon stops changing
// without reaching 1.
_predicate_constants ComputeConstants() {
  // Halve until 1 + epsilon rounds to 1; the splitter splits a double into two halves.
  double half = 0.5, check = 1.0, last_check;
  double epsilon = 1.0, splitter = 1.0;
  bool every_other = true;
  do {
    last_check = check;
    epsilon *= half;
    if (every_other) splitter *= 2.0;
    every_other = !every_other;
    check = 1.0 + epsilon;
  } while (check != 1.0 && check != last_check);
  splitter += 1.0;
  return {epsilon, splitter, (3.0 + 16.0 * epsilon) * epsilon, (10.0 + 96.0 * epsilon) * epsilon};
}

const _predicate_constants& Constants() {
  // Computed once, on first use; C++ makes the initialisation of a local static thread-safe.
  static const _predicate_constants constants = ComputeConstants();
  return constants;
}

// x is the rounded sum and y its rounding error, so x + y equals a + b exactly. bv and av are the
// parts of x contributed by b and by a.
inline void TwoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// |a| >= |b|
inline void FastTwoSum(double a, double b, double& x, double& y) {
  // y is the exact rounding error of x only when |a| >= |b| or a is zero.
  x = a + b;
  y = b - (x - a);
}

// Difference counterpart of TwoSum: x + y equals a - b exactly.
inline void TwoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x;
  const double av = x + bv;
  y = (a - av) + (bv - b);
}

inline void Split(double a, double& hi, double& lo) {
  // hi keeps the upper half of a's significand and lo the rest, and hi + lo equals a exactly. Each
  // half is small enough that products of halves are exact.
  const double c = Constants().splitter * a;
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

inline void TwoProduct(double a, double b, double& x, double& y) {
  // x is the rounded product. y is its error, found by subtracting the exact partial products of
  // the halves from x in turn, so x + y equals a * b.
  x = a * b;
  double ahi, alo, bhi, blo;
  Split(a, ahi, alo);
  Split(b, bhi, blo);
  const double err1 = x - (ahi * bhi);
  const double err2 = err1 - (alo * bhi);
  const double err3 = err2 - (ahi * blo);
  y = (alo * blo) - err3;
}

// Expansions: nonoverlapping components in increasing magnitude, zeros removed (at least one
// component; the last one carries the sign).

// h holds elen + flen.
int ExpansionSum(int elen, const double* e, int flen, const double* f, double* h) {
  double q, q_new, hh;
  int ei = 0, fi = 0, hi = 0;
  // Both inputs must have at least one component. The test is true when |fnow| exceeds |enow| (and
  // on some ties), so the smaller-magnitude component enters the running sum q first.
  double enow = e[0], fnow = f[0];
  if ((fnow > enow) == (fnow > -enow)) {
    q = enow;
    ++ei;
  } else {
    q = fnow;
    ++fi;
  }
  if (ei < elen && fi < flen) {
    enow = e[ei];
    fnow = f[fi];
    if ((fnow > enow) == (fnow > -enow)) {
      // The first merge step uses FastTwoSum. Later steps use TwoSum, which assumes nothing about
      // relative size.
      FastTwoSum(enow, q, q_new, hh);
      ++ei;
    } else {
      FastTwoSum(fnow, q, q_new, hh);
      ++fi;
    }
    q = q_new;
    // Zero error terms are dropped to keep the result short. h fills in order of increasing
    // magnitude.
    if (hh != 0.0) h[hi++] = hh;
    while (ei < elen && fi < flen) {
      enow = e[ei];
      fnow = f[fi];
      if ((fnow > enow) == (fnow > -enow)) {
        TwoSum(q, enow, q_new, hh);
        ++ei;
      } else {
        TwoSum(q, fnow, q_new, hh);
        ++fi;
      }
      q = q_new;
      if (hh != 0.0) h[hi++] = hh;
    }
  }
  while (ei < elen) {
    TwoSum(q, e[ei++], q_new, hh);
    q = q_new;
    if (hh != 0.0) h[hi++] = hh;
  }
  while (fi < flen) {
    TwoSum(q, f[fi++], q_new, hh);
    q = q_new;
    if (hh != 0.0) h[hi++] = hh;
  }
  // The final q is the largest component. A zero result is kept as a single 0, so every expansion
  // has at least one component.
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

// h holds 2 elen.
int ScaleExpansion(int elen, const double* e, double b, double* h) {
  double q, sum, hh, p1, p0;
  int hi = 0;
  // Each e[i] * b is split exactly into p1 + p0. p0 joins the running sum, then p1 does, and each
  // step emits an error term. So each input component adds at most two outputs, which is the 2
  // elen bound.
  TwoProduct(e[0], b, q, hh);
  if (hh != 0.0) h[hi++] = hh;
  for (int i = 1; i < elen; ++i) {
    TwoProduct(e[i], b, p1, p0);
    TwoSum(q, p0, sum, hh);
    if (hh != 0.0) h[hi++] = hh;
    FastTwoSum(p1, sum, q, hh);
    if (hh != 0.0) h[hi++] = hh;
  }
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

// Product of two expansions of at most 16 components each; h holds 2 elen flen.
int ExpansionProduct(int elen, const double* e, int flen, const double* f, double* h) {
  // scaled holds 2 elen <= 32 components. The two accumulators alternate, so each sum reads one
  // buffer and writes the other. With elen and flen at most 16, the total stays within 2 elen flen
  // <= 512.
  double scaled[32];
  double accumulated[2][512];
  int len = ScaleExpansion(elen, e, f[0], accumulated[0]);
  int current = 0;
  for (int j = 1; j < flen; ++j) {
    const int slen = ScaleExpansion(elen, e, f[j], scaled);
    len = ExpansionSum(len, accumulated[current], slen, scaled, accumulated[current ^ 1]);
    current ^= 1;
  }
  std::memcpy(h, accumulated[current], sizeof(double) * size_t(len));
  return len;
}

void Negate(int len, double* e) {
  for (int i = 0; i < len; ++i) e[i] = -e[i];
}

// a - b, exactly, as an expansion of one or two components.
int Difference(double a, double b, double* h) {
  double x, y;
  TwoDiff(a, b, x, y);
  // An exact difference is a one-component expansion. Otherwise the error term, the smaller
  // component, goes first.
  if (y == 0.0) {
    h[0] = x;
    return 1;
  }
  h[0] = y;
  h[1] = x;
  return 2;
}

// e1 f1 - e2 f2 for two-component inputs; h holds 16.
int CrossTerm(int e1len, const double* e1, int f1len, const double* f1, int e2len, const double* e2, int f2len,
              const double* f2, double* h) {
  // Two-component factors give products of at most 2 * 2 * 2 = 8 components, and their sum has at
  // most 16.
  double p[8], q[8];
  const int plen = ExpansionProduct(e1len, e1, f1len, f1, p);
  const int qlen = ExpansionProduct(e2len, e2, f2len, f2, q);
  Negate(qlen, q);
  return ExpansionSum(plen, p, qlen, q, h);
}

// Computes (q - p) x (r - p) exactly from exact differences. The last component of a
// zero-eliminated expansion is its largest, so its sign is the determinant's sign, and it is 0
// only for a zero determinant.
double OrientExact(const double* p, const double* q, const double* r) {
  double qpx[2], qpy[2], rpx[2], rpy[2], det[16];
  const int qpxl = Difference(q[0], p[0], qpx), qpyl = Difference(q[1], p[1], qpy);
  const int rpxl = Difference(r[0], p[0], rpx), rpyl = Difference(r[1], p[1], rpy);
  const int len = CrossTerm(qpxl, qpx, rpyl, rpy, qpyl, qpy, rpxl, rpx, det);
  return det[len - 1];
}

// Moving d to the origin turns the 4 x 4 incircle test into a 3 x 3 determinant with rows (x, y,
// x^2 + y^2). It is expanded along the lift column.
double InCircleExact(const double* a, const double* b, const double* c, const double* d) {
  double adx[2], ady[2], bdx[2], bdy[2], cdx[2], cdy[2];
  const int adxl = Difference(a[0], d[0], adx), adyl = Difference(a[1], d[1], ady);
  const int bdxl = Difference(b[0], d[0], bdx), bdyl = Difference(b[1], d[1], bdy);
  const int cdxl = Difference(c[0], d[0], cdx), cdyl = Difference(c[1], d[1], cdy);

  // Sizes follow the helpers' bounds: minor and lift have at most 16 components, each term at most
  // 2 * 16 * 16 = 512, and the two sums at most 1024 and 1536.
  double minor[16], lift[16], term[3][512];
  int term_len[3];
  // Row a: lift(a) (bdx cdy - cdx bdy), row b: lift(b) (cdx ady - adx cdy), row c: lift(c) (adx bdy - bdx ady).
  const double* xs[3] = {adx, bdx, cdx};
  const double* ys[3] = {ady, bdy, cdy};
  const int xl[3] = {adxl, bdxl, cdxl};
  const int yl[3] = {adyl, bdyl, cdyl};
  for (int row = 0; row < 3; ++row) {
    // j and k are the other two rows in cyclic order. So row 0 takes the minor bdx cdy - cdx bdy,
    // as in the comment above.
    const int j = (row + 1) % 3, k = (row + 2) % 3;
    const int mlen = CrossTerm(xl[j], xs[j], yl[k], ys[k], xl[k], xs[k], yl[j], ys[j], minor);
    double xx[8], yy[8];
    const int xxl = ExpansionProduct(xl[row], xs[row], xl[row], xs[row], xx);
    const int yyl = ExpansionProduct(yl[row], ys[row], yl[row], ys[row], yy);
    const int llen = ExpansionSum(xxl, xx, yyl, yy, lift);
    term_len[row] = ExpansionProduct(llen, lift, mlen, minor, term[row]);
  }
  double partial[1024], total[1536];
  const int plen = ExpansionSum(term_len[0], term[0], term_len[1], term[1], partial);
  const int tlen = ExpansionSum(plen, partial, term_len[2], term[2], total);
  return total[tlen - 1];
}

}  // namespace

double DelaunayOrient(const double p[2], const double q[2], const double r[2]) {
  const double left = (q[0] - p[0]) * (r[1] - p[1]);
  const double right = (q[1] - p[1]) * (r[0] - p[0]);
  const double det = left - right;
  double sum;
  // When left and right differ in sign, or one of them is zero, det = left - right cannot lose its
  // sign to cancellation and is returned at once. Otherwise sum is |left| + |right|, and a det at
  // least orient_bound * sum in magnitude has a proven sign. Only the remaining near-degenerate
  // cases pay for OrientExact.
  if (left > 0.0) {
    if (right <= 0.0) return det;
    sum = left + right;
  } else if (left < 0.0) {
    if (right >= 0.0) return det;
    sum = -left - right;
  } else {
    return det;
  }
  const double bound = Constants().orient_bound * sum;
  if (det >= bound || -det >= bound) return det;
  return OrientExact(p, q, r);
}

double DelaunayInCircle(const double a[2], const double b[2], const double c[2], const double d[2]) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double alift = adx * adx + ady * ady;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double blift = bdx * bdx + bdy * bdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  // A rounded det beyond incircle_bound times the permanent has a proven sign. Smaller values are
  // recomputed exactly, and that path gives exactly 0 for four cocircular points, which
  // MergeCocircularTriangles tests for.
  const double bound = Constants().incircle_bound * permanent;
  if (det > bound || -det > bound) return det;
  return InCircleExact(a, b, c, d);
}

namespace {

// ---- Half-edge structure and the divide-and-conquer construction ----

struct _delaunay_point {
  double xy[2];
  int32_t edge;    // one outgoing half-edge, -1 for none
  uint32_t index;  // in the input
};

// Half-edges come in pairs (2i, 2i + 1); next/prev run around the origin, next counter-clockwise.
struct _delaunay_halfedge {
  int32_t origin;  // -1 once deleted
  int32_t pair;
  int32_t next;
  int32_t prev;
  // Face on the half-edge's left: -1 when unassigned, 0 for the outer face. CollectFaces also uses
  // it as a visited mark.
  int32_t face;
};

class _delaunay_builder {
public:
  explicit _delaunay_builder(std::vector<_delaunay_point>& points) : points_(points) {
    // Reserves room for a full triangulation, which has at most 3n - 6 edges, that is 6n - 12
    // half-edges.
    edges_.reserve(points.size() * 6 + 6);
  }

  // Triangulates the whole (sorted, distinct, not all collinear) point range and lists the faces.
  void Run(std::vector<int32_t>& faces, uint32_t& face_count) {
    int32_t leftmost_out, rightmost_out;
    // Needs at least two points. Delaunay2D calls Run only with three or more distinct points that
    // are not all collinear.
    Triangulate(0, int32_t(points_.size()) - 1, leftmost_out, rightmost_out);
    // right_out is the clockwise hull edge leaving the rightmost point, so its left face is the
    // outer face. Tagging it 0 first lets the merge step skip hull edges.
    MarkFace(rightmost_out, 0);
    MergeCocircularTriangles();
    CollectFaces(rightmost_out, faces, face_count);
  }

private:
  std::vector<_delaunay_point>& points_;
  std::vector<_delaunay_halfedge> edges_;
  // Head of the list of deleted half-edge pairs, chained through next of each even half-edge; -1
  // when empty.
  int32_t free_edges_ = -1;

  const double* P(int32_t point) const { return points_[size_t(point)].xy; }
  int32_t Org(int32_t e) const { return edges_[size_t(e)].origin; }
  int32_t Sym(int32_t e) const { return edges_[size_t(e)].pair; }
  int32_t Dest(int32_t e) const { return Org(Sym(e)); }
  int32_t Onext(int32_t e) const { return edges_[size_t(e)].next; }
  int32_t Oprev(int32_t e) const { return edges_[size_t(e)].prev; }
  // Next half-edge counter-clockwise around the face on e's left.
  int32_t Lnext(int32_t e) const { return Oprev(Sym(e)); }
  int32_t Rprev(int32_t e) const { return Onext(Sym(e)); }

  double Orient(int32_t p, int32_t q, int32_t r) const { return DelaunayOrient(P(p), P(q), P(r)); }
  double InCircle(int32_t a, int32_t b, int32_t c, int32_t d) const {
    return DelaunayInCircle(P(a), P(b), P(c), P(d));
  }

  int32_t MakeEdge(int32_t a, int32_t b) {
    int32_t e;
    // Deleted pairs are reused before the vector grows. Pairs start at an even index in both
    // branches, so e + 1 is the partner and e & ~1 finds the first of a pair.
    if (free_edges_ >= 0) {
      e = free_edges_;
      free_edges_ = edges_[size_t(e)].next;
    } else {
      e = int32_t(edges_.size());
      edges_.resize(edges_.size() + 2);
    }
    // A new half-edge is alone in its origin ring, with next and prev pointing to itself, until
    // InsertAfter links it.
    edges_[size_t(e)] = {a, e + 1, e, e, -1};
    edges_[size_t(e) + 1] = {b, e, e + 1, e + 1, -1};
    // A point keeps the first edge made at it as its handle; only Detach changes the handle.
    if (points_[size_t(a)].edge < 0) points_[size_t(a)].edge = e;
    if (points_[size_t(b)].edge < 0) points_[size_t(b)].edge = e + 1;
    return e;
  }

  // Puts the lone half-edge h right after x (counter-clockwise) in x's origin ring.
  void InsertAfter(int32_t x, int32_t h) {
    const int32_t n = Onext(x);
    edges_[size_t(h)].prev = x;
    edges_[size_t(h)].next = n;
    edges_[size_t(n)].prev = h;
    edges_[size_t(x)].next = h;
  }

  void Detach(int32_t h) {
    _delaunay_halfedge& he = edges_[size_t(h)];
    _delaunay_point& p = points_[size_t(he.origin)];
    // When h is the point's handle, the handle moves to the next edge in the ring, or to -1 if h
    // was the only one. This keeps CollectFaces from starting at a deleted edge.
    if (p.edge == h) p.edge = he.next == h ? -1 : he.next;
    edges_[size_t(he.prev)].next = he.next;
    edges_[size_t(he.next)].prev = he.prev;
    he.next = he.prev = h;
  }

  void DeleteEdge(int32_t e) {
    const int32_t first = e & ~1;
    Detach(first);
    Detach(first + 1);
    edges_[size_t(first)].origin = -1;
    edges_[size_t(first) + 1].origin = -1;
    // An origin of -1 marks the pair deleted for MergeCocircularTriangles. next of the even
    // half-edge links the free list.
    edges_[size_t(first)].next = free_edges_;
    free_edges_ = first;
  }

  // New edge from the destination of a to the origin of b, placed after Lnext(a) and after b.
  int32_t Connect(int32_t a, int32_t b) {
    // Linking e after Lnext(a) at Dest(a), and Sym(e) after b at Org(b), makes e close the face to
    // the left of a and b. For example, with a = u->v and b = w->u, Connect adds v->w and closes
    // the triangle u, v, w.
    const int32_t e = MakeEdge(Dest(a), Org(b));
    InsertAfter(Lnext(a), e);
    InsertAfter(b, Sym(e));
    return e;
  }

  // Returns the counter-clockwise hull half-edge leaving the leftmost point and the clockwise
  // one leaving the rightmost point.
  void Triangulate(int32_t first, int32_t last, int32_t& left_out, int32_t& right_out) {
    const int32_t m = last - first + 1;
    if (m == 2) {
      const int32_t a = MakeEdge(first, last);
      left_out = a;
      right_out = Sym(a);
      return;
    }
    if (m == 3) {
      const int32_t a = MakeEdge(first, first + 1);
      const int32_t b = MakeEdge(first + 1, last);
      InsertAfter(Sym(a), b);
      // A positive orientation means the three sorted points turn counter-clockwise. The triangle
      // is closed, and a is the hull edge leaving the leftmost point counter-clockwise.
      const double o = Orient(first, first + 1, last);
      if (o > 0.0) {
        Connect(b, a);
        left_out = a;
        right_out = Sym(b);
      } else if (o < 0.0) {
        // For a clockwise turn the new edge c runs last->first. Its two directions are the hull
        // edges out of the rightmost and the leftmost point.
        const int32_t c = Connect(b, a);
        left_out = Sym(c);
        right_out = c;
      } else {
        // Collinear: a chain of two edges, no zero-area triangle.
        left_out = a;
        right_out = Sym(b);
      }
      return;
    }

    // The left half gets (m + 1) / 2 points: m = 5 splits 3 + 2 and m = 4 splits 2 + 2, so no half
    // has fewer than two.
    const int32_t split = first + (m + 1) / 2 - 1;
    int32_t ldo, ldi, rdi, rdo;
    Triangulate(first, split, ldo, ldi);
    Triangulate(split + 1, last, rdi, rdo);

    // Lower common tangent.
    for (;;) {
      // ldi advances along the left hull while Org(rdi) lies left of it, and rdi steps back along
      // the right hull while Org(ldi) lies right of it. The loop ends when neither step applies,
      // at the lower common tangent.
      if (Orient(Org(ldi), Dest(ldi), Org(rdi)) > 0.0)
        ldi = Lnext(ldi);
      else if (Orient(Org(rdi), Dest(rdi), Org(ldi)) < 0.0)
        rdi = Rprev(rdi);
      else
        break;
    }

    // The base runs from the right part to the left part.
    int32_t base = Connect(Sym(rdi), ldi);
    // When the tangent touches the leftmost or rightmost point, the new base edge lies on the hull
    // there, so it becomes the returned hull edge for that point.
    if (Org(ldi) == Org(ldo)) ldo = Sym(base);
    if (Org(rdi) == Org(rdo)) rdo = base;

    for (;;) {
      const int32_t L = Dest(base), R = Org(base);
      // A candidate is usable only when its far end lies strictly above the base, that is, left of
      // L -> R.
      auto valid = [&](int32_t e) { return Orient(L, R, Dest(e)) > 0.0; };

      int32_t lcand = Onext(Sym(base));
      if (valid(lcand)) {
        // A left candidate is not Delaunay when its circle with the base holds the next
        // candidate's endpoint. It is deleted, and the walk moves to the next edge
        // counter-clockwise around L.
        while (InCircle(L, R, Dest(lcand), Dest(Onext(lcand))) > 0.0) {
          const int32_t t = Onext(lcand);
          DeleteEdge(lcand);
          lcand = t;
        }
      }
      // Mirror of the left side: it steps clockwise around R with Oprev.
      int32_t rcand = Oprev(base);
      if (valid(rcand)) {
        while (InCircle(L, R, Dest(rcand), Dest(Oprev(rcand))) > 0.0) {
          const int32_t t = Oprev(rcand);
          DeleteEdge(rcand);
          rcand = t;
        }
      }
      const bool left_valid = valid(lcand), right_valid = valid(rcand);
      // With no usable candidate on either side, the base is the upper common tangent and the
      // merge is done.
      if (!left_valid && !right_valid) break;
      // On a tie (four cocircular points) either diagonal is Delaunay; the left one is taken
      // and the shared circle is merged into one face afterwards.
      if (!left_valid || (right_valid && InCircle(Dest(lcand), Org(lcand), Org(rcand), Dest(rcand)) > 0.0))
        base = Connect(rcand, Sym(base));
      else
        base = Connect(Sym(base), Sym(lcand));
    }
    left_out = ldo;
    right_out = rdo;
  }

  // Walks the face on the left of start with Lnext and tags each of its half-edges.
  void MarkFace(int32_t start, int32_t face) {
    int32_t e = start;
    do {
      edges_[size_t(e)].face = face;
      e = Lnext(e);
    } while (e != start);
  }

  // Removes every diagonal whose two triangles share their circumcircle, so that each set of
  // points on one empty circle becomes a single face.
  void MergeCocircularTriangles() {
    std::vector<int32_t> diagonals;
    for (size_t e = 0; e < edges_.size(); e += 2) {
      const int32_t h = int32_t(e);
      // Deleted pairs and edges that border the outer face are skipped, so the hull stays intact.
      if (Org(h) < 0 || edges_[e].face == 0 || edges_[e + 1].face == 0) continue;
      // At this point every inner face is a triangle, so Dest(Lnext) is the apex opposite h on
      // each side.
      const int32_t apex_left = Dest(Lnext(h));
      const int32_t apex_right = Dest(Lnext(Sym(h)));
      if (InCircle(Org(h), Dest(h), apex_left, apex_right) == 0.0) diagonals.push_back(h);
    }
    // Deletion waits until the scan ends, so every test sees the original triangles. Several
    // diagonals inside one circle are all removed, which leaves one polygon.
    for (int32_t h : diagonals) DeleteEdge(h);
  }

  void AppendFace(int32_t start, int32_t face, std::vector<int32_t>& faces) {
    const size_t count_at = faces.size();
    // Placeholder for the vertex count; it is patched once the loop has counted k.
    faces.push_back(0);
    int32_t e = start;
    int32_t k = 0;
    do {
      edges_[size_t(e)].face = face;
      // Faces report the caller's point indices, not positions in the sorted array.
      faces.push_back(int32_t(points_[size_t(Org(e))].index));
      ++k;
      e = Lnext(e);
    } while (e != start);
    faces[count_at] = k;
  }

  void CollectFaces(int32_t outer_start, std::vector<int32_t>& faces, uint32_t& face_count) {
    // Clears the tags left by MarkFace, so a face mark now means the face has already been listed.
    for (_delaunay_halfedge& he : edges_) he.face = -1;
    int32_t face = 0;
    AppendFace(outer_start, face++, faces);
    // Every live half-edge lies in some point's origin ring, so walking each ring from the point's
    // handle reaches every inner face. A face is listed from the first of its half-edges met.
    for (const _delaunay_point& p : points_) {
      if (p.edge < 0) continue;
      int32_t e = p.edge;
      do {
        if (edges_[size_t(e)].face < 0) AppendFace(e, face++, faces);
        e = Onext(e);
      } while (e != p.edge);
    }
    face_count = uint32_t(face);
  }
};

}  // namespace

_delaunay2d* Delaunay2D(const double* points, uint32_t n) {
  _delaunay2d* result = new _delaunay2d;
  // A null array counts as no points, and result->points stays null.
  if (!points) n = 0;
  result->point_count = n;
  if (n) {
    result->points = static_cast<double*>(std::malloc(sizeof(double) * 2 * size_t(n)));
    // The copy holds all n input points, including any left out below, so face indices refer into
    // it.
    std::memcpy(result->points, points, sizeof(double) * 2 * size_t(n));
  }

  std::vector<_delaunay_point> sorted;
  sorted.reserve(n);
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = points[2 * size_t(i)], y = points[2 * size_t(i) + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) {
      ++skipped;
      continue;
    }
    sorted.push_back({{x, y}, -1, i});
  }
  if (skipped) engine_log("!warning: Delaunay2D skipped %u points with non-finite coordinates.\n", skipped);

  // Equal points sort by input index, so the unique pass below keeps the earliest of them.
  std::sort(sorted.begin(), sorted.end(), [](const _delaunay_point& a, const _delaunay_point& b) {
    if (a.xy[0] != b.xy[0]) return a.xy[0] < b.xy[0];
    if (a.xy[1] != b.xy[1]) return a.xy[1] < b.xy[1];
    return a.index < b.index;
  });
  // Coincident points would make zero-length edges: keep the first of each in input order.
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const _delaunay_point& a, const _delaunay_point& b) {
                             return a.xy[0] == b.xy[0] && a.xy[1] == b.xy[1];
                           }),
               sorted.end());

  if (sorted.size() >= 3) {
    bool collinear = true;
    // Sorting puts the extreme points first and last. The points are collinear exactly when each
    // inner point lies on the line through those two, and the loop stops at the first point off
    // it.
    for (size_t i = 1; i + 1 < sorted.size() && collinear; ++i)
      collinear = DelaunayOrient(sorted.front().xy, sorted.back().xy, sorted[i].xy) == 0.0;
    if (!collinear) {
      std::vector<int32_t> faces;
      _delaunay_builder builder(sorted);
      // Without a triangulation, faces stays null and face_count stays 0.
      builder.Run(faces, result->face_count);
      result->face_data_count = uint32_t(faces.size());
      result->faces = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * faces.size()));
      std::memcpy(result->faces, faces.data(), sizeof(int32_t) * faces.size());
    }
  }
  return result;
}

void FreeDelaunay2D(_delaunay2d* result) {
  // Null is accepted. faces and points come from malloc and are released with free; the record
  // itself is released with delete.
  if (!result) return;
  std::free(result->faces);
  std::free(result->points);
  delete result;
}
