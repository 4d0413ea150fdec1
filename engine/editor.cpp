// The editor's gizmos and drags: move and rotate tools drawn at an object, the 3D point under
// the cursor, drags in a plane, along an axis or about an axis, and two helper views.
#include <GL/glew.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "engine/picking.h"
#include "engine/render.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_vertex.h"
#include "scene/text_queue.h"
#include "world/room_graph.h"

namespace {

// Translation sits in m[12] to m[14], as PlacementOf, ClearRotation and ApplyDrag assume.
constexpr _mat4 kIdentityMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
constexpr float kDegrees = 180.0f / 3.14159265358979f;
// Red, green and blue for the X, Y and Z axes; glVertexAttrib4Nub scales each byte by 1/255.
const uint8_t kAxisColours[3][4] = {{254, 0, 0, 1}, {0, 254, 0, 1}, {0, 0, 254, 2}};

// The handle's value, cut to 32 bits, is the key FindClass looks up.
_class* ObjectOf(void* object) { return FindClass(uint32_t(reinterpret_cast<uintptr_t>(object))); }

bool IsProbe(const _class* c) { return c->type == CT_LIGHTPROBE || c->type == CT_ENVPROBE; }

// Scene-tree objects (nodes, rooms, actors) carry a global matrix; probes a position.
bool HasPlacement(const _class* c) {
  return IsNodeType(c->type) || c->type == CT_ACTOR || c->type == CT_ROOM || IsProbe(c);
}

_mat4 PlacementOf(const _class* c) {
  // Every placed type other than a probe is read as a _node2's global matrix, so callers must test
  // the type first.
  if (!IsProbe(c)) return static_cast<const _node2*>(c)->global;
  _mat4 m = kIdentityMatrix;
  const _vec4& p = static_cast<const _probe*>(c)->position;
  m.m[12] = p.x;
  m.m[13] = p.y;
  m.m[14] = p.z;
  return m;
}

void ClearRotation(_mat4& m) {
  // Resets the upper 3x3 to identity and keeps the translation, so tools and drags follow the
  // world axes.
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) m.m[column * 4 + row] = column == row ? 1.0f : 0.0f;
}

