// tamberSDK::Render and the passes it shares with the stereo and editor views: the mesh pass,
// mirror views, ambient occlusion, the glow and depth-of-field composite and the overlays.
#include "engine/render.h"

#include <GL/glew.h>

#include <cstdio>

#include "core/engine_globals.h"
#include "core/gl_utils.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "engine/device_identity.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "gameplay/projectile.h"
#include "import/fbx_import.h"
#include "scene/camera.h"
#include "scene/default_textures.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_vertex.h"
#include "scene/mirror.h"
#include "scene/pp_buffer.h"
#include "scene/render_list.h"
#include "scene/sky.h"
#include "scene/text_queue.h"
#include "scene/trail_renderer.h"
#include "world/bsp_level.h"
#include "world/navigation.h"
#include "world/physics.h"
#include "world/room_graph.h"

// Reset by BeginFrame each frame and summed by the passes.
_frame_statistics frame_statistics;
// Reciprocal of the current target's size, sent to shaders as inv_resolution. It holds the 1280 ×
// 800 values until SetInverseResolution first runs.
float inverse_resolution[2] = {1.0f / 1280.0f, 1.0f / 800.0f};
// Optional callbacks; when one is null, the code falls back to default lighting, focus 1, identity
// bones, or no crosshair.
_render_hooks render_hooks;

namespace {

// Matrix stack index that holds the overlay's orthographic projection.
constexpr int kOverlayStack = 6;
// Room for the information text with long device strings.
constexpr uint32_t kInformationTextSize = 8192;

// Texture units of the mesh pass and the composite.
constexpr int kEnvUnit = 4;
// Material layers take units 0–3 and composite glow maps take 1–4. These units sit apart from
// those in the pass that uses them.
constexpr int kMirrorUnit = 8;
constexpr int kDepthUnit = 5;
constexpr int kVignetteUnit = 7;

// Clip-space corners of a full-screen triangle strip: (−1,−1), (1,−1), (−1,1), (1,1).
const float kQuadCorners[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

const _mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Bone palette of the mesh being drawn.
_vec4 bones_x[kMaxBones];
// Filled per mesh by DrawMesh from the skin matrices and sent as three vec4 arrays.
_vec4 bones_y[kMaxBones];
_vec4 bones_z[kMaxBones];

// Identities for the once-per-cause reports that are not about one object.
char mirror_overflow_report;

// Location −1 marks a sampler the program does not use, and it is skipped.
void SetSampler(int32_t location, int unit) {
  if (location >= 0) glUniform1i(location, unit);
}

void BindTextureUnit(int unit, GLenum target, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, texture);
}

// When the program is unavailable this returns null and leaves the current program bound.
const _glsl_program* UseProgram(int32_t id) {
  const _glsl_program* program = GetGlslProgram(id);
  if (program) glUseProgram(program->program);
  return program;
}

// A non-positive size yields 1 instead of dividing by zero. Example: 1920 gives 1/1920.
void SetInverseResolution(int32_t width, int32_t height) {
  inverse_resolution[0] = width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
  inverse_resolution[1] = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
}

// Wireframe drawing for the u[0] debug switch.
void PolygonLines(float width) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glLineWidth(width);
}

void PolygonFill() {
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glLineWidth(1.0f);
}

// Mirror programs draw the mirror view; a mirror without a rendered view draws as a plain
// surface instead of sampling a texture that holds nothing of this frame.
int32_t MeshProgram(const _mesh& mesh) {
  // Example: a mirror mesh whose mirror got no target this frame (texture 0) is drawn with
  // PROGRAM_SIMPLE2.
  const int32_t id = mesh.ChooseProgram();
  if ((id == PROGRAM_SIMPLE2_MIRROR || id == PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR) &&
      (!mesh.mirror || mesh.mirror->texture == 0))
    return id == PROGRAM_SIMPLE2_MIRROR ? PROGRAM_SIMPLE2 : PROGRAM_SIMPLE2_LIGHTMAPPED;
  return id;
}

