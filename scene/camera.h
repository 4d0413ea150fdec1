// One view of the world: placement, projections, the matrices loaded onto the engine stacks,
// frustum planes for visibility, the two stereo eyes, the reflected view of a mirror and the
// corner rays of full-screen passes.
//
// The world is Z-up. A placement is a column-major matrix whose X axis looks forward, Y points
// left, Z up, translation = eye. The view space is OpenGL's: view x = -Y, view y = Z,
// view z = -X. Angles are in degrees.
#pragma once

#include "core/maths.h"
#include "core/planes.h"

struct _mesh_vertex;

struct _camera {
  float fov = 0.0f;  // horizontal field of view (orthographic: the view width)
  float near_plane = 0.0f;
  float far_plane = 0.0f;
  float aspect = 0.0f;  // width / height
  float focal_distance = 0.0f;
  float eye_separation = 0.0f;
  _mat4 orientation_view = {};  // rotation only
  _mat4 view = {};              // orientation view x translation(-position)
  _mat4 projection = {};        // may carry a mirror's oblique near plane
  _mat4 farless_projection = {};
  _mat4 eye_views[2] = {};
  _mat4 eye_projections[2] = {};
  _mat4 view_projection = {};
  _mat4 sky_view_projection = {};  // far-less projection x orientation view
  // Outward; left, right, bottom, top, far, near. The near plane passes through the eye.
  _plane frustum[6] = {};
  _mat4 placement = {};
  float depth_terms[2] = {};  // far / (far - near), near x far / (near - far)
  float near_copy = 0.0f;
  float far_copy = 0.0f;
  float near_half_width = 0.0f;  // right edge of the near rectangle
  float near_half_height = 0.0f;  // top edge

  // Quadrant 0 drops the bottom half, 1 the top, 2 the left, 3 the right; a negative one keeps
  // the whole view. Degenerate input (aspect not above 0, near not above 0, far not above 0,
  // near == far, fov outside (0, 180), non-finite values) is logged once per cause and changes
  // nothing; returns false then.
  bool SetPerspective(float fov_degrees, float aspect_ratio, float near_distance, float far_distance, int quadrant);
  // The same checks, except that near may be 0 or negative; the width must not be 0.
  bool SetOrthographic(float width, float aspect_ratio, float near_distance, float far_distance);

  void SetMatrix(const _mat4& new_placement);
  // The placement's axes with its translation replaced by (x, y, z).
  void SetOrientationPosition(const _mat4& new_placement, float x, float y, float z);
  void UpdateView();

  // Stack 1 = far-less projection, stack 0 = orientation view (the sky's pair); computes the
  // sky view-projection.
  void LoadMatrices();
  // Stack 1 = projection, stack 0 = view; the view-projection and the frustum planes.
  void UpdateFrustum();

  // Eye 0 sits half the separation to the left, eye 1 to the right. A point on the viewing axis
  // at the focal distance lands on the same screen spot in both eyes. Refused (logged once)
  // without a usable perspective or with a zero focal distance.
  bool SetStereo(float focal, float separation);
  // Stack 1 = eye projection, stack 0 = eye view; view-projection and sky view-projection of
  // that eye.
  void LoadEye(int eye);

  // Mirror about the plane a x + b y + c z + d = 0 ((a, b, c) of unit length): reflected view,
  // reflected eye, the mirror plane as oblique near plane; loads projection and view.
  void Reflect(float a, float b, float c, float d);
  // Replaces the near plane of a perspective projection by a view-space clip plane whose
  // negative side holds the eye. False (projection untouched) when the plane cannot be fitted.
  static bool ApplyObliqueClipPlane(_mat4& perspective, const _plane& clip_plane);

  // Cube map face 0..5 (+X, -X, +Y, -Y, +Z, -Z) at (x, y, z), in the GL cube map orientation.
  bool SetCubeFace(int face, float x, float y, float z);

  // Rays through the near rectangle corners into the positions of four vertices, in the order
  // left-bottom, right-bottom, left-top, right-top. World rays have forward component 1;
  // view-space rays have z = -1. Needs a positive near distance (else logged once, nothing
  // written, false).
  bool GetCornerRays(_mesh_vertex vertices[4], bool world) const;
};

extern _camera main_camera;