_vec3 Sub(const _vec3& a, const _vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
_vec3 Cross(const _vec3& a, const _vec3& b) {
  _vec3 out;
  CrossVec3(out, a, b);
  return out;
}
float Length(const _vec3& v) { return std::sqrt(Dot(v, v)); }
bool Unit(_vec3& v) {
  const float length = Length(v);
  // Zero, NaN or infinite length fails and leaves v unchanged; callers then give up.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  v = {v.x / length, v.y / length, v.z / length};
  return true;
}

// The mouse ray of a screen position record: the points at window depth -1 and 1.
bool MouseRay(const int pos[6], _vec3& near_point, _vec3& far_point) {
  // pos holds the mouse x and y, then a viewport of x, y, width and height (as MouseNdc reads it)
  // passed as pos + 2.
  const float x = float(pos[0]), y = float(pos[1]);
  return UnProject(x, y, -1.0f, main_camera.view, main_camera.projection, pos + 2, near_point.x, near_point.y,
                   near_point.z) &&
         UnProject(x, y, 1.0f, main_camera.view, main_camera.projection, pos + 2, far_point.x, far_point.y,
                   far_point.z);
}

bool MouseOnDragPlane(const int pos[6], _vec3& hit) {
  _vec3 near_point, far_point;
  if (!MouseRay(pos, near_point, far_point)) return false;
  // The point on the plane TouchEditor stored; false when the ray cannot be built or misses it.
  return MouseRayHitsPlane(hit, near_point, Sub(far_point, near_point), drag_state.plane);
}

// Normalised device coordinates of the mouse within its viewport.
bool MouseNdc(const int pos[6], float ndc[2]) {
  // A zero or negative viewport size would divide by zero.
  if (pos[4] <= 0 || pos[5] <= 0) return false;
  // Mouse x 300 in a viewport at 100 of width 400 gives 200 / 400 * 2 - 1 = 0, the centre.
  ndc[0] = float(pos[0] - pos[2]) / float(pos[4]) * 2.0f - 1.0f;
  ndc[1] = float(pos[1] - pos[3]) / float(pos[5]) * 2.0f - 1.0f;
  return true;
}

bool UnprojectNdc(const _mat4& inverse_view_projection, float x, float y, float z, _vec3& out) {
  _vec4 p;
  TransformVec4(_vec4{x, y, z, 1.0f}, p, inverse_view_projection);
  // A zero w or a non-finite result fails instead of giving a point at infinity.
  if (p.w == 0.0f) return false;
  out = {p.x / p.w, p.y / p.w, p.z / p.w};
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

// Offset along the drag axis where the view ray through the mouse, moved onto the axis's
// screen line, meets the axis.
bool AxisOffset(const int pos[6], _vec3& offset) {
  // The plane normal TouchEditor stored is the drag axis; t and t + n projected to the screen give
  // its on-screen direction.
  const _vec3 t = drag_state.touch, n = {drag_state.plane.x, drag_state.plane.y, drag_state.plane.z};
  const _mat4& vp = main_camera.view_projection;
  _vec4 a, b;
  TransformPoint4(t, a, vp);
  TransformPoint4(_vec3{t.x + n.x, t.y + n.y, t.z + n.z}, b, vp);
  if (a.w == 0.0f || b.w == 0.0f) return false;
  const float ax = a.x / a.w, ay = a.y / a.w;
  float direction[2] = {b.x / b.w - ax, b.y / b.w - ay};
  float mouse[2];
  if (!Normalize2D(direction) || !MouseNdc(pos, mouse)) return false;
  // Signed distance of the mouse along the unit screen direction from where the touch point
  // projects.
  const float along = (mouse[0] - ax) * direction[0] + (mouse[1] - ay) * direction[1];
  _mat4 inverse;
  if (!InvertMatrix4(vp, inverse)) return false;
  _vec3 point;
  // The near-plane point under the mouse's foot on the axis line; r is the camera ray through it.
  if (!UnprojectNdc(inverse, ax + along * direction[0], ay + along * direction[1], -1.0f, point)) return false;
  const _vec3 c = {main_camera.placement.m[12], main_camera.placement.m[13], main_camera.placement.m[14]};
  _vec3 r = Sub(point, c);
  if (!Unit(r)) return false;
  // A point t + s n on the axis lies on the ray from c along r when s (n x r) = (c - t) x r, so s
  // is the ratio of the two lengths.
  const _vec3 ct_r = Cross(Sub(c, t), r), n_r = Cross(n, r);
  const float denominator = Length(n_r);
  // An axis pointing at the camera has no screen line to follow.
  if (!(denominator > 0.0f)) return false;
  float s = Length(ct_r) / denominator;
  // The two cross products point opposite ways when the offset runs against n.
  if (Dot(ct_r, n_r) < 0.0f) s = -s;
  if (!std::isfinite(s)) return false;
  offset = {s * n.x, s * n.y, s * n.z};
  return true;
}

bool RotationAngle(const int pos[6], float& angle) {
  _vec3 hit;
  if (!MouseOnDragPlane(pos, hit)) return false;
  const _vec3 n = {drag_state.plane.x, drag_state.plane.y, drag_state.plane.z};
  // The angle is measured at the drag origin, from the touch point to the hit, both in the drag
  // plane.
  _vec3 a = Sub(drag_state.touch, drag_state.origin), b = Sub(hit, drag_state.origin);
  if (!Unit(a) || !Unit(b)) return false;
  // c = a x n is perpendicular to a within the plane, so atan2 gives a signed angle, zero when b
  // equals a; its sign is flipped before returning.
  _vec3 c = Cross(a, n);
  if (!Unit(c)) return false;
  angle = -std::atan2(Dot(b, c), Dot(b, a)) * kDegrees;
  return std::isfinite(angle);
}

// The change since the previous DragEditor applied to a placement.
void ApplyDrag(_mat4& m) {
  // Modes 0 to 3 move and higher modes rotate; only the change since the previous DragEditor is
  // added, so ApplyDragEditor must run once after each DragEditor to add up to the whole drag.
  if (drag_state.mode <= 3) {
    m.m[12] += drag_state.offset.x - drag_state.previous_offset.x;
    m.m[13] += drag_state.offset.y - drag_state.previous_offset.y;
    m.m[14] += drag_state.offset.z - drag_state.previous_offset.z;
    return;
  }
  const float delta = drag_state.angle - drag_state.previous_angle;
  // Rotates by delta about the plane normal on stack 8; only the first 12 entries are copied back,
  // so the translation stays and the object turns in place.
  LoadIdentity(8);
  Rotate(8, delta, drag_state.plane.x, drag_state.plane.y, drag_state.plane.z);
  MultMatrix3x3(8, m);
  _mat4 rotated;
  GetMatrix(8, rotated);
  for (int i = 0; i < 12; ++i) m.m[i] = rotated.m[i];
}

const _glsl_program* UseSimple(const _mat4& mvp) {
  // Unbinding the array buffer makes the attribute pointers below read client memory; null means
  // callers draw nothing.
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  if (!simple) return nullptr;
  glUseProgram(simple->program);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, mvp.m);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return simple;
}

}  // namespace