// Lighting comes from the root_lighting hook, or DefaultRootLighting without one.
void SetMeshPassUniforms(const _glsl_program& program, const _mesh& mesh) {
  _root_lighting lighting;
  if (render_hooks.root_lighting)
    render_hooks.root_lighting(mesh.root, lighting);
  else
    DefaultRootLighting(lighting);
  const float* f = global_parameters.f;

  if (program.env_map >= 0) {
    BindTextureUnit(kEnvUnit, GL_TEXTURE_CUBE_MAP, lighting.env_cube ? lighting.env_cube : default_cube_map);
    glUniform1i(program.env_map, kEnvUnit);
  }
  if (program.mirror_map >= 0) {
    // A mesh without a mirror gets texture 0 on the mirror unit and parameters {0,0}.
    BindTextureUnit(kMirrorUnit, GL_TEXTURE_2D, mesh.mirror ? mesh.mirror->texture : 0);
    glUniform1i(program.mirror_map, kMirrorUnit);
  }
  if (program.inv_resolution >= 0) glUniform2fv(program.inv_resolution, 1, inverse_resolution);
  if (program.specular_color >= 0) glUniform3fv(program.specular_color, 1, &lighting.specular_color.x);
  if (program.specular_dir >= 0) glUniform3fv(program.specular_dir, 1, &lighting.specular_dir.x);
  if (program.mirror_parameters >= 0) {
    const float none[2] = {0.0f, 0.0f};
    glUniform2fv(program.mirror_parameters, 1, mesh.mirror ? mesh.mirror->parameters : none);
  }
  // Sends the six ambient cube colours as one vec4 array.
  if (program.lightprobe_colors >= 0) glUniform4fv(program.lightprobe_colors, 6, &lighting.ambient_cube[0].x);
  if (program.hdr_params >= 0) glUniform2f(program.hdr_params, f[28], f[29]);
}

void DrawCompositeQuad() { DrawFullScreenQuad(); }

// Glow needs every target. One unusable target sends Composite to the plain copy.
bool GlowTargetsUsable() {
  if (!glow_filter_target.Usable()) return false;
  for (const _pp_buffer& target : glow_targets)
    if (!target.Usable()) return false;
  return true;
}

bool SsaoTargetsUsable() {
  for (const _pp_buffer& target : ssao_targets)
    if (!target.Usable()) return false;
  return true;
}

// Restores the screen viewport after drawing into targets of other sizes.
void BindDefaultFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, screen_size.width, screen_size.height);
}

// A blur step of program 48 from source into target.
void BlurInto(const _glsl_program& blur, const _pp_buffer& target, GLuint source, float dx, float dy) {
  // A target that cannot be bound skips this step silently.
  if (!target.Bind()) return;
  BindTextureUnit(0, GL_TEXTURE_2D, source);
  SetSampler(blur.color_map, 0);
  if (blur.offset_2d >= 0) glUniform2f(blur.offset_2d, dx, dy);
  DrawCompositeQuad();
}

