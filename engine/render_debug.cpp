// Debug views drawn by Render after the composite, and the shared helpers of the editor views:
// the edit grid and the axis circles.
#include <GL/glew.h>

#include <cmath>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/waves.h"
#include "engine/render.h"
#include "engine/render_probes.h"
#include "scene/camera.h"
#include "scene/render_list.h"
#include "world/navigation.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

// Lines run from -32 to +32 steps around the centre, 65 per direction.
constexpr int kGridHalfLines = 32;
// Bounds the strip of one circle (a full turn in steps of 0.1 degrees fits).
constexpr uint32_t kMaxCirclePoints = 4096;

// State handed to ReportOnce for the circle-argument warning.
char circle_reports;

// Point lists of the debug views, kept between frames.
_array<_vec3> debug_points;
_array<_vec3> debug_lines;
_array<uint32_t> nav_indices;

// Binds the simple program with the camera's view_projection and unbinds the array buffer for
// client-memory pointers; returns null when the program is missing.
const _glsl_program* UseSimple(const _camera& camera) {
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  if (!simple) return nullptr;
  glUseProgram(simple->program);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, camera.view_projection.m);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return simple;
}

// Empty lists draw nothing. Points are read with a stride of one _vec3.
void DrawPoints(GLenum mode, const _array<_vec3>& points) {
  if (points.count == 0) return;
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec3), points.data);
  glDrawArrays(mode, 0, static_cast<GLsizei>(points.count));
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}

// Clipped polygons of the visible portals.
void DrawPortals(const _camera& camera) {
  if (!UseSimple(camera)) return;
  glEnable(GL_DEPTH_TEST);
  glLineWidth(4.0f);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.5f, 0.5f, 0.5f, 1.0f);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  for (const _portal* portal : main_render_list.portals) {
    // Polygons with fewer than two clipped points are skipped. Points are _vec4, so only x, y, z
    // are read with a _vec4 stride.
    if (!portal || portal->clipped.count < 2) continue;
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), portal->clipped.data);
    glDrawArrays(GL_LINE_LOOP, 0, static_cast<GLsizei>(portal->clipped.count));
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glLineWidth(1.0f);
}

// Value of wave 5 at x. DrawRooms uses it to spread colours by room and face index.
float Noise(float x) { return WaveValue(5, x, 0.0f, 1.0f, 0.0, 1.0); }

// Connection arrows, room and exit points, and every room's bound polygons in a colour of its
// own; the camera's room in outline.
void DrawRooms(const _camera& camera) {
  if (!UseSimple(camera)) return;
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  debug_lines.Clear();
  room_graph.CollectConnectionArrows(debug_lines);
  DrawPoints(GL_LINES, debug_lines);
  debug_points.Clear();
  room_graph.CollectRoomPoints(debug_points, true);
  glPointSize(8.0f);
  DrawPoints(GL_POINTS, debug_points);
  glPointSize(1.0f);

  // r advances for every room, empty hulls included, so each room's colour depends only on its
  // position in the list.
  uint32_t r = 0;
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  for (const _room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room), ++r) {
    const _convex& hull = room->hull;
    if (hull.vertices.count == 0) continue;
    // Hull vertices carry w = 0: only x, y, z are positions.
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), hull.vertices.data);
    // The camera's room is drawn as outlines, every other room as filled polygons.
    const GLenum mode = room == room_graph.camera_room ? GL_LINE_LOOP : GL_POLYGON;
    // Each room shifts the sample point by 0.003. Red, green and blue sample at x, x + 0.001 and x
    // + 0.002.
    const float x = 0.003f * static_cast<float>(r);
    // Face k is drawn only while k is within both the plane count and kMaxConvexPlanes. Faces with
    // fewer than three indices are skipped.
    for (uint32_t k = 0; k < hull.planes.count && k < kMaxConvexPlanes; ++k) {
      const _array<uint16_t>& face = hull.faces[k];
      if (face.count < 3) continue;
      // Per-face brightness factor 0.5 + 0.5 * Noise(0.002 k) scales the room colour.
      const float a = 0.5f + 0.5f * Noise(0.002f * static_cast<float>(k));
      glVertexAttrib4f(ATTRIBUTE_COLOR, a * Noise(x), a * Noise(x + 0.001f), a * Noise(x + 0.002f), 1.0f);
      glDrawElements(mode, static_cast<GLsizei>(face.count), GL_UNSIGNED_SHORT, face.data);
    }
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}

