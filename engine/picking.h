// The editor's picking and dragging: objects drawn in id colours and read back under the
// mouse, and the drag state shared by TouchEditor, DragEditor and ApplyDragEditor.
#pragma once

#include <cstdint>

#include "core/maths.h"

// Screen position record of the editor: mouse x, y (window coordinates, origin bottom left),
// then the viewport x, y, width, height.
struct _drag_state {
  int32_t mode = -1;  // -1: no drag was started
  int32_t touch_pixel[2] = {0, 0};
  _vec3 touch = {0.0f, 0.0f, 0.0f};
  _vec3 origin = {0.0f, 0.0f, 0.0f};
  _vec4 plane = {0.0f, 0.0f, 1.0f, 0.0f};  // normal, d
  _vec3 offset = {0.0f, 0.0f, 0.0f};
  _vec3 previous_offset = {0.0f, 0.0f, 0.0f};
  float angle = 0.0f;
  float previous_angle = 0.0f;
};
extern _drag_state drag_state;

// out = origin + t direction where the ray meets a x + b y + c z + d = 0; false (out
// untouched) when the ray runs parallel to the plane or the result is not finite.
bool RayPlaneIntersect(_vec3& out, const _vec3& origin, const _vec3& direction, const _vec4& plane);
// The same for a mouse ray, which starts at origin: a plane behind it is missed.
bool MouseRayHitsPlane(_vec3& out, const _vec3& origin, const _vec3& direction, const _vec4& plane);
// Divides x and y by the length; false (v untouched) for a zero vector.
bool Normalize2D(float v[2]);

// Pick implementation behind the facade member; pos holds 6 ints.
void* PickFromScreenAt(const int pos[6], const char* what);
