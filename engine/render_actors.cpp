// The actors' part of a frame: labels of items near the camera, the damage frame of the
// steered actor, and the axis circles and skeleton lines of the debug views.
#include <GL/glew.h>

#include <string>

#include "core/engine_globals.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "engine/render.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/render_list.h"
#include "scene/text_queue.h"

namespace {

// Labels are queued only for actors closer than this many units (three times as far for actors
// with uints[5] set).
constexpr float kLabelDistance = 5.0f;
// Pixel offset of the label text up and to the right of the actor's projected point; the grey
// leader line spans the same offset.
constexpr float kLabelOffset = 32.0f;

// Skeleton lines, kept between frames.
_array<_vec3> skeleton_lines;

// Binds the simple program with mvp and unbinds the array buffer, so attribute pointers read
// client memory. Returns null when the program is missing, and callers then stop drawing.
const _glsl_program* UseSimpleWith(const _mat4& mvp) {
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  if (!simple) return nullptr;
  glUseProgram(simple->program);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, mvp.m);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return simple;
}

// Draws count vertices of components floats each, read tightly packed from xy, with the current
// program.
void DrawVertices(GLenum mode, const float* xy, int components, GLsizei count) {
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, components, GL_FLOAT, GL_FALSE, 0, xy);
  glDrawArrays(mode, 0, count);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}

}  // namespace

// Binds no program: the leader lines use whatever program and matrices the caller has bound.
void DrawActorLabels(const _camera& camera) {
  const _mat4& p = camera.placement;
  const _vec3 eye = {p.m[12], p.m[13], p.m[14]};
  const float width = static_cast<float>(screen_size.width), height = static_cast<float>(screen_size.height);
  _string label;
  for (_actor3* actor : main_render_list.actors) {
    if (!actor->GetLabelText(label)) continue;
    const _vec3 position = actor->Position();
    _vec4 clip;
    // Skips actors behind the camera (w not positive, NaN included) and actors outside the clip
    // volume on any axis.
    TransformPoint4(position, clip, camera.view_projection);
    if (!(clip.w > 0.0f) || clip.x < -clip.w || clip.x > clip.w || clip.y < -clip.w || clip.y > clip.w ||
        clip.z < -clip.w || clip.z > clip.w)
      continue;
    float distance;
    DistanceVec3(distance, position, eye);
    // Scaling by a third triples the reach. An actor 12 units away counts as 4 and is labelled.
    if (actor->uints[5] != 0) distance *= 0.3333f;
    if (!(distance < kLabelDistance)) continue;
    // Maps NDC to pixels with y flipped so the top row is 0. For example, width 800 and NDC x 0.5
    // give (0.25 + 0.5) * 800 = 600.
    const float x = (clip.x / clip.w * 0.5f + 0.5f) * width;
    const float y = (0.5f - clip.y / clip.w * 0.5f) * height;
    QueueText(label.text, "verdana16.fnt", 1.0f, false, x + kLabelOffset, y - kLabelOffset, 0, 0);
    const float line[4] = {x, y, x + kLabelOffset, y - kLabelOffset};
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.5f, 0.5f, 0.5f, 0.5f);
    DrawVertices(GL_LINES, line, 2, 2);
  }
}

namespace {

// Built in a buffer that grows by doubling: appending to the whole text line by line would copy
// it once a line, every frame, and a long inventory holds thousands.
void QueueList(const char* title, const _inventory_list& list, const _inventory_entry* marked, int32_t alignment) {
  std::string text(title);
  _string label;
  // One line per entry. An entry with no item or no label text still adds an empty line, and the
  // marked entry gets a ">>" prefix.
  for (_inventory_entry* e = list.First(); e; e = list.Next(e)) {
    text += '\n';
    if (e == marked) text += ">>";
    if (e->item && e->item->GetLabelText(label)) text += label.text;
  }
  // An empty list shows its title and "Empty".
  if (list.Count() == 0) text += "\nEmpty";
  QueueText(text.c_str(), "verdana16.fnt", 1.0f, true, 0.0f, 0.0f, alignment, 1);
}

}  // namespace