// Navigation polygons filled in the colour of their plane normal, their outlines, and the live
// paths in red.
void DrawNavigationMesh(const _camera& camera) {
  // With no navigation vertices, or no simple program, nothing is drawn and no state changes.
  if (nav_vertices.count == 0 || !UseSimple(camera)) return;
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Each polygon's vertex indices, one run after another.
  nav_indices.Clear();
  for (const _nav_polygon* polygon : nav_polygons)
    for (const _nav_edge& edge : polygon->edges) nav_indices.Append(edge.vertex);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), nav_vertices.data);
  // Two passes over the same index runs: filled polygons, then white outlines at half alpha.
  for (const GLenum mode : {GL_POLYGON, GL_LINE_LOOP}) {
    if (mode == GL_LINE_LOOP) glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 0.5f);
    uint32_t first = 0;
    for (const _nav_polygon* polygon : nav_polygons) {
      const _plane& p = polygon->plane;
      // The fill colour is the plane normal's a, b, c at alpha 0.25.
      if (mode == GL_POLYGON) glVertexAttrib4f(ATTRIBUTE_COLOR, p.a, p.b, p.c, 0.25f);
      const uint32_t n = polygon->edges.count;
      // Polygons with fewer than three edges are not drawn. first still advances past their run,
      // keeping later runs aligned with nav_indices.
      if (n >= 3) glDrawElements(mode, static_cast<GLsizei>(n), GL_UNSIGNED_INT, nav_indices.data + first);
      first += n;
    }
  }
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 0.0f, 0.0f, 0.5f);
  // Paths with fewer than two points are skipped. Points are _vec4, read with a _vec4 stride.
  for (const _nav_path* path = nav_paths.First(); path; path = nav_paths.Next(path)) {
    if (path->points.count < 2) continue;
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), path->points.data);
    glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(path->points.count));
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisable(GL_BLEND);
}

}  // namespace

void DrawEditGrid(const _camera& camera, float spacing, float x, float y) {
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  // A zero, negative, NaN or infinite spacing draws nothing.
  if (!simple || !(spacing > 0.0f) || !std::isfinite(spacing)) return;
  const float z = global_parameters.f[34];
  // Snaps the centre toward zero to a multiple of spacing. With spacing 2, x = 5.3 gives
  // trunc(2.65) * 2 = 4, and x = -5.3 gives -4.
  const float cx = spacing * std::trunc(x / spacing);
  const float cy = spacing * std::trunc(y / spacing);
  const float reach = kGridHalfLines * spacing;
  // Two lines a step, two points a line.
  static float lines[(2 * kGridHalfLines + 1) * 2 * 2 * 3];
  // All 65 steps are always written: 260 vertices, 780 floats, which fills the static buffer
  // exactly.
  float* p = lines;
  for (int i = -kGridHalfLines; i <= kGridHalfLines; ++i) {
    const float offset = static_cast<float>(i) * spacing;
    // Each step adds one line along x at y offset and one line along y at x offset, both at height
    // z.
    const float segment[12] = {cx - reach, cy + offset, z, cx + reach, cy + offset, z,
                               cx + offset, cy + reach, z, cx + offset, cy - reach, z};
    for (float v : segment) *p++ = v;
  }
  glUseProgram(simple->program);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, camera.view_projection.m);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // The lines multiply what lies under them by 130/255: a white line would leave it unchanged.
  glBlendFunc(GL_DST_COLOR, GL_ZERO);
  const float shade = 130.0f / 255.0f;
  glVertexAttrib4f(ATTRIBUTE_COLOR, shade, shade, shade, shade);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, lines);
  // Vertex count is the floats written divided by 3, here 260.
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>((p - lines) / 3));
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisable(GL_BLEND);
}

void DrawAxisCircle(int32_t axis, float radius, float first_angle, float last_angle, float z_offset, float step) {
  // A step that does not advance would never end the strip.
  if (axis < 0 || axis > 2 || !(step > 0.0f) || !std::isfinite(first_angle) || !std::isfinite(last_angle)) {
    if (ReportOnce(&circle_reports, "circle arguments"))
      engine_log("!warning: axis circle with axis %d and step %g is not drawn.\n", axis, step);
    return;
  }
  // A static buffer, so each call overwrites the previous circle's points.
  static float points[kMaxCirclePoints * 3];
  uint32_t count = 0;
  const float to_radians = 3.14159265358979f / 180.0f;
  // Stops at kMaxCirclePoints, or once the angle passes last_angle. For example, 0 to 360 in steps
  // of 10 gives 37 points, ending exactly on 360.
  for (uint32_t i = 0; count < kMaxCirclePoints; ++i) {
    const float a = first_angle + static_cast<float>(i) * step;
    if (!(a <= last_angle)) break;
    float* p = &points[count * 3];
    // The axis component is 0. The next two components in cyclic order take cos and sin, so axis 2
    // puts cos on x and sin on y.
    p[axis] = 0.0f;
    p[(axis + 1) % 3] = radius * std::cos(a * to_radians);
    p[(axis + 2) % 3] = radius * std::sin(a * to_radians);
    // Added after all three components are written, so every axis gets the offset on z.
    p[2] += z_offset;
    ++count;
  }
  // A range shorter than one step yields a single point and draws nothing.
  if (count < 2) return;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, points);
  glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(count));
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}

// Each view is drawn in this fixed order when its u flag is set.
void DrawDebugViews(const _camera& camera) {
  const uint32_t* u = global_parameters.u;
  if (u[14]) DrawPortals(camera);
  if (u[12]) DrawActorAxisCircles(camera);
  if (u[10]) DrawActorSkeletons(camera);
  if (u[2]) DrawRooms(camera);
  // The physics view draws only when the simple program could be bound.
  if (u[1] && UseSimple(camera)) DrawPhysicsDebug(&camera.view_projection);
  if (u[9]) DrawLightprobeView(camera);
  if (u[5]) DrawNavigationMesh(camera);
  if (u[3]) {
    const _mat4& p = camera.placement;
    // The grid is centred under the camera's x, y, with spacing f[32].
    DrawEditGrid(camera, global_parameters.f[32], p.m[12], p.m[13]);
  }
}
