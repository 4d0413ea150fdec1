// Script functions that put things on the screen: messages, class information and the
// loading screen's progress bar.
#include <GL/glew.h>
#include <lua5.2/lua.h>

#include <cstdio>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/glsl_programs.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/rotations.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "engine/engine_script_functions.h"
#include "engine/render.h"
#include "gameplay/actor.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "scene/skeletal_controller.h"
#include "scene/node.h"
#include "scene/text_queue.h"
#include "world/room_graph.h"

namespace {

// Index of the matrix stack that RenderProgressBar resets and loads with the screen's orthographic
// projection.
constexpr int kOverlayStack = 6;

// The loading screen's picture, kept between calls so a script can redraw it cheaply.
struct _loading_picture {
  // 0 means no picture is loaded; DrawPicture then draws nothing.
  unsigned int texture = 0;
  // Path of the loaded picture, compared by LoadPicture to skip reading the same file twice.
  _string file_name;
  // Width over height of the picture, used to keep its proportions when it is stretched to the
  // full screen height.
  float aspect = 1.0f;

  // Deleting the texture and clearing the name together makes the next LoadPicture read from disk
  // again.
  void Forget() {
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
    file_name.Assign("");
  }
} loading_picture;

// Materials can be absent; an empty name keeps the format calls from receiving a null pointer.
const char* MaterialName(const _gmaterial2* material) { return material ? material->name.text : ""; }

int Count(const _fixed_array<uint16_t>& indices) { return static_cast<int>(indices.count); }

// Parts 2 to 4 of ShowClassInformation for a node.
void DescribeNode(_string& text, _node2* node) {
  // The owner line appears only for a node with both a parent and a root.
  if (node->parent && node->root) text.AppendFormat("Owner=%s\n", node->root->name.text);
  _vec3 angles;
  // Rotation comes from the local matrix, so like the printed position it is relative to the
  // parent.
  MatrixToEulerDegrees(angles, node->local);
  // No "-0" for an unturned node.
  angles = {angles.x + 0.0f, angles.y + 0.0f, angles.z + 0.0f};
  text.AppendFormat("Local pos=%g, %g, %g\nLocal rot=%g, %g, %g\n", node->local.m[12], node->local.m[13],
                    node->local.m[14], angles.x, angles.y, angles.z);
  if (const _mesh* mesh = AsMesh(node)) {
    const _mesh_descriptor* d = mesh->descriptor;
    // A mesh without a descriptor shows only the type, name and transform lines.
    if (!d) return;
    text.AppendFormat(
        "Mesh descriptor name=%s\nMaterial name=%s\nIs mirror=%d\nNum vertices=%d\nNum indices=%d\nNum indices "
        "lod=%d\nSkinned=%d\nOptimized=%d\nHas LUV=%d",
        d->name.text, MaterialName(mesh->material), mesh->mirror ? 1 : 0, static_cast<int>(d->vertices.count),
        Count(d->indices[0]), Count(d->indices[1]), mesh->skinned, d->optimised, d->has_lightmap_uv);
  } else if (const _light2* light = AsLight(node)) {
    const float* f = light->floats;
    text.AppendFormat(
        "Type=%d\nRadius=%.3f\nFov=%.3f\nColor=%.3f, %.3f, %.3f\nIntensity=%.3f\nLighting=%d\nShadow caster=%d\n"
        "Touched meshes=%d",
        static_cast<int>(light->uints[0]), f[4], f[8], f[0], f[1], f[2], f[3], static_cast<int>(light->uints[1]),
        static_cast<int>(light->uints[2]), static_cast<int>(light->shadow_casters.count));
  } else if (const _shape2* shape = AsShape(node)) {
    const float* h = shape->hit_factors;
    text.AppendFormat("Type=%s\nSize=%.3f, %.3f, %.3f\nTrigger=%d\nHit factors=%.3f, %.3f, %.3f, %.3f\nMesh=%s",
                      shape->GetTypeName(), shape->size[0], shape->size[1], shape->size[2], shape->trigger, h[0], h[1],
                      h[2], h[3], shape->descriptor ? shape->descriptor->name.text : "none");
  } else if (_actor3* actor = AsActor(node)) {
    _string hierarchy, functions;
    actor->DescribeTree(hierarchy, 0);
    actor->ListScriptFunctions(functions);
    text.AppendFormat(
        "Hierarchy=\n%s\nActor type=%s\nScript name=%s\nScript function names=%s\nRadius=%g\nCurrent "
        "animation=%s\nRotation locked=%d",
        hierarchy.text, actor->GetKindName(), actor->script_name.Empty() ? "no script attached" : actor->script_name.text,
        functions.text, actor->floats[28], CurrentAnimationName(actor), static_cast<int>(actor->uints[4]));
  } else if (const auto* room = node->type == CT_ROOM ? dynamic_cast<const _room_graph_node*>(node) : nullptr) {
    // A BSP level's shape root and the second room graph have the room type without being rooms.
    _string hierarchy;
    room->DescribeTree(hierarchy, 0);
    text.AppendFormat("Type=%s\nHierarchy=\n%s\nNeighbours=%d\nSky id=%d", room->GetTypeText(), hierarchy.text,
                      static_cast<int>(room->GetConnectionCount()), room->sky_id);
  }
}

void DescribeResource(_string& text, _class* object) {
  // Any descriptor kind gets its description and reference count first; the type-specific lines
  // below are appended after them.
  if (const _descriptor* descriptor = dynamic_cast<_descriptor*>(object))
    text.AppendFormat("Description=%s\nReference counter=%d\n", descriptor->info.text,
                      static_cast<int>(descriptor->reference_count));
  if (object->type == CT_ROOM_CONNECTION) {
    const auto* c = static_cast<const _room_graph_edge*>(object);
    text.AppendFormat("Start room=%s\nEnd room=%s\nHas portal=%d\n", c->rooms[0] ? c->rooms[0]->name.text : "",
                      c->rooms[1] ? c->rooms[1]->name.text : "", c->IsPortal() ? 1 : 0);
  } else if (object->type == CT_MESH_DESCRIPTOR) {
    const auto* d = static_cast<const _mesh_descriptor*>(object);
    text.AppendFormat(
        "Material name=%s\nNum vertices=%d\nNum indices=%d\nNum indices lod=%d\nSkinned=%d\nOptimized=%d\nHas "
        "LUV=%d\n",
        MaterialName(d->material), static_cast<int>(d->vertices.count), Count(d->indices[0]), Count(d->indices[1]),
        d->bone_palette.count ? 1 : 0, d->optimised, d->has_lightmap_uv);
  } else if (object->type == CT_LIGHTPROBE) {
    const auto* p = static_cast<const _lightprobe*>(object);
    text.AppendFormat("Active=%d\nPos=%.3f, %.3f, %.3f", p->queued, p->position.x, p->position.y, p->position.z);
    // One Colors line per entry of the probe's color array; only the first three components of
    // each are shown.
    for (const _vec4& c : p->colors) text.AppendFormat("\nColors=%.3f, %.3f, %.3f", c.x, c.y, c.z);
  } else if (object->type == CT_ENVPROBE) {
    const auto* p = static_cast<const _envprobe*>(object);
    text.AppendFormat("Active=%d\nPos=%.3f, %.3f, %.3f\nSpecular dir=%.3f, %.3f, %.3f\nSpecular color=%.3f, %.3f, %.3f\n",
                      p->queued, p->position.x, p->position.y, p->position.z, p->specular_dir.x, p->specular_dir.y,
                      p->specular_dir.z, p->specular_color.x, p->specular_color.y, p->specular_color.z);
  } else if (object->type == CT_GMATERIAL) {
    const auto* m = static_cast<const _gmaterial2*>(object);
    const float* v = m->floats;
    text.AppendFormat(
        "Reflection=%.3f, %.3f, %.3f, %.3f\nRefraction=%.3f, %.3f, %.3f, %.3f\nSidedness=%d\nReflecting=%d\n"
        "Transparency mode=%d",
        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], static_cast<int>(m->uints[0]), static_cast<int>(m->uints[1]),
        static_cast<int>(m->uints[2]));
  }
}