// Bright pass, four downsampled levels and (u[13] >= 2) their separable blur.
void RunGlowChain(uint32_t glow) {
  // Mip levels are regenerated before the filter samples main_target.
  if (const _glsl_program* filter = UseProgram(PROGRAM_GLOW_FILTER); filter && glow_filter_target.Bind()) {
    BindTextureUnit(0, GL_TEXTURE_2D, main_target.color_texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    SetSampler(filter->color_map, 0);
    DrawCompositeQuad();
  }
  if (const _glsl_program* down = UseProgram(PROGRAM_DOWNSAMPLE)) {
    // glow_targets holds a triple per level: [3L] downsampled, [3L+1] horizontal blur, [3L+2]
    // vertical blur. Level 0 reads the filter target and level L reads [3(L−1)]. Example: level 2
    // reads index 3 and writes index 6.
    for (int level = 0; level < 4; ++level) {
      const _pp_buffer& target = glow_targets[3 * level];
      if (!target.Bind()) continue;
      const GLuint source = level == 0 ? glow_filter_target.color_texture : glow_targets[3 * (level - 1)].color_texture;
      BindTextureUnit(0, GL_TEXTURE_2D, source);
      SetSampler(down->color_map, 0);
      if (down->offset_2d >= 0)
        glUniform2f(down->offset_2d, 1.0f / static_cast<float>(target.width), 1.0f / static_cast<float>(target.height));
      DrawCompositeQuad();
    }
  }
  // With glow 1 the chain stops here, and Composite samples the [3L] targets.
  if (glow < 2) return;
  if (const _glsl_program* blur = UseProgram(PROGRAM_GLOW_BLUR)) {
    for (int level = 0; level < 4; ++level) {
      const _pp_buffer& down = glow_targets[3 * level];
      const float w = static_cast<float>(down.width), h = static_cast<float>(down.height);
      // The offset spans 1.2 texels. Example: width 320 gives 0.00375.
      BlurInto(*blur, glow_targets[3 * level + 1], down.color_texture, 1.2f / w, 0.0f);
      BlurInto(*blur, glow_targets[3 * level + 2], glow_targets[3 * level + 1].color_texture, 0.0f, 1.2f / h);
    }
  }
}

// Clears units 8 down to 0, covering the mirror, vignette, depth and glow units, and ends with
// unit 0 active.
void UnbindCompositeUnits() {
  for (int unit = kMirrorUnit; unit >= 0; --unit) BindTextureUnit(unit, GL_TEXTURE_2D, 0);
}

// Step 11 of Render: main_target onto the screen, with glow and depth of field when asked.
void Composite(const _camera& camera) {
  const uint32_t* u = global_parameters.u;
  const uint32_t glow = u[13];
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, kQuadCorners);

  // Falls back to a plain copy when glow is off or any glow target is missing.
  if (glow == 0 || !GlowTargetsUsable()) {
    BindDefaultFramebuffer();
    if (const _glsl_program* copy = UseProgram(PROGRAM_PP_ONLY_TEXTURING)) {
      BindTextureUnit(0, GL_TEXTURE_2D, main_target.color_texture);
      // A target larger than the screen is minified: its mip levels must be this frame's.
      glGenerateMipmap(GL_TEXTURE_2D);
      SetSampler(copy->depth_map, 0);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
  } else {
    RunGlowChain(glow);
    BindDefaultFramebuffer();
    const bool dof = u[19] != 0;
    if (const _glsl_program* p = UseProgram(dof ? PROGRAM_GLOW_DOF : PROGRAM_GLOW)) {
      BindTextureUnit(0, GL_TEXTURE_2D, main_target.color_texture);
      SetSampler(p->color_map, 0);
      BindTextureUnit(kVignetteUnit, GL_TEXTURE_2D, vignette_texture);
      SetSampler(p->mask_map, kVignetteUnit);
      if (p->time >= 0) glUniform1f(p->time, static_cast<float>(frame_clock.seconds * 1e-6));
      if (dof) {
        BindTextureUnit(kDepthUnit, GL_TEXTURE_2D, main_target.depth_texture);
        SetSampler(p->depth_map, kDepthUnit);
        const float focus = render_hooks.focus_distance ? render_hooks.focus_distance(camera) : 1.0f;
        if (p->focus_distance >= 0) glUniform1f(p->focus_distance, focus);
        if (p->depth_parameters >= 0) glUniform2fv(p->depth_parameters, 1, camera.depth_terms);
      }
      const int32_t glow_maps[4] = {p->glow_map0, p->glow_map1, p->glow_map2, p->glow_map3};
      for (int level = 0; level < 4; ++level) {
        // Selects index 3L for glow 1 and the vertically blurred 3L+2 otherwise.
        const _pp_buffer& result = glow_targets[3 * level + (glow == 1 ? 0 : 2)];
        BindTextureUnit(1 + level, GL_TEXTURE_2D, result.color_texture);
        SetSampler(glow_maps[level], 1 + level);
      }
      // 20 % of the previous picture stays.
      glEnable(GL_BLEND);
      // Constant alpha 0.8 gives new·0.8 + old·0.2. Example: new 1.0 over old 0.5 gives 0.9.
      glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
      glBlendColor(1.0f, 1.0f, 1.0f, 0.8f);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisable(GL_BLEND);
    }
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  UnbindCompositeUnits();
  // The screen's depth holds nothing of this frame; the debug views test against it.
  glClear(GL_DEPTH_BUFFER_BIT);
}

void DrawOverlays() {
  const uint32_t* u = global_parameters.u;
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Ortho(0, width, height, 0) puts the origin at the top left with y down, in pixels.
  LoadIdentity(kOverlayStack);
  Ortho(kOverlayStack, 0.0f, static_cast<float>(screen_size.width), static_cast<float>(screen_size.height), 0.0f,
        -1.0f, 1.0f);
  const _glsl_program* simple = UseProgram(PROGRAM_SIMPLE);
  _mat4 ortho;
  GetMatrix(kOverlayStack, ortho);
  if (simple) glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, ortho.m);
  glLineWidth(1.0f);

  DrawActorLabels(main_camera);
  DrawInventoryLists();

  if (u[11]) {
    // Static, so the 8 KB buffer is not on the stack.
    static char text[kInformationTextSize];
    FormatInformationText(text, sizeof text);
    QueueText(text, "arial12.fnt", 1.0f, true, 0.0f, 0.0f, 0, 0);
  }
  if (!glsl_error_summary.Empty()) QueueText(glsl_error_summary.text, "arial12.fnt", 1.0f, true, 0.0f, 0.0f, 2, 0);

  // A crosshair is drawn only while the hook reports a user-controlled actor. The 8-pixel square
  // around the centre is drawn first 3 px dark, then 1 px light, so it stays visible on any
  // background.
  if (simple && render_hooks.user_controlled_actor && render_hooks.user_controlled_actor()) {
    const float cx = static_cast<float>(screen_size.width / 2), cy = static_cast<float>(screen_size.height / 2);
    const float square[8] = {cx - 4, cy - 4, cx + 4, cy - 4, cx + 4, cy + 4, cx - 4, cy + 4};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, square);
    glLineWidth(3.0f);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.0f, 0.0f, 0.0f, 0.5f);
    glDrawArrays(GL_LINE_LOOP, 0, 4);
    glLineWidth(1.0f);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 0.5f);
    glDrawArrays(GL_LINE_LOOP, 0, 4);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    DrawDamageFrame(ortho);
  }
}

}  // namespace