void DrawInventoryLists() {
  const _actor3* actor = user_controlled_actor;
  if (!actor) return;
  // Without an actor in focus nothing is marked.
  const _actor3* focus = actor_in_focus;
  // The mark compares entry pointers, so it shows only when the focus actor's first entry belongs
  // to this actor's own list.
  QueueList("<blue>Inventory<white>", actor->inventory, focus ? focus->inventory.First() : nullptr, 0);
  QueueList("<blue>Spells<white>", actor->spells, focus ? focus->spells.First() : nullptr, 1);
}

void DrawDamageFrame(const _mat4& overlay) {
  const _actor3* actor = user_controlled_actor;
  if (!actor) return;
  // Nothing is drawn unless the loss exceeds 0.01.
  const float loss = actor->last_health - actor->floats[16];
  if (!(loss > 0.01f)) return;
  // height / width, falling back to 1 for a zero width.
  const float aspect = screen_size.width > 0 ? static_cast<float>(screen_size.height) / screen_size.width : 1.0f;
  // The aspect factor gives the frame the same pixel thickness on both axes. With loss 1 at
  // 1600x800, ix = 0.95 and iy = 0.9, and both borders are 40 pixels.
  const float ix = 1.0f - 0.1f * loss * aspect, iy = 1.0f - 0.1f * loss;
  // Ten vertices alternate outer and inner corners and end on the first pair, closing the ring.
  const float strip[20] = {-1, -1, -ix, -iy, 1, -1, ix, -iy, 1, 1, ix, iy, -1, 1, -ix, iy, -1, -1, -ix, -iy};
  // With the identity matrix the strip coordinates are NDC.
  const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  if (!UseSimpleWith(identity)) return;
  // Alpha equals the loss, so a larger loss paints a more opaque frame under the caller's blend
  // state.
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 0.0f, 0.0f, loss);
  DrawVertices(GL_TRIANGLE_STRIP, strip, 2, 10);
  // Restores the caller's overlay matrix on the simple program.
  UseSimpleWith(overlay);
}

void DrawActorAxisCircles(const _camera& camera) {
  glEnable(GL_DEPTH_TEST);
  for (_actor3* actor : main_render_list.actors) {
    // Matrix stack 7 builds view_projection * global anew for each actor.
    LoadMatrix(7, camera.view_projection);
    MultMatrix(7, actor->global);
    _mat4 mvp;
    GetMatrix(7, mvp);
    if (!UseSimpleWith(mvp)) return;
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    // Three circles, one per axis, each a full turn in 10-degree steps (37 points), slightly
    // larger than floats[28].
    for (int axis = 0; axis < 3; ++axis) DrawAxisCircle(axis, actor->floats[28] + 0.01f, 0.0f, 360.0f, 0.0f, 10.0f);
  }
}

void DrawActorSkeletons(const _camera& camera) {
  if (!UseSimpleWith(camera.view_projection)) return;
  // Cleared and refilled every frame; the array keeps its storage between frames.
  skeleton_lines.Clear();
  for (_actor3* actor : main_render_list.actors) actor->CollectParentLines(skeleton_lines);
  if (skeleton_lines.count == 0) return;
  glLineWidth(2.0f);
  glPointSize(4.0f);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0.5f, 0.5f, 0.5f, 1.0f);
  // The same vertices are drawn as 2-pixel lines, then as white 4-pixel points.
  DrawVertices(GL_LINES, &skeleton_lines.data[0].x, 3, static_cast<GLsizei>(skeleton_lines.count));
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  DrawVertices(GL_POINTS, &skeleton_lines.data[0].x, 3, static_cast<GLsizei>(skeleton_lines.count));
  // Line width and point size return to 1 for later passes.
  glLineWidth(1.0f);
  glPointSize(1.0f);
}
