// Debug views drawn by Render after the composite, and the shared helpers of the editor views:
// the edit grid and the axis circles.
#include <GL/glew.h>

#include <cmath>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/render.h"
#include "scene/camera.h"

namespace {

constexpr int kGridHalfLines = 32;
// Bounds the strip of one circle (a full turn in steps of 0.1 degrees fits).
constexpr uint32_t kMaxCirclePoints = 4096;

char circle_reports;

}  // namespace

void DrawEditGrid(const _camera& camera, float spacing, float x, float y) {
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  if (!simple || !(spacing > 0.0f) || !std::isfinite(spacing)) return;
  const float z = global_parameters.f[34];
  const float cx = spacing * std::trunc(x / spacing);
  const float cy = spacing * std::trunc(y / spacing);
  const float reach = kGridHalfLines * spacing;
  // Two lines a step, two points a line.
  static float lines[(2 * kGridHalfLines + 1) * 2 * 2 * 3];
  float* p = lines;
  for (int i = -kGridHalfLines; i <= kGridHalfLines; ++i) {
    const float offset = static_cast<float>(i) * spacing;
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
  static float points[kMaxCirclePoints * 3];
  uint32_t count = 0;
  const float to_radians = 3.14159265358979f / 180.0f;
  for (uint32_t i = 0; count < kMaxCirclePoints; ++i) {
    const float a = first_angle + static_cast<float>(i) * step;
    if (!(a <= last_angle)) break;
    float* p = &points[count * 3];
    p[axis] = 0.0f;
    p[(axis + 1) % 3] = radius * std::cos(a * to_radians);
    p[(axis + 2) % 3] = radius * std::sin(a * to_radians);
    p[2] += z_offset;
    ++count;
  }
  if (count < 2) return;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, points);
  glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(count));
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}

void DrawDebugViews(const _camera& camera) {
  const uint32_t* u = global_parameters.u;
  // In order: portals (u[14]), actor axis circles (u[12]), skeletons (u[10]), rooms (u[2]),
  // physics (u[1]), light probes (u[9]) and the navigation mesh (u[5]) draw here as their
  // parts arrive; the edit grid closes the list.
  if (u[3]) {
    const _mat4& p = camera.placement;
    DrawEditGrid(camera, global_parameters.f[32], p.m[12], p.m[13]);
  }
}