void DefaultRootLighting(_root_lighting& out) {
  out.env_cube = default_cube_map;
  out.specular_color = {20.0f, 20.0f, 20.0f};
  out.specular_dir = {0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 6; ++i) out.ambient_cube[i] = kDefaultAmbientCube[i];
}

// Uses a client-side array and leaves the position attribute enabled. Callers disable it.
void DrawFullScreenQuad() {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, kQuadCorners);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Layer i is bound to unit i, and a missing texture falls back to DefaultLayerTexture(i). floats
// holds reflection at 0–3, refraction at 4–7, eta at 8–10 and emissive colour at 20–23. uints[0]
// selects back culling (0), front culling (1) or none (anything else).
void BindMaterial(const _glsl_program& program, const _gmaterial2& material) {
  const int32_t samplers[4] = {program.color_map, program.normal_map, program.mask_map, program.emissive_map};
  for (int layer = 0; layer < 4; ++layer) {
    if (samplers[layer] < 0) continue;
    const _gmaterial2_layer* l = material.layers[layer];
    const GLuint texture = l && l->texture ? l->texture : DefaultLayerTexture(layer);
    BindTextureUnit(layer, GL_TEXTURE_2D, texture);
    glUniform1i(samplers[layer], layer);
  }
  const float* m = material.floats;
  if (program.reflection >= 0) glUniform4fv(program.reflection, 1, m);
  if (program.refraction >= 0) glUniform4fv(program.refraction, 1, m + 4);
  if (program.refraction_eta >= 0) glUniform3fv(program.refraction_eta, 1, m + 8);
  if (program.emissive_color >= 0) glUniform4fv(program.emissive_color, 1, m + 20);
  switch (material.uints[0]) {
    case 0:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
    case 1:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
    default:
      glDisable(GL_CULL_FACE);
      break;
  }
}

