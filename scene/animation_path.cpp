/*
 * Keeps every animation path in the global animation_paths list from construction to destruction
 * and turns its node ids into a camera placement. AddNode only marks the path dirty. Evaluate
 * rebuilds lazily: the global translation of each node that still exists goes into a spline when
 * there are three or more, or into a straight segment when there are exactly two. It then samples
 * the path at t and 0.01 before t and orients the result with a look-at built on matrix stack 9.
 */
#include "scene/animation_path.h"

#include <cmath>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/spline.h"
#include "scene/node.h"

_animation_path_list animation_paths;

_animation_path::_animation_path(const char* path_name) : _class(CT_ANIMATION_PATH, path_name) {
  animation_paths.Append(this);
}

_animation_path::~_animation_path() {
  animation_paths.Remove(this);
  delete spline;
  spline = nullptr;
  node_ids.Free();
  ForgetReports(this);
}

void _animation_path::AddNode(uint32_t id) {
  node_ids.Append(id);
  // A node added after the first evaluation still joins the flight.
  dirty = 1;
}

void _animation_path::Rebuild() {
  _array<_vec4> points;
  for (uint32_t id : node_ids) {
    const _node2* node = AsNode(FindClass(id));
    if (!node) continue;
    const float* m = node->global.m;
    // The translation column of the node's global matrix, w included, since the spline is built
    // from four-component points.
    points.Append(_vec4{m[12], m[13], m[14], m[15]});
  }
  // Only nodes that were found count, and PointAt and Evaluate branch on this number; with zero or
  // one usable node the old spline is still deleted and segment keeps stale values that nothing
  // reads.
  usable_nodes = points.count;
  delete spline;
  spline = nullptr;
  if (points.count >= 3) {
    spline = new _spline;
    spline->Build(points.data, points.count);
  } else if (points.count == 2) {
    segment[0] = {points[0].x, points[0].y, points[0].z};
    segment[1] = {points[1].x, points[1].y, points[1].z};
  }
  points.Free();
}

void _animation_path::PointAt(float t, _vec3& out) const {
  if (spline) {
    spline->Evaluate(t, out);
    return;
  }
  if (usable_nodes == 2) {
    _vec3 delta;
    SubVec3(delta, segment[1], segment[0]);
    MulAddVec3(out, segment[0], delta, t);
    return;
  }
  out = {0, 0, 0};
}

bool _animation_path::Evaluate(_mat4& out, float t) {
  if (dirty) {
    Rebuild();
    dirty = 0;
  }
  if (usable_nodes < 2) {
    if (ReportOnce(this, "too few nodes"))
      engine_log("!warning: animation path %s has %u usable nodes, 2 are needed; the camera stays.\n", name.text,
                 usable_nodes);
    return false;
  }
  if (!std::isfinite(t)) t = 0.0f;
  _vec3 p0, p1;
  PointAt(t, p1);
  // The earlier sample becomes the position and p1 - p0 the direction; at t = 0 on a two-node path
  // this is segment[0] + (segment[1] - segment[0]) * -0.01, just before the first node.
  PointAt(t - 0.01f, p0);
  _vec3 look;
  SubVec3(look, p1, p0);
  _vec3 forward = look;
  NormalizeVec3(forward);
  // With z as the look-at up vector, a direction with no x or y part (straight up or down) or a
  // zero-length one that normalizes to non-finite values cannot be oriented, so the rotation part
  // of out is left as the caller had it.
  const bool degenerate = (forward.x == 0.0f && forward.y == 0.0f) || !std::isfinite(forward.x + forward.y + forward.z);
  if (!degenerate) {
    // Stack 9 is overwritten here and serves only as scratch for the view matrix.
    LoadIdentity(9);
    LookAtMatrix(9, p0, p1, {0.0f, 0.0f, 1.0f});
    const float* v = matrix_stacks[9].current->m;
    // The view's rows are side, up and backward.
    out.m[0] = -v[2];
    out.m[1] = -v[6];
    out.m[2] = -v[10];
    out.m[3] = 0.0f;
    out.m[4] = -v[0];
    out.m[5] = -v[4];
    out.m[6] = -v[8];
    out.m[7] = 0.0f;
    out.m[8] = v[1];
    out.m[9] = v[5];
    out.m[10] = v[9];
    out.m[11] = 0.0f;
  }
  out.m[12] = p0.x;
  out.m[13] = p0.y;
  out.m[14] = p0.z;
  out.m[15] = 1.0f;
  return true;
}

void DeleteAllAnimationPaths() {
  while (_animation_path* path = animation_paths.First()) delete path;
}