// Draws from a client-side array, so GL_ARRAY_BUFFER must be unbound and the position attribute
// enabled; RenderProgressBar does both before DrawBar runs.
void DrawQuad(float x0, float y0, float x1, float y1) {
  const float corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
  glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, corners);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void LoadPicture(const char* path) {
  // Same path with a texture present: nothing is read. A failed open leaves the texture at 0, so
  // the next call with that path tries again.
  if (loading_picture.texture && loading_picture.file_name.Equals(path)) return;
  loading_picture.Forget();
  loading_picture.file_name.Assign(path);
  const _load_scope load(path);
  _stream stream(path, IO_READ);
  if (!stream.is_open) return;
  _image image(&stream, true);
  UploadTexture2D(loading_picture.texture, &image, UPLOAD_CLAMP | UPLOAD_TOP_LEVEL);
  // Example: a 1920 × 1080 picture gives about 1.778; a zero height falls back to 1.
  loading_picture.aspect =
      image.height > 0 ? static_cast<float>(image.width) / static_cast<float>(image.height) : 1.0f;
}

void DrawPicture(const _mat4& ortho, float width, float height) {
  const _glsl_program* p = GetGlslProgram(PROGRAM_SIMPLE_TEXTURED);
  if (!p || !loading_picture.texture) return;
  glUseProgram(p->program);
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, ortho.m);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, loading_picture.texture);
  if (p->color_map >= 0) glUniform1i(p->color_map, 0);
  // The picture fills the screen height and is centred horizontally at its own aspect. Example: a
  // 1280 × 720 screen and aspect 1.778 give half = 640, so x0 = 0 and x1 = 1280; a narrower
  // picture leaves empty sides, a wider one runs past them.
  const float half = loading_picture.aspect * height * 0.5f;
  const float x0 = width * 0.5f - half, x1 = width * 0.5f + half;
  const float corners[8] = {x0, 0.0f, x1, 0.0f, x0, height, x1, height};
  // The projection puts y = 0 at the top, so texture row 0 is drawn along the top of the screen.
  const float texcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  // A constant white colour attribute, since only the position and texcoord arrays are enabled.
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, corners);
  glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, 0, texcoords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void DrawBar(const _mat4& ortho, float progress) {
  const _glsl_program* p = GetGlslProgram(PROGRAM_SIMPLE);
  if (!p) return;
  glUseProgram(p->program);
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, ortho.m);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The bar is 256 pixels wide and 4 high, centred on the screen. Example: 1280 × 720 gives x from
  // 512 to 768 and y from 358 to 362; progress 0.5 puts the split at 640.
  const int32_t cx = screen_size.width / 2, cy = screen_size.height / 2;
  const float x0 = static_cast<float>(cx - 128), x1 = static_cast<float>(cx + 128);
  const float y0 = static_cast<float>(cy - 2), y1 = static_cast<float>(cy + 2);
  const float xf = x0 + progress * 256.0f;
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0.1f, 0.125f, 0.125f, 0.075f);
  // A faint frame 16 pixels larger on every side, then the done part drawn brighter than the rest.
  DrawQuad(x0 - 16.0f, y0 - 16.0f, x1 + 16.0f, y1 + 16.0f);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0.8f, 1.0f, 1.0f, 0.1f);
  DrawQuad(x0, y0, xf, y1);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0.8f, 1.0f, 1.0f, 0.05f);
  DrawQuad(xf, y0, x1, y1);
  glDisable(GL_BLEND);
}

}  // namespace