// Draws only index set 0, as 16-bit indices. A mesh without buffers or indices draws nothing and
// is not counted.
void DrawMesh(const _mesh& mesh, const _glsl_program& program, const _camera& camera) {
  const _mesh_descriptor* descriptor = mesh.descriptor;
  const uint32_t index_count = descriptor->indices[0].count;
  if (!descriptor->vertex_buffer || !descriptor->element_buffer || index_count == 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, descriptor->vertex_buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, descriptor->element_buffer);

  // The camera position is taken from the translation column m[12..14] of placement.
  if (program.view_pos >= 0) glUniform3fv(program.view_pos, 1, &camera.placement.m[12]);
  if (program.view_matrix >= 0) {
    _mat4 inverse;
    // The inverse view is sent transposed; it is not sent when the view cannot be inverted.
    if (InvertMatrix4(camera.view, inverse)) glUniformMatrix4fv(program.view_matrix, 1, GL_TRUE, inverse.m);
  }

  const uint32_t bones = descriptor->bone_palette.count;
  if (!mesh.skinned) {
    // inverse starts as identity, so a failed inversion still sends identity.
    _mat4 mvp, inverse = kIdentity, mv;
    MultiplyMatrix4(camera.view_projection, mesh.global, mvp);
    InvertMatrix4(mesh.global, inverse);
    MultiplyMatrix4(camera.view, mesh.global, mv);
    glUniformMatrix4fv(program.mvp, 1, GL_FALSE, mvp.m);
    if (program.model >= 0) glUniformMatrix4fv(program.model, 1, GL_FALSE, mesh.global.m);
    if (program.inv_model >= 0) glUniformMatrix4fv(program.inv_model, 1, GL_FALSE, inverse.m);
    if (program.mv >= 0) glUniformMatrix4fv(program.mv, 1, GL_FALSE, mv.m);
  } else if (bones) {
    glUniformMatrix4fv(program.mvp, 1, GL_FALSE, camera.view_projection.m);
    // At most kMaxBones bones are sent. A missing hook or a null skin gives an identity bone.
    for (uint32_t i = 0; i < bones && i < kMaxBones; ++i) {
      const _mat4* skin = render_hooks.bone_skin ? render_hooks.bone_skin(mesh.root, descriptor->bone_palette[i]) : nullptr;
      const float* m = (skin ? skin : &kIdentity)->m;
      bones_x[i] = {m[0], m[1], m[2], m[12]};
      bones_y[i] = {m[4], m[5], m[6], m[13]};
      bones_z[i] = {m[8], m[9], m[10], m[14]};
    }
    const GLsizei count = static_cast<GLsizei>(bones < kMaxBones ? bones : kMaxBones);
    if (program.bones_x >= 0) glUniform4fv(program.bones_x, count, &bones_x[0].x);
    if (program.bones_y >= 0) glUniform4fv(program.bones_y, count, &bones_y[0].x);
    if (program.bones_z >= 0) glUniform4fv(program.bones_z, count, &bones_z[0].x);
    // The bone attributes point into the same vertex buffer. DrawMeshList enables them only for
    // the skeletal program.
    glVertexAttribPointer(ATTRIBUTE_BONE_INDICES, 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, bone_indices)));
    glVertexAttribPointer(ATTRIBUTE_BONE_WEIGHTS, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, bone_weights)));
  } else {
    glUniformMatrix4fv(program.mvp, 1, GL_FALSE, camera.view_projection.m);
    if (program.model >= 0) glUniformMatrix4fv(program.model, 1, GL_FALSE, kIdentity.m);
    if (program.inv_model >= 0) glUniformMatrix4fv(program.inv_model, 1, GL_FALSE, kIdentity.m);
    if (program.mv >= 0) glUniformMatrix4fv(program.mv, 1, GL_FALSE, camera.view.m);
  }

  const GLsizei stride = sizeof(_mesh_vertex);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
  glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
  glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, normal)));
  glVertexAttribPointer(ATTRIBUTE_TANGENT, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, tangent)));
  // Attribute pointers capture the buffer bound at call time. Binding the lightmap buffer here
  // leaves the pointers above on the vertex buffer. Lightmap i reads 4 normalised bytes at byte
  // offset 4·i, so i = 2 reads offset 8.
  const bool lightmapped = mesh.vertex_lightmap_buffer != 0;
  if (lightmapped) {
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertex_lightmap_buffer);
    for (uint32_t i = 0; i < kVertexLightmapCount; ++i) {
      glEnableVertexAttribArray(ATTRIBUTE_LUMEX0 + i);
      glVertexAttribPointer(ATTRIBUTE_LUMEX0 + i, 4, GL_UNSIGNED_BYTE, GL_TRUE, kVertexLightmapStride,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(4 * i)));
    }
  }

  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT, nullptr);
  // Example: 300 indices add 100 triangles.
  frame_statistics.triangles += index_count / 3;
  frame_statistics.draw_calls += 1;

  if (lightmapped)
    for (uint32_t i = 0; i < kVertexLightmapCount; ++i) glDisableVertexAttribArray(ATTRIBUTE_LUMEX0 + i);
}