void tamberSDK::Render3DTool(void* object, const char* tool, bool clear_depth, bool world_axes) {
  _class* c = ObjectOf(object);
  // Rooms, actors, types 0 to 3 and 5, and probes; anything else logs and returns before GL state
  // changes.
  const bool supported =
      c->type == CT_ROOM || c->type == CT_ACTOR || (c->type >= 0 && c->type <= 3) || c->type == 5 || IsProbe(c);
  if (!supported) {
    engine_log("!warning: Render3DTool doesn't support %s\n", c->GetTypeName());
    return;
  }
  _mat4 placement = PlacementOf(c);
  // Actors size the tool from one of their floats; every other type draws at unit size.
  const float size = c->type == CT_ACTOR ? static_cast<_actor3*>(c)->floats[28] : 1.0f;
  if (world_axes) ClearRotation(placement);
  if (clear_depth) glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  // With clear_depth this draws the tool over the scene; GL_LESS is restored at the end either
  // way.
  glDepthFunc(GL_ALWAYS);
  LoadMatrix(7, main_camera.view_projection);
  MultMatrix(7, placement);
  _mat4 mvp;
  GetMatrix(7, mvp);
  // The state resets after this block run even without a program or a tool.
  if (UseSimple(mvp) && tool) {
    glLineWidth(6.0f);
    const std::string_view name = tool;
    if (name == "frame") {
      glEnableVertexAttribArray(ATTRIBUTE_POSITION);
      for (int axis = 0; axis < 3; ++axis) {
        float line[6] = {0, 0, 0, 0, 0, 0};
        // Each axis is a line from the origin to size along that axis in placement space.
        line[3 + axis] = size;
        const uint8_t* k = kAxisColours[axis];
        glVertexAttrib4Nub(ATTRIBUTE_COLOR, k[0], k[1], k[2], k[3]);
        glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, line);
        glDrawArrays(GL_LINES, 0, 2);
      }
      glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    } else if (name == "ring") {
      // Circles about each axis, Z first.
      for (int axis = 2; axis >= 0; --axis) {
        const uint8_t* k = kAxisColours[axis];
        glVertexAttrib4Nub(ATTRIBUTE_COLOR, k[0], k[1], k[2], k[3]);
        DrawAxisCircle(axis, size, 0.0f, 360.0f, 0.0f, 10.0f);
      }
    }
    // Resets the constant colour to white so later draws without a colour array are not tinted.
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  glDepthFunc(GL_LESS);
  glLineWidth(1.0f);
  glUseProgram(0);
  glDisable(GL_DEPTH_TEST);
}

