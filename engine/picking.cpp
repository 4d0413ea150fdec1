// Picking: edit points drawn in their objects' id colours, then the pixel under the mouse
// read back as an id, a colour or a 3D position.
#include "engine/picking.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "engine/render.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "world/room_graph.h"

// The one drag record shared by the editor. PickFromScreenAt also passes its address to ReportOnce
// as the key for the unknown-mode warning.
_drag_state drag_state;

// Solves plane.xyz·(origin + t·direction) + plane.w = 0 for t. Example: plane {0,0,1,-2} (z = 2),
// origin (0,0,5), direction (0,0,-1) gives denominator -1, t = -(−2+5)/−1 = 3 and point (0,0,2). A
// zero denominator means the ray runs parallel to the plane.
bool RayPlaneIntersect(_vec3& out, const _vec3& origin, const _vec3& direction, const _vec4& plane) {
  const float denominator = plane.x * direction.x + plane.y * direction.y + plane.z * direction.z;
  if (denominator == 0.0f) return false;
  const float t = -(plane.w + plane.x * origin.x + plane.y * origin.y + plane.z * origin.z) / denominator;
  const _vec3 point = {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z};
  // Huge t from a nearly parallel ray, or non-finite input, fails here and leaves out untouched.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return false;
  out = point;
  return true;
}

// along is (point − origin)·direction, which equals t·|direction|², so it is negative exactly when
// the plane lies behind the ray start. Example: origin (0,0,5), direction (0,0,1), plane z = 2
// gives t = −3 and along −3, so the plane is missed.
bool MouseRayHitsPlane(_vec3& out, const _vec3& origin, const _vec3& direction, const _vec4& plane) {
  _vec3 point;
  if (!RayPlaneIntersect(point, origin, direction, plane)) return false;
  const float along = (point.x - origin.x) * direction.x + (point.y - origin.y) * direction.y +
                      (point.z - origin.z) * direction.z;
  if (along < 0.0f) return false;
  out = point;
  return true;
}

// Example: (3,4) has length 5 and becomes (0.6,0.8). The negated comparison also rejects a NaN
// length.
bool Normalize2D(float v[2]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  v[0] /= length;
  v[1] /= length;
  return true;
}