// Meshes that lack a descriptor or material, or whose program is unavailable, are skipped.
void DrawMeshList(const _array<_mesh*>& meshes, const _camera& camera) {
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glEnableVertexAttribArray(a);
  // Uniforms stay with their program: meshes that share program, root and material only
  // send their own transforms.
  const _glsl_program* current = nullptr;
  const _root_node2* lit_root = nullptr;
  const _gmaterial2* bound_material = nullptr;
  for (const _mesh* mesh : meshes) {
    if (!mesh || !mesh->descriptor || !mesh->material) continue;
    // Bone arrays are switched off for each mesh and switched on again only for the skeletal
    // program.
    glDisableVertexAttribArray(ATTRIBUTE_BONE_INDICES);
    glDisableVertexAttribArray(ATTRIBUTE_BONE_WEIGHTS);
    const int32_t id = MeshProgram(*mesh);
    const bool skeletal = id == PROGRAM_SIMPLE2_SKELETAL;
    if (skeletal && mesh->descriptor->bone_palette.count > kMaxBones) {
      // The palette arrays hold 255 bones; more would be read past them.
      if (ReportOnce(mesh, "too many bones"))
        engine_log("!!!error: mesh %s has %u bones, at most %u can be drawn; it is not drawn.\n", mesh->name.text,
                   mesh->descriptor->bone_palette.count, kMaxBones);
      continue;
    }
    const _glsl_program* program = GetGlslProgram(id);
    if (!program) continue;
    // The root and material caches reset on a program change, because uniforms and samplers belong
    // to the program.
    if (program != current) {
      glUseProgram(program->program);
      current = program;
      lit_root = nullptr;
      bound_material = nullptr;
    }
    if (skeletal) {
      glEnableVertexAttribArray(ATTRIBUTE_BONE_INDICES);
      glEnableVertexAttribArray(ATTRIBUTE_BONE_WEIGHTS);
    }
    // A mirror brings its own texture and parameters.
    if (mesh->root != lit_root || mesh->mirror || !lit_root) {
      SetMeshPassUniforms(*program, *mesh);
      lit_root = mesh->mirror ? nullptr : mesh->root;
    }
    if (mesh->material != bound_material) {
      BindMaterial(*program, *mesh->material);
      bound_material = mesh->material;
    }
    DrawMesh(*mesh, *program, camera);
  }
  // Leaves every attribute array disabled and no buffer bound for the passes that follow.
  for (uint32_t a = ATTRIBUTE_POSITION; a <= ATTRIBUTE_TANGENT; ++a) glDisableVertexAttribArray(a);
  glDisableVertexAttribArray(ATTRIBUTE_BONE_INDICES);
  glDisableVertexAttribArray(ATTRIBUTE_BONE_WEIGHTS);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Adds the BSP draw counts to the frame totals.
void RenderBSPPass(const _render_list& list, const _camera& camera, bool translucent, bool with_mirror_faces) {
  const _bsp_draw_counts counts = room_graph.RenderBSP(list, camera, translucent, with_mirror_faces);
  frame_statistics.triangles += counts.triangles;
  frame_statistics.draw_calls += counts.draw_calls;
}

void DrawSkyPass(int32_t id, const _camera& camera) {
  const _sky_draw_counts counts = DrawSky(id, camera);
  frame_statistics.triangles += counts.triangles;
  frame_statistics.draw_calls += counts.draw_calls;
}

// Each mirror view draws the opaque BSP, its meshes, the sky, the translucent BSP and trails, in
// that order. Mirror faces are excluded inside mirror views. Front faces count as clockwise while
// these views render.
void RenderMirrorViews() {
  const _array<_mirror*>& mirrors = main_render_list.mirrors;
  if (mirrors.count == 0) return;
  glFrontFace(GL_CW);
  for (uint32_t i = 0; i < mirrors.count; ++i) {
    _mirror* mirror = mirrors[i];
    if (!mirror) continue;
    // A null target means the mirror is beyond the available targets. Texture 0 then makes
    // MeshProgram choose the plain program.
    _pp_buffer* target = MirrorTarget(i);
    if (!target) {
      if (ReportOnce(&mirror_overflow_report, "mirror targets"))
        engine_log("!warning: %u mirrors visible, only the first %u are rendered; the others show no reflection.\n",
                   mirrors.count, kMirrorTargetCount);
      mirror->texture = 0;
      continue;
    }
    if (!target->Bind()) {
      mirror->texture = 0;
      continue;
    }
    SetInverseResolution(target->width, target->height);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderBSPPass(*mirror->render_list, *mirror->camera, false, false);
    DrawMeshList(mirror->render_list->meshes, *mirror->camera);
    if (main_render_list.sky_id > -1) {
      glDisable(GL_CULL_FACE);
      DrawSkyPass(main_render_list.sky_id, *mirror->camera);
    }
    RenderBSPPass(*mirror->render_list, *mirror->camera, true, false);
    trail_renderer.Draw(*mirror->camera);
    // The texture is published only after its view is fully drawn.
    mirror->texture = target->color_texture;
  }
  glFrontFace(GL_CCW);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// u[18] selects the mode. Corner rays and the main depth feed PROGRAM_SAO into target a. Two
// rounds of horizontal blur into b and vertical blur into c follow, the second round starting from
// c.
void RenderSsao() {
  const uint32_t mode = global_parameters.u[18];
  if (mode == 0 || !main_target.Usable() || !SsaoTargetsUsable()) return;
  _mesh_vertex rays[4];
  if (!main_camera.GetCornerRays(rays, false)) return;
  float corners[4][4];
  for (int i = 0; i < 4; ++i) {
    corners[i][0] = rays[i].position[0];
    corners[i][1] = rays[i].position[1];
    corners[i][2] = rays[i].position[2];
    corners[i][3] = 0.0f;
  }
  glDisable(GL_DEPTH_TEST);
  const _pp_buffer& a = ssao_targets[0];
  const _pp_buffer& b = ssao_targets[1];
  const _pp_buffer& c = ssao_targets[2];

  if (const _glsl_program* sao = UseProgram(PROGRAM_SAO); sao && a.Bind()) {
    if (sao->corners >= 0) glUniform4fv(sao->corners, 4, &corners[0][0]);
    if (sao->depth_parameters >= 0) glUniform2fv(sao->depth_parameters, 1, main_camera.depth_terms);
    BindTextureUnit(0, GL_TEXTURE_2D, main_target.depth_texture);
    SetSampler(sao->depth_map, 0);
    DrawFullScreenQuad();
  }
  if (const _glsl_program* blur = UseProgram(PROGRAM_GLOW_BLUR)) {
    const float w = static_cast<float>(a.width), h = static_cast<float>(a.height);
    for (int pass = 0; pass < 2; ++pass) {
      BlurInto(*blur, b, pass == 0 ? a.color_texture : c.color_texture, 1.2f / w, 0.0f);
      BlurInto(*blur, c, b.color_texture, 0.0f, 1.2f / h);
    }
  }
  main_target.Bind();
  if (const _glsl_program* copy = UseProgram(PROGRAM_PP_ONLY_TEXTURING)) {
    BindTextureUnit(0, GL_TEXTURE_2D, c.color_texture);
    SetSampler(copy->depth_map, 0);
    glEnable(GL_BLEND);
    // Mode 2 replaces the colour with the occlusion term and zeroes alpha. Other modes multiply: a
    // pixel of 0.8 with occlusion 0.5 becomes 0.4.
    if (mode == 2)
      glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ZERO);
    else
      glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    DrawFullScreenQuad();
    glDisable(GL_BLEND);
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  BindTextureUnit(0, GL_TEXTURE_2D, 0);
  // Depth test is back on for the sky and transparent passes that follow in Render.
  glEnable(GL_DEPTH_TEST);
}

const char* CompilerName() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

// snprintf truncates to size and returns the full length it needed, so a value ≥ size means
// truncation. A negative result leaves an empty string.
int32_t FormatInformationText(char* buffer, uint32_t size) {
  const float* f = global_parameters.f;
  const uint32_t* u = global_parameters.u;
  const _device_identity& d = device_identity;
  auto text = [](const char* t) { return t ? t : ""; };
  const _mat4& p = main_camera.placement;
  const _render_list& list = main_render_list;
  const _frame_statistics& s = frame_statistics;
  const int written = std::snprintf(
      buffer, size,
      "<yellow>Compiler=%s\nTamber revision=%s\nPhysics=%s\nRenderer=%s - %s\nRenderer version=%s\nRenderer "
      "resolution=%d x %d\nRenderer glow=%d\nRenderer ao=%d\nAudio renderer=%s - %s\nAudio version=%s\n<white>"
      "CameraPos=%.3f %.3f %.3f\nCameraDist=%.3f %.3f %.3f\nCameraRoom=%s\nFov=%.3f, zNear=%.3f, zFar=%.3f\n\n<cyan>"
      "Visible meshes=%d\nVisible mirrors=%d\nVisible dynamic lights=%d\nVisible sky id=%d\nProjectiles=%d\n"
      "Rendered bb lines=%d\nRendered bb points=%d\nRendered triangles=%d\nDraw calls=%d\n\n<cyan>Visible actors=%d\n"
      "<green>Active actors=%d\n<white>Actors=%d\n\n<cyan>Visible portals=%d\nVisible rooms=%d\n<green>Active room "
      "shapes=%d\n<white>Room connections=%d\nRooms=%d\nNavigation mesh polygons=%d\nNavigation mesh vertices=%d\n\n"
      "<green>Active lightprobes=%d\n<white>Lightprobes=%d\n<green>Active envprobes=%d\n<white>Envprobes=%d\n\n"
      "<green>Active scripts=%d\nActive trigger scripts=%d\nActive actor scripts=%d<white>",
      CompilerName(), "n.a.", GetPhysicsInfo(), text(d.gl_vendor), text(d.gl_renderer), text(d.gl_version), screen_size.width,
      screen_size.height, static_cast<int>(u[13]), static_cast<int>(u[18]), text(d.al_vendor), text(d.al_renderer),
      text(d.al_version), p.m[12], p.m[13], p.m[14], f[20], f[21], f[22],
      room_graph.camera_room ? room_graph.camera_room->name.text : "out", f[24], f[25], f[26],
      static_cast<int>(list.meshes.count), static_cast<int>(list.mirrors.count), static_cast<int>(list.lights.count),
      list.sky_id, static_cast<int>(CountProjectiles()), static_cast<int>(s.bb_lines), static_cast<int>(s.bb_points), static_cast<int>(s.triangles),
      static_cast<int>(s.draw_calls), static_cast<int>(list.actors.count), static_cast<int>(active_actor_list.Count()),
      static_cast<int>(actor_list.Count()),
      static_cast<int>(list.portals.count), static_cast<int>(list.rooms.count), CountActiveRoomShapes(),
      room_graph.CountRoomConnections(), room_graph.CountRooms(), GetNavMeshPolygonArrayCount(),
      GetNavMeshVertexArrayCount(), room_graph.CountActiveLightprobes(), room_graph.CountLightprobes(),
      room_graph.CountActiveEnvprobes(), room_graph.CountEnvprobes(),
      static_cast<int>(CountActiveScripts()), static_cast<int>(CountTriggerContacts()),
      static_cast<int>(CountQueuedScriptCalls()));
  if (size > 0 && written < 0) buffer[0] = '\0';
  return written;
}

// Mirror views render first, each into its own target, so their textures exist before the main
// mesh pass samples them. f[0..2] is the clear colour, with alpha 0, for every target.
void BeginFrame() {
  const float* f = global_parameters.f;
  frame_statistics = {};
  trail_renderer.ResetCounters();
  glEnable(GL_DEPTH_TEST);
  glClearColor(f[0], f[1], f[2], 0.0f);
  RenderMirrorViews();
}

void tamberSDK::Render() {
  const uint32_t* u = global_parameters.u;
  BeginFrame();

  // A missing main target (failed Resize) draws the plain picture straight to the screen.
  const bool offscreen = (u[13] != 0 || u[18] != 0) && main_target.Bind();
  if (offscreen) {
    SetInverseResolution(main_target.width, main_target.height);
  } else {
    BindDefaultFramebuffer();
    SetInverseResolution(screen_size.width, screen_size.height);
  }
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Opaque pass.
  if (u[0]) PolygonLines(2.0f);
  RenderBSPPass(main_render_list, main_camera, false, true);
  DrawMeshList(main_render_list.meshes, main_camera);
  glDisable(GL_CULL_FACE);
  DrawImportedPatches();
  // Filled again before the occlusion pass, whose full-screen quads must cover the target.
  if (u[0]) PolygonFill();
  // Occlusion reads the depth of opaque geometry only and darkens only what is drawn so far. The
  // sky and transparent passes are drawn after it.
  if (offscreen) RenderSsao();

  if (main_render_list.sky_id > -1) {
    glDisable(GL_CULL_FACE);
    DrawSkyPass(main_render_list.sky_id, main_camera);
  }

  // Transparent pass.
  if (u[0]) PolygonLines(1.0f);
  RenderBSPPass(main_render_list, main_camera, true, false);
  trail_renderer.Draw(main_camera);
  if (u[0]) PolygonFill();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);

  // Without offscreen drawing, the picture is already on the screen.
  if (offscreen) Composite(main_camera);

  // Trail counters were reset in BeginFrame, so these totals include trails drawn in mirror views.
  frame_statistics.triangles += trail_renderer.triangles;
  frame_statistics.draw_calls += trail_renderer.draw_calls;

  // Debug views and overlays draw on top of the finished picture, after Composite cleared the
  // screen's depth.
  DrawDebugViews(main_camera);
  DrawOverlays();

  DrawTextQueue();
  glUseProgram(0);
  // Clearing after the draw leaves the queue empty for the next frame.
  ClearTextQueue();
}