void tamberSDK::RenderCursorPos(int pos[6], const char* font) {
  float ndc[2];
  _mat4 inverse;
  // Labels where the mouse ray meets the plane z = global_parameters.f[34], only when that point
  // lies inside the view volume.
  if (!font || !MouseNdc(pos, ndc) || !InvertMatrix4(main_camera.view_projection, inverse)) return;
  _vec3 near_point, far_point, hit;
  if (!UnprojectNdc(inverse, ndc[0], ndc[1], -1.0f, near_point) ||
      !UnprojectNdc(inverse, ndc[0], ndc[1], 1.0f, far_point))
    return;
  // Plane form n . p + d = 0, so d = -h for z = h.
  const _vec4 plane = {0.0f, 0.0f, 1.0f, -global_parameters.f[34]};
  if (!MouseRayHitsPlane(hit, near_point, Sub(far_point, near_point), plane)) return;
  _vec4 clip;
  TransformPoint4(hit, clip, main_camera.view_projection);
  if (!(clip.w > 0.0f) || clip.x < -clip.w || clip.x > clip.w || clip.y < -clip.w || clip.y > clip.w ||
      clip.z < -clip.w || clip.z > clip.w)
    return;
  char text[128];
  std::snprintf(text, sizeof(text), "%.2f, %.2f, %.2f", hit.x, hit.y, hit.z);
  // Clip x 0 on a width of 800 gives 400; y is flipped to count down from the top, and the label
  // sits 12 pixels right and down.
  const float x = (clip.x / clip.w * 0.5f + 0.5f) * float(pos[4]);
  const float y = (0.5f - clip.y / clip.w * 0.5f) * float(pos[5]);
  QueueText(text, font, 1.0f, false, x + 12.0f, y + 12.0f, 0, 0);
  // Drawn and cleared at once, so the label joins no later text.
  DrawTextQueue();
  ClearTextQueue();
}

void tamberSDK::TouchEditor(int pos[6], void* object, int mode, bool, bool world_axes) {
  _class* c = ObjectOf(object);
  // The returned pointer is read as three floats.
  const void* touched = PickFromScreenAt(pos, "position");
  // No point under the mouse, or nothing to drag: no drag starts.
  if (!touched || !HasPlacement(c)) {
    // mode -1 makes DragEditor and ApplyDragEditor do nothing.
    drag_state.mode = -1;
    return;
  }
  const float* t = static_cast<const float*>(touched);
  drag_state.touch = {t[0], t[1], t[2]};
  // Kept so DragEditor can tell when the mouse is back where it began.
  drag_state.touch_pixel[0] = pos[0];
  drag_state.touch_pixel[1] = pos[1];
  _mat4 m = PlacementOf(c);
  drag_state.origin = {m.m[12], m.m[13], m.m[14]};
  drag_state.mode = mode;
  // Both reset so the first ApplyDragEditor delta is measured from zero.
  drag_state.offset = drag_state.previous_offset = {0.0f, 0.0f, 0.0f};
  drag_state.angle = drag_state.previous_angle = 0.0f;
  if (world_axes) ClearRotation(m);
  int axis = 0;
  // Mode 0 drags in the world horizontal plane; 2 and 5 use the placement's Y column, 3 and 6 its
  // Z, every other mode its X; for axis moves the normal is the axis, for rotations it is the
  // turning axis.
  if (mode == 0) axis = -1;
  else if (mode == 2 || mode == 5) axis = 1;
  else if (mode == 3 || mode == 6) axis = 2;
  _vec3 n = axis < 0 ? _vec3{0.0f, 0.0f, 1.0f} : _vec3{m.m[axis * 4], m.m[axis * 4 + 1], m.m[axis * 4 + 2]};
  // A degenerate column, such as one scaled to zero, cancels the drag.
  if (!Unit(n)) {
    drag_state.mode = -1;
    return;
  }
  // The plane passes through the touch point: d = -n . touch.
  drag_state.plane = {n.x, n.y, n.z, -Dot(n, drag_state.touch)};
}