namespace {

// pos[0..1] is the mouse and pos[2..5] the viewport. The range is half-open, so with viewport
// (0,0,800,600) x = 800 is outside. A zero or negative size is never inside.
bool InsideViewport(const int pos[6]) {
  return pos[4] > 0 && pos[5] > 0 && pos[0] >= pos[2] && pos[0] < pos[2] + pos[4] && pos[1] >= pos[3] &&
         pos[1] < pos[3] + pos[5];
}

// Copies the id's bytes in memory order into R, G, B, A. Reading the pixel back as GL_RGBA bytes
// into a uint32 restores the same id on the same machine. Alpha carries one of the four bytes,
// which is why PickFromScreenAt demands 8 alpha bits.
void IdColour(uint32_t id, uint8_t out[4]) { std::memcpy(out, &id, 4); }

// Id colours must come back exactly: nothing may blend, dither or resolve them.
void BeginIdDrawing() {
  glDisable(GL_BLEND);
  glDisable(GL_DITHER);
  glDisable(GL_MULTISAMPLE);
}

// Blending is left off; passes that blend enable it themselves.
void EndIdDrawing() {
  glEnable(GL_DITHER);
  glEnable(GL_MULTISAMPLE);
}

// The meshes of the main list in their node ids; the pixel under the mouse names one.
uint32_t PickMesh(const int pos[6]) {
  // Clears and redraws the colour and depth of the bound framebuffer, so whatever was drawn there
  // before is gone.
  room_graph.WarnIfEmpty();
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  if (!simple) return 0;
  BeginIdDrawing();
  // A zero clear makes every pixel that no mesh covers read back as id 0.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glUseProgram(simple->program);
  // DrawMesh sets pointers for this attribute range. Depth test and culling let the nearest front
  // face win the pixel.
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glEnableVertexAttribArray(a);
  for (uint32_t i = 0; i < main_render_list.meshes.count; ++i) {
    _mesh* mesh = main_render_list.meshes.data[i];
    uint8_t c[4];
    IdColour(mesh->id, c);
    // With the colour array off, the constant value set next applies to every vertex of the mesh.
    // Normalised bytes are stored unchanged because blending, dither and multisampling are off.
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
    glVertexAttrib4Nub(ATTRIBUTE_COLOR, c[0], c[1], c[2], c[3]);
    DrawMesh(*mesh, *simple, main_camera);
  }
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glDisableVertexAttribArray(a);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Resets the constant colour to white so later draws without a colour array are not tinted with
  // the last id.
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  uint32_t id = 0;
  glReadPixels(pos[0], pos[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &id);
  EndIdDrawing();
  glUseProgram(0);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  // Any value that does not name a registered class, including the background's 0, comes back as
  // 0.
  return IsInvalid(FindClass(id)) ? 0 : id;
}

}  // namespace

// Returns one of three things: a pointer into scratch_buffer (4 bytes for "rgba", 3 floats for the
// position modes), an id cast into the pointer for "class" and "mesh", or null. Each call
// overwrites scratch_buffer.
void* PickFromScreenAt(const int pos[6], const char* what) {
  GLint alpha_bits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  if (alpha_bits != 8) {
    engine_log("!!!error: PickFromScreen requires 8 bit alpha channel!");
    return nullptr;
  }
  if (!what) return nullptr;
  const bool is_rgba = std::strcmp(what, "rgba") == 0, is_class = std::strcmp(what, "class") == 0;
  const bool is_position = std::strcmp(what, "position") == 0;
  const bool on_plane = std::strcmp(what, "position_on_plane") == 0, is_mesh = std::strcmp(what, "mesh") == 0;
  if (!is_rgba && !is_class && !is_position && !on_plane && !is_mesh) {
    if (ReportOnce(&drag_state, what)) engine_log("!warning: PickFromScreen doesn't know '%s'\n", what);
    return nullptr;
  }
  // Outside the viewport there is nothing to read.
  if (!InsideViewport(pos)) return (is_class || is_mesh) ? reinterpret_cast<void*>(uintptr_t(0)) : nullptr;
  if (is_rgba) {
    // Reads whatever the bound framebuffer holds at the mouse.
    glReadPixels(pos[0], pos[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, scratch_buffer);
    return scratch_buffer;
  }
  if (is_class) {
    uint32_t id = 0;
    // Expects the pixel to hold an id colour, such as those RenderEditOverlay draws.
    glReadPixels(pos[0], pos[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &id);
    return reinterpret_cast<void*>(uintptr_t(IsInvalid(FindClass(id)) ? 0 : id));
  }
  // Redraws the whole main list in id colours just for this query.
  if (is_mesh) return reinterpret_cast<void*>(uintptr_t(PickMesh(pos)));
  // z stays 1 for "position_on_plane", and for "position" where depth reads the cleared value 1.
  // Both cases take the edit-plane path below.
  float z = 1.0f;
  if (is_position) glReadPixels(pos[0], pos[1], 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
  const float x = float(pos[0]), y = float(pos[1]);
  _vec3 hit, near_point;
  // hit is unprojected at the pixel's depth and near_point at depth −1. The difference gives the
  // mouse ray.
  if (!UnProject(x, y, z, main_camera.view, main_camera.projection, pos + 2, hit.x, hit.y, hit.z) ||
      !UnProject(x, y, -1.0f, main_camera.view, main_camera.projection, pos + 2, near_point.x, near_point.y,
                 near_point.z))
    return nullptr;
  if (z == 1.0f) {
    const _vec3 direction = {hit.x - near_point.x, hit.y - near_point.y, hit.z - near_point.z};
    // {0,0,1,−h} is the plane z = h. Example: f[34] = 2 selects points with z = 2.
    const _vec4 plane = {0.0f, 0.0f, 1.0f, -global_parameters.f[34]};
    // A ray that misses the edit plane has no point: no stale floats are handed back.
    if (!MouseRayHitsPlane(hit, near_point, direction, plane)) return nullptr;
  }
  // Only x, y and z are copied, as three floats.
  std::memcpy(scratch_buffer, &hit, sizeof(float) * 3);
  return scratch_buffer;
}

void* tamberSDK::PickFromScreen(int pos[6], const char* what) { return PickFromScreenAt(pos, what); }

void tamberSDK::RenderEditOverlay(const char* what, void* object, bool clear_depth) {
  if (clear_depth) glClear(GL_DEPTH_BUFFER_BIT);
  _array<_vec3> points, lines;
  _array<uint32_t> point_ids, line_ids;
  // The pointer value carries an object id, as returned by the "class" pick.
  const uint32_t object_id = uint32_t(reinterpret_cast<uintptr_t>(object));
  _class* c = object_id ? FindClass(object_id) : &invalid_class;
  // A room shows only its own positions, and what is ignored.
  if (c->type == CT_ROOM) {
    static_cast<_room_graph_node*>(c)->CollectPositions(points, point_ids);
  } else if (what) {
    // Matching is by substring, so "actors rooms" collects both groups in any order.
    if (std::strstr(what, "actors")) {
      for (uint32_t i = 0; i < main_render_list.actors.count; ++i) {
        _actor3* actor = main_render_list.actors.data[i];
        points.Append(actor->Position());
        point_ids.Append(actor->id);
        // Inventory items get their own points so they can be picked apart from their carrier.
        // Entries without an item are skipped.
        for (_inventory_entry* e = actor->inventory.First(); e; e = actor->inventory.Next(e)) {
          if (!e->item) continue;
          points.Append(e->item->Position());
          point_ids.Append(e->item->id);
        }
      }
    }
    if (std::strstr(what, "rooms")) {
      for (_room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room)) {
        points.Append(room->Position());
        point_ids.Append(room->id);
      }
    }
    if (std::strstr(what, "room_connections")) room_graph.CollectConnectionLines(lines, line_ids);
    _array<_vec4> probe_points;
    if (std::strstr(what, "lightprobes"))
      for (_lightprobe* p = room_graph.lightprobes.First(); p; p = room_graph.lightprobes.Next(p))
        p->CollectEditPoint(probe_points, point_ids);
    if (std::strstr(what, "envprobes"))
      for (_envprobe* p = room_graph.envprobes.First(); p; p = room_graph.envprobes.Next(p))
        p->CollectEditPoint(probe_points, point_ids);
    for (const _vec4& p : probe_points) points.Append({p.x, p.y, p.z});
    probe_points.Free();
  }
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  // Nothing is drawn when no point or line was collected.
  if (simple && (points.count || lines.count)) {
    BeginIdDrawing();
    glEnable(GL_DEPTH_TEST);
    glUseProgram(simple->program);
    // Points are world positions, so only view_projection is needed.
    glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, main_camera.view_projection.m);
    // With no buffer bound, the attribute pointers below address the _array memory directly.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glEnableVertexAttribArray(ATTRIBUTE_COLOR);
    auto draw = [](GLenum mode, const _array<_vec3>& vertices, const _array<uint32_t>& ids) {
      if (!vertices.count) return;
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, vertices.data);
      // Each uint32 id is read as four normalised bytes, the same layout IdColour produces.
      glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, ids.data);
      glDrawArrays(mode, 0, GLsizei(vertices.count));
    };
    // Large points and wide lines make the edit handles easier to hit with the mouse.
    glPointSize(16.0f);
    glLineWidth(8.0f);
    draw(GL_POINTS, points, point_ids);
    draw(GL_LINES, lines, line_ids);
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    EndIdDrawing();
  }
  // Sizes and depth test are reset even when nothing was drawn.
  glLineWidth(1.0f);
  glPointSize(1.0f);
  glDisable(GL_DEPTH_TEST);
  points.Free();
  lines.Free();
  point_ids.Free();
  line_ids.Free();
}