namespace script {

int ShowMessage(lua_State* L) {
  ScriptArgs a(L, "ShowMessage");
  if (!a.Exactly(7)) return 0;
  const char* text;
  // Arguments: 1 font, 2 text, 3 alpha, 4 and 5 position, 6 and 7 the horizontal and vertical
  // values, passed on to QueueText as they are.
  if (!a.Text(2, text)) return 0;
  // No text is queued without a font to lay it out in.
  const char* font;
  if (!a.Text(1, font)) return 0;
  float alpha, x, y;
  int32_t horizontal, vertical;
  if (!a.Float(3, alpha) || !a.Float(4, x) || !a.Float(5, y) || !a.Integer(6, horizontal) || !a.Integer(7, vertical))
    return 0;
  QueueText(text, font, alpha, false, x, y, horizontal, vertical);
  return 0;
}

int ShowMessage2(lua_State* L) {
  ScriptArgs a(L, "ShowMessage2");
  if (!a.Exactly(4)) return 0;
  const char* text;
  if (!a.Text(2, text)) return 0;
  float x, y;
  if (!a.Float(3, x) || !a.Float(4, y)) return 0;
  _class* actor = a.Object(1);
  // The steered-actor hook may be unset; then no actor matches and nothing is shown.
  _class* steered = render_hooks.user_controlled_actor ? render_hooks.user_controlled_actor() : nullptr;
  // Text appears only for the actor the user steers, so a script can call this for every actor and
  // only that one shows.
  if (!steered || actor != steered) return 0;
  // Fixed font, full alpha and the value 2 for both horizontal and vertical.
  QueueText(text, "verdana36o.fnt", 1.0f, false, x, y, 2, 2);
  return 0;
}

int GetClassInformation(lua_State* L) {
  ScriptArgs a(L, "GetClassInformation");
  if (!a.Exactly(1)) return 0;
  _class* object = a.Object(1);
  // The text is built in the shared scratch buffer and then pushed to Lua as a string.
  char* out = reinterpret_cast<char*>(scratch_buffer);
  // Kinds without a description give an empty text rather than the last call's.
  out[0] = '\0';
  if (const _mesh* mesh = AsMesh(object)) {
    const _mesh_descriptor* d = mesh->descriptor;
    // snprintf stops at the buffer size, so a long name yields a shortened but terminated text.
    if (d)
      std::snprintf(out, kScratchBufferSize,
                    "name:%s\nmaterial name:%s\nnum vertices:%d\nnum indices:%d\nnum indices lod:%d\nskinned:%d\n",
                    mesh->name.text, MaterialName(d->material), static_cast<int>(d->vertices.count),
                    Count(d->indices[0]), Count(d->indices[1]), mesh->skinned);
  } else if (const _actor3* actor = AsActor(object)) {
    std::snprintf(out, kScratchBufferSize, "name:%s\ntype:%d\nscript name:%s\nradius:%g\ncurrent animation:%s\n",
                  actor->name.text, static_cast<int>(actor->kind), actor->script_name.text, actor->floats[28],
                  CurrentAnimationName(actor));
  } else if (object->type == CT_MESH_DESCRIPTOR) {
    const auto* d = static_cast<const _mesh_descriptor*>(object);
    std::snprintf(out, kScratchBufferSize,
                  "name:%s\ndescription:%s\nmaterial name:%s\nnum vertices:%d\nnum indices:%d\nnum indices "
                  "lod:%d\nskinned:%d\n",
                  d->name.text, d->info.text, MaterialName(d->material), static_cast<int>(d->vertices.count),
                  Count(d->indices[0]), Count(d->indices[1]), d->bone_palette.count ? 1 : 0);
  }
  // Meshes without a descriptor and other kinds push an empty string.
  return PushText(L, out);
}

int ShowClassInformation(lua_State* L) {
  ScriptArgs a(L, "ShowClassInformation");
  if (!a.Exactly(1)) return 0;
  _class* object = a.Object(1);
  _string text;
  // Every object gets type and name; nodes then get transform and kind lines, everything else the
  // resource lines.
  text.Format("Type=%s\nName=%s\n", object->GetTypeName(), object->name.text);
  if (_node2* node = AsNode(object))
    DescribeNode(text, node);
  else
    DescribeResource(text, object);
  // Queued for the next text draw, such as the one in RenderProgressBar, rather than drawn here.
  QueueText(text.text, "arial12.fnt", 1.0f, true, -1.0f, -1.0f, 0, 0);
  return 0;
}

int RenderProgressBar(lua_State* L) {
  ScriptArgs a(L, "RenderProgressBar");
  // One argument draws only the bar and drops any kept picture; two also load and draw the picture
  // at the given path.
  if (!a.AtLeast(1)) return 0;
  float progress;
  if (!a.Float(1, progress)) return 0;
  const char* path = nullptr;
  if (a.Count() == 2 && !a.Text(2, path)) return 0;
  // Without the host's frame callback the result could not be shown, so nothing is drawn at all.
  if (!frame_callback) return 0;
  // The bar stays inside its frame whatever a script passes.
  progress = Clamp(progress, 0.0f, 1.0f);

  const float width = static_cast<float>(screen_size.width), height = static_cast<float>(screen_size.height);
  LoadIdentity(kOverlayStack);
  // Top edge 0 and bottom edge height: y grows downward in pixels, matching DrawBar's
  // screen-centre arithmetic.
  Ortho(kOverlayStack, 0.0f, width, height, 0.0f, -1.0f, 1.0f);
  _mat4 ortho;
  GetMatrix(kOverlayStack, ortho);
  // Draws to the default framebuffer over the whole window, whatever target was left bound before.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, screen_size.width, screen_size.height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glClear(GL_COLOR_BUFFER_BIT);

  if (a.Count() == 2)
    LoadPicture(path);
  else if (a.Count() == 1)
    loading_picture.Forget();

  // DrawBar and DrawPicture pass client-side arrays, which needs no buffer bound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  if (a.Count() >= 2) DrawPicture(ortho, width, height);
  DrawBar(ortho, progress);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glUseProgram(0);

  // Queued text, such as ShowMessage output, is drawn over the bar and then dropped so the next
  // frame starts empty.
  DrawTextQueue();
  ClearTextQueue();
  // The host presents the picture; loading goes on at once (no pause near the end).
  frame_callback();
  return 0;
}

}  // namespace script