void tamberSDK::DragEditor(int pos[6]) {
  if (drag_state.mode < 0) return;
  // Saved first so ApplyDrag adds only this step's change.
  drag_state.previous_offset = drag_state.offset;
  drag_state.previous_angle = drag_state.angle;
  // The mouse back where the drag began: nothing has moved, exactly.
  if (pos[0] == drag_state.touch_pixel[0] && pos[1] == drag_state.touch_pixel[1]) {
    drag_state.offset = {0.0f, 0.0f, 0.0f};
    drag_state.angle = 0.0f;
    return;
  }
  // Where no point can be found the previous offset and angle stay.
  if (drag_state.mode == 0) {
    _vec3 hit;
    // Mode 0: the offset is the plane hit minus the touch point.
    if (MouseOnDragPlane(pos, hit)) drag_state.offset = Sub(hit, drag_state.touch);
  } else if (drag_state.mode <= 3) {
    _vec3 offset;
    if (AxisOffset(pos, offset)) drag_state.offset = offset;
  } else {
    float angle;
    if (RotationAngle(pos, angle)) drag_state.angle = angle;
  }
}

void tamberSDK::ApplyDragEditor(void* object) {
  if (drag_state.mode < 0) return;
  _class* c = ObjectOf(object);
  // Types 0 to 5 get a new global, and local is rebuilt as inverse(parent) x global; if the
  // parent's matrix cannot be inverted, local keeps its old value.
  if (c->type >= 0 && c->type <= 5) {
    _node2* node = static_cast<_node2*>(c);
    ApplyDrag(node->global);
    if (node->parent) {
      _mat4 inverse;
      if (InvertMatrix4(node->parent->global, inverse)) MultiplyMatrix4(inverse, node->global, node->local);
    }
    node->MarkDirty();
    if (node->root) node->root->RefreshOwner();
  } else if (c->type == CT_ROOM) {
    _room_graph_node* room = static_cast<_room_graph_node*>(c);
    ApplyDrag(room->global);
    room->MarkDirty();
    room->UpdateBounds();
  } else if (c->type == CT_ACTOR) {
    _actor3* actor = static_cast<_actor3*>(c);
    ApplyDrag(actor->global);
    actor->MarkDirty();
    actor->PlacementMoved();
  } else if (c->type == CT_LIGHTPROBE) {
    _lightprobe* probe = static_cast<_lightprobe*>(c);
    // The probe position goes through a matrix so ApplyDrag can be shared; in rotate modes only
    // the first 12 entries change, so the probe stays put.
    _mat4 m = PlacementOf(c);
    ApplyDrag(m);
    room_graph.SetLightprobePosition(probe, m.m[12], m.m[13], m.m[14]);
    room_graph.ActivateLightprobe(probe);
  } else {
    // Any other type only logs.
    engine_log("!warning: not implemented in ApplyDragEditor");
  }
}

void tamberSDK::RenderRoomToMesh(void* object) {
  _class* c = ObjectOf(object);
  // Actors and types above 8 are refused; a node resolves to its root, any other type is taken as
  // the root, which must be a room.
  if (IsInvalid(c) || c->type > 8 || c->type == CT_ACTOR) return;
  const _node2* node = static_cast<_node2*>(c);
  const _root_node2* root = IsNodeType(c->type) ? node->root : static_cast<_root_node2*>(c);
  if (!root || root->type != CT_ROOM) return;
  const _glsl_program* program = GetGlslProgram(PROGRAM_SIMPLE2_EDITOR);
  if (!program) return;
  _string base;
  base.Assign("data://meshes/");
  base.Append(root->name.text);
  // A class registered under the bare name stops the draw; otherwise the names with indices 0, 1
  // and so on are drawn.
  if (!IsInvalid(FindClassByName(base.text))) return;
  glEnable(GL_DEPTH_TEST);
  glUseProgram(program->program);
  _mat4 inverse_view = kIdentityMatrix, mvp;
  // If the view cannot be inverted the identity stays; it is uploaded transposed.
  InvertMatrix4(main_camera.view, inverse_view);
  LoadMatrix(7, main_camera.view_projection);
  // The model is placed only by the room's position; the model uniforms stay identity.
  Translate(7, root->global.m[12], root->global.m[13], root->global.m[14]);
  GetMatrix(7, mvp);
  if (program->view_pos >= 0) glUniform3fv(program->view_pos, 1, &main_camera.placement.m[12]);
  if (program->view_matrix >= 0) glUniformMatrix4fv(program->view_matrix, 1, GL_TRUE, inverse_view.m);
  if (program->mvp >= 0) glUniformMatrix4fv(program->mvp, 1, GL_FALSE, mvp.m);
  if (program->model >= 0) glUniformMatrix4fv(program->model, 1, GL_FALSE, kIdentityMatrix.m);
  if (program->inv_model >= 0) glUniformMatrix4fv(program->inv_model, 1, GL_FALSE, kIdentityMatrix.m);
  if (program->mv >= 0) glUniformMatrix4fv(program->mv, 1, GL_FALSE, main_camera.view.m);
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glEnableVertexAttribArray(a);
  _string name;
  for (int32_t i = 0;; ++i) {
    MakeIndexedName(name, base.text, i);
    _class* found = FindClassByName(name.text);
    // The loop ends at the first indexed name that is not a mesh descriptor.
    if (found->type != CT_MESH_DESCRIPTOR) break;
    const _mesh_descriptor* descriptor = static_cast<_mesh_descriptor*>(found);
    const uint32_t index_count = descriptor->indices[0].count;
    // Unbuffered or empty descriptors are skipped, but the search goes on to the next index.
    if (!descriptor->vertex_buffer || !descriptor->element_buffer || index_count == 0) continue;
    if (descriptor->material) BindMaterial(*program, *descriptor->material);
    glBindBuffer(GL_ARRAY_BUFFER, descriptor->vertex_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, descriptor->element_buffer);
    const GLsizei stride = sizeof(_mesh_vertex);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
    glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
    glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, normal)));
    glVertexAttribPointer(ATTRIBUTE_TANGENT, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, tangent)));
    // Indices are 16-bit, and the count comes from the first index set only.
    glDrawElements(GL_TRIANGLES, GLsizei(index_count), GL_UNSIGNED_SHORT, nullptr);
  }
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glDisableVertexAttribArray(a);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glDisable(GL_DEPTH_TEST);
  // Leaves face culling disabled.
  glDisable(GL_CULL_FACE);
}

void tamberSDK::RenderOverlayX(int rect[6], int size) {
  // Fills a size x size square centred on rect's x and y, clearing depth inside it first; size 40
  // at (100, 100) covers 80 to 120.
  if (size <= 0 || rect[4] <= 0 || rect[5] <= 0) return;
  const int x0 = rect[0] - size / 2, y0 = rect[1] - size / 2;
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, size, size);
  glClear(GL_DEPTH_BUFFER_BIT);
  LoadIdentity(6);
  // One unit per pixel of the viewport width and height, y up from the bottom as glScissor counts.
  Ortho(6, 0.0f, float(rect[4]), 0.0f, float(rect[5]), -1.0f, 1.0f);
  _mat4 projection;
  GetMatrix(6, projection);
  if (UseSimple(projection)) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float a = float(x0), b = float(y0), c = float(x0 + size), d = float(y0 + size);
    // Two triangles, (a,b)(c,b)(c,d) and (a,b)(c,d)(a,d), cover the square.
    const float triangles[12] = {a, b, c, b, c, d, a, b, c, d, a, d};
    const float* f = global_parameters.f;
    glVertexAttrib4f(ATTRIBUTE_COLOR, f[0], f[1], f[2], 1.0f);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, triangles);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    glUseProgram(0);
  }
  // Blending and scissoring are turned off even when the program was unavailable.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
}
