// Drawing a BSP level: the visible faces of a list are sorted into buckets by shader and
// lightmap, per page and pass; the buckets are streamed into the pages' index buffers and drawn
// one call per bucket from the pages' static vertex buffers.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "core/glsl_programs.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "import/shader_script.h"
#include "scene/camera.h"
#include "scene/default_textures.h"
#include "scene/material.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

int8_t bsp_index_mapping = -1;

namespace {

constexpr uint32_t kNoLightmap = 0xFFFF;
constexpr int kColorUnit = 0;
constexpr int kLightmapUnit = 1;
constexpr int kEmissiveUnit = 2;
constexpr int kSecondUnit = 3;
constexpr int kMirrorUnit = 8;

struct _bsp_bucket {
  std::vector<uint16_t> indices;  // grows past 65,536 when one frame gives it more
  uint32_t count = 0;
  uint32_t offset = 0;  // bytes into the page's index buffer
};

// One set for the engine, rebuilt for the current level by every opaque pass.
std::map<uint32_t, uint32_t> bucket_maps[2][kBspMaxPages];  // key: shader << 16 | lightmap
std::vector<_bsp_bucket> buckets;
uint32_t bucket_count = 0;
std::vector<uint16_t> staging;  // the index data of a page when buffers cannot be mapped

// A bucket of opaque faces whose shader has passes after the first, for the rounds after it.
struct _later_bucket {
  uint32_t page, key, number;
  const _bsp_look* look;
  uint32_t passes;
};
std::vector<_later_bucket> later_buckets;
// Scratch of the mirror faces' pass: the faces in draw order and one group's indices.
std::vector<const _bsp_face*> mirror_draw_order;
std::vector<uint16_t> mirror_indices;


void AddToBucket(std::map<uint32_t, uint32_t>& map, uint32_t key, const _bsp_face& face) {
  auto [entry, inserted] = map.try_emplace(key, bucket_count);
  if (inserted) {
    if (bucket_count == buckets.size()) buckets.emplace_back();
    buckets[bucket_count].count = 0;
    ++bucket_count;
  }
  _bsp_bucket& bucket = buckets[entry->second];
  const uint32_t n = face.indices.count;
  if (bucket.count + n > bucket.indices.size()) {
    size_t size = bucket.indices.size() < 65536 ? 65536 : bucket.indices.size();
    while (size < bucket.count + n) size *= 2;
    bucket.indices.resize(size);
  }
  if (n) std::memcpy(bucket.indices.data() + bucket.count, face.indices.data, n * sizeof(uint16_t));
  bucket.count += n;
}

void BindUnit(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
}

void SetSampler(int32_t location, int unit) {
  if (location >= 0) glUniform1i(location, unit);
}

GLuint LayerTexture(const _gmaterial2* material, int layer, GLuint fallback) {
  if (!material || !material->layers[layer] || !material->layers[layer]->texture) return fallback;
  return material->layers[layer]->texture;
}

// The colour and emissive layers with the emissive colour (mirror faces).
void BindLevelMaterial(const _glsl_program& program, const _gmaterial2* material) {
  BindUnit(kColorUnit, LayerTexture(material, 0, solid_color_textures[0]));
  SetSampler(program.color_map, kColorUnit);
  BindUnit(kEmissiveUnit, LayerTexture(material, 3, solid_color_textures[4]));
  SetSampler(program.emissive_map, kEmissiveUnit);
  if (program.emissive_color >= 0) {
    static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glUniform4fv(program.emissive_color, 1, material ? &material->floats[20] : kNone);
  }
}

// Faces without a lightmap (the white texture) take the game's identity light through the
// constant vertex colour.
void SetLightOfUnlitFaces(bool unlit) {
  const float light = unlit ? kBspIdentityLight : 1.0f;
  glVertexAttrib4f(ATTRIBUTE_COLOR, light, light, light, 1.0f);
}

// The look of shaders without one (a level built without GL, a shader index past the looks).
const _bsp_look& DefaultLook() {
  static const _bsp_look look = [] {
    _bsp_look l;
    l.passes[0].light = BSP_LIGHT_AUTO;
    FinishBSPLook(l, false);
    return l;
  }();
  return look;
}

void SetPassUniforms(const _glsl_program& program, const _camera& camera) {
  if (program.hdr_params >= 0) glUniform2f(program.hdr_params, global_parameters.f[28], global_parameters.f[29]);
  if (program.mvp >= 0) glUniformMatrix4fv(program.mvp, 1, GL_FALSE, camera.view_projection.m);
}

void SetArray(GLuint attribute, bool on) { (on ? glEnableVertexAttribArray : glDisableVertexAttribArray)(attribute); }

// A material's emissive layer shows: a picture and a colour of some strength.
bool Emissive(const _gmaterial2* material) {
  if (!material) return false;
  const float* f = &material->floats[20];
  return f[3] != 0.0f && (f[0] != 0.0f || f[1] != 0.0f || f[2] != 0.0f) &&
         LayerTexture(material, 3, solid_color_textures[4]) != solid_color_textures[4];
}

const char kLevelVertexShader[] = "data://glsl_shaders/bsp.vs";
const char kLevelFragmentShader[] = "data://glsl_shaders/bsp.fs";

// The uniforms a level pass program holds: each program keeps its own, so they are remembered
// per program, by its build (a rebuilt program starts anew, whatever GL name it was given).
struct _pass_uniforms {
  uint32_t build = 0;
  uint32_t draw = 0;  // the DrawSurfaces call that set its camera and exposure
  float light_color[4], color[4], translate_scale[4], mask[4], emissive[4];
  // The second picture's uniforms, which only programs with one have (looked up by name).
  GLint second_transform = -1, second_color = -1;
  float second_transform_value[4], second_color_value[4];
};
std::vector<_pass_uniforms> pass_uniforms(kBspPassPrograms);
uint32_t draw_number = 0;

template <size_t N>
void SetIfChanged(GLint location, float (&held)[N], const float* want, bool fresh) {
  if (location < 0 || (!fresh && !std::memcmp(held, want, sizeof held))) return;
  std::memcpy(held, want, sizeof held);
  glUniform4fv(location, 1, want);
}

// The material's face culling: unsigned parameter 0 = 2 none, 1 front faces, else back faces.
void SetCulling(const _gmaterial2* material) {
  const uint32_t cull = material ? material->uints[0] : 0;
  if (cull == 2) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(cull == 1 ? GL_FRONT : GL_BACK);
  }
}

// The page's vertex buffer as the level programs' attributes, and its index buffer.
void BindPage(const _bsp_level& level, uint32_t p) {
  glBindBuffer(GL_ARRAY_BUFFER, level.vertex_buffers[p]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, level.index_buffers[p]);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), nullptr);
  glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
  // Page vertices carry the level's vertex colours in their tangent.
  glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, tangent)));
  glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                        reinterpret_cast<const void*>(offsetof(_mesh_vertex, normal)));
}

// The nearest depth of the opaque faces, laid down before any of them is shaded: each shading
// pass then fills a pixel only where its face is the one seen (software rendering shades
// every fragment that passes the depth test). Only faces whose first pass writes depth and
// keeps every fragment take part (alpha-tested, blended and sprite faces do not). The depth
// lies a little behind the faces (polygon offset), so that their own passes, drawn by other
// programs, pass the test. Wireframe (F2) lays none: lines get no offset, and hide little.
void LayDepth(const _bsp_level& level, const _camera& camera, const std::map<uint32_t, uint32_t> (&maps)[kBspMaxPages]) {
  GLint modes[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  if (modes[0] != GL_FILL || modes[1] != GL_FILL) return;
  const _glsl_program* program = GetGlslProgram(PROGRAM_SIMPLE);
  if (!program) return;
  glUseProgram(program->program);
  if (program->mvp >= 0) glUniformMatrix4fv(program->mvp, 1, GL_FALSE, camera.view_projection.m);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 1.0f);
  for (uint32_t p = 0; p < level.page_count; ++p) {
    if (maps[p].empty() || !level.vertex_buffers[p] || !level.index_buffers[p]) continue;
    BindPage(level, p);
    for (const auto& [key, number] : maps[p]) {
      const uint32_t shader = key >> 16;
      if (shader >= level.looks.count || shader >= level.materials.count) continue;
      const _bsp_pass_state& first = level.looks[shader].states[1][0];
      const _gmaterial2* material = level.materials[shader];
      if (!first.depth_write || first.codes[3] != BSP_ALPHA_ALL || first.codes[0] == BSP_COORDS_SPRITE ||
          (material && material->uints[9]))
        continue;
      SetCulling(material);
      const _bsp_bucket& bucket = buckets[number];
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(bucket.count), GL_UNSIGNED_SHORT,
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(bucket.offset)));
    }
  }
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_POLYGON_OFFSET_FILL);
}

// What the draws of a level pass have bound: each pass binds only what differs.
class _bound_pass {
public:
  _bound_pass(const _camera& camera, float scale) : camera_(camera), scale_(scale) {}

  // Culling and the material's layers (the colour layer to unit 0, which a pass may take over).
  void Material(const _gmaterial2* material) {
    if (has_material_ && material == material_) return;
    SetCulling(material);
    BindUnit(kEmissiveUnit, LayerTexture(material, 3, solid_color_textures[4]));
    material_ = material;
    has_material_ = true;
    emissive_ = Emissive(material);
    texture_ = kUnknown;
  }

  // The pass's program in use with this draw's camera; null when it cannot be built.
  const _glsl_program* Program(const _bsp_pass_state& state) {
    const int32_t id = state.programs[emissive_ ? 1 : 0];
    const _glsl_program* program = LevelPassProgram(id);
    if (!program) return nullptr;
    if (program != program_) {
      glUseProgram(program->program);
      program_ = program;
    }
    _pass_uniforms& held = pass_uniforms[static_cast<size_t>(id - PROGRAM_BSP_PASSES)];
    fresh_ = held.build != program->build;
    if (fresh_) {
      held.build = program->build;
      SetSampler(program->color_map, kColorUnit);
      SetSampler(program->light_map0, kLightmapUnit);
      SetSampler(program->emissive_map, kEmissiveUnit);
      SetSampler(glGetUniformLocation(program->program, "second_map"), kSecondUnit);
      held.second_transform = glGetUniformLocation(program->program, "second_transform");
      held.second_color = glGetUniformLocation(program->program, "second_color");
    }
    if (fresh_ || held.draw != draw_number) {
      held.draw = draw_number;
      SetPassUniforms(*program, camera_);
      if (program->view_pos >= 0) glUniform3fv(program->view_pos, 1, &camera_.placement.m[12]);
      if (program->light_position >= 0) {
        const float light[3] = {kBspSpecularLight[0] * scale_, kBspSpecularLight[1] * scale_,
                                kBspSpecularLight[2] * scale_};
        glUniform3fv(program->light_position, 1, light);
      }
    }
    held_ = &held;
    return program;
  }

  void Apply(const _bsp_pass_state& want, GLuint picture, GLuint light) {
    if (picture != texture_) BindUnit(kColorUnit, texture_ = picture);
    if (light != light_) BindUnit(kLightmapUnit, light_ = light);
    if (want.second_texture && want.second_texture != second_) BindUnit(kSecondUnit, second_ = want.second_texture);
    if (!state_ || want.reads_colours != state_->reads_colours) SetArray(ATTRIBUTE_COLOR, want.reads_colours);
    if (!state_ || want.reads_normals != state_->reads_normals) SetArray(ATTRIBUTE_NORMAL, want.reads_normals);
    if (!state_ || want.blend != state_->blend) (want.blend ? glEnable : glDisable)(GL_BLEND);
    if (want.blend && (!state_ || !state_->blend || want.blend_source != state_->blend_source ||
                       want.blend_destination != state_->blend_destination))
      glBlendFuncSeparate(want.blend_source, want.blend_destination, GL_ONE, GL_ONE);
    if (!state_ || want.depth_write != state_->depth_write) glDepthMask(want.depth_write ? GL_TRUE : GL_FALSE);
    if (!state_ || want.depth_function != state_->depth_function) glDepthFunc(want.depth_function);
    state_ = &want;
    SetIfChanged(program_->light_color, held_->light_color, want.light_color, fresh_);
    SetIfChanged(program_->color, held_->color, want.color, fresh_);
    SetIfChanged(program_->translate_scale, held_->translate_scale, want.translate_scale, fresh_);
    SetIfChanged(program_->mask_parameters, held_->mask, want.mask, fresh_);
    static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    SetIfChanged(program_->emissive_color, held_->emissive, material_ ? &material_->floats[20] : kNone, fresh_);
    SetIfChanged(held_->second_transform, held_->second_transform_value, want.second_transform, fresh_);
    SetIfChanged(held_->second_color, held_->second_color_value, want.second_color, fresh_);
    fresh_ = false;
  }

private:
  static constexpr GLuint kUnknown = ~0u;

  const _camera& camera_;
  const float scale_;
  const _gmaterial2* material_ = nullptr;
  bool has_material_ = false;
  bool emissive_ = false;
  const _glsl_program* program_ = nullptr;
  _pass_uniforms* held_ = nullptr;
  bool fresh_ = false;  // the program's held values are unknown
  const _bsp_pass_state* state_ = nullptr;  // states live in the level's looks for the draw
  GLuint texture_ = kUnknown;
  GLuint light_ = kUnknown;
  GLuint second_ = kUnknown;
};

}  // namespace

// Program 70 draws no level pass (each pass takes the program of its codes), but it stays: the
// plain lit pass, built at start-up and on every reload (F7) with the other programs, reports a
// broken bsp.vs or bsp.fs in the log and on screen at once, not first when a level needs a pass
// program after a load.
void RegisterBSPGlslPrograms() {
  const std::string defines = BspProgramDefines();
  static const struct {
    int32_t id;
    const char* define;
  } rows[] = {{PROGRAM_BSP, ""}, {PROGRAM_BSP_MIRROR, "#define MIRROR\n"}, {PROGRAM_BSP_TRANSPARENT, "#define TRANSPARENT\n"}};
  for (const auto& row : rows)
    RegisterGlslProgram(row.id, kLevelVertexShader, kLevelFragmentShader, "", (defines + row.define).c_str());
}

const _glsl_program* LevelPassProgram(int32_t id) {
  if (id < PROGRAM_BSP_PASSES || id >= PROGRAM_BSP_PASSES + kBspPassPrograms) return nullptr;
  if (const _glsl_program* program = GetGlslProgram(id)) return program;
  // Registered but not built: it failed, and the registry said why.
  if (glsl_program_registry[id].registered) return nullptr;
  RegisterGlslProgram(id, kLevelVertexShader, kLevelFragmentShader, "",
                      (BspProgramDefines() + BSPPassDefines(id)).c_str());
  return RebuildGlslProgram(id, "");
}

void BuildBSPPassPrograms(const _bsp_level& level) {
  for (uint32_t i = 0; i < level.looks.count; ++i) {
    const bool emissive = i < level.materials.count && Emissive(level.materials[i]);
    const _bsp_look& look = level.looks[i];
    for (const auto& states : look.states)
      for (uint32_t k = 0; k < look.pass_count && k < kBspMaxPasses; ++k) LevelPassProgram(states[k].programs[emissive]);
  }
}

void _bsp_level::BuildPageIndexBuffers(const _render_list& list) {
  if (bsp_index_mapping < 0) {
    bsp_index_mapping = glMapBuffer && glUnmapBuffer ? 1 : 0;
    engine_log(".info: GL_XXX_mapbuffer is %savailable.\n", bsp_index_mapping ? "" : "not ");
  }
  bucket_count = 0;
  for (auto& pass : bucket_maps)
    for (auto& map : pass) map.clear();
  for (int pass = 0; pass < 2; ++pass) {
    const _array<_bsp_face*>& faces_of_pass = pass == 0 ? list.opaque_faces : list.translucent_faces;
    for (const _bsp_face* face : faces_of_pass) {
      if (!face || face->page < 0 || face->page >= page_count) continue;
      AddToBucket(bucket_maps[pass][face->page], static_cast<uint32_t>(face->shader) << 16 | face->lightmap, *face);
    }
  }

  // The mirror faces drawn are those of this list: the mirror views' own passes ran after the
  // main one and would otherwise decide them.
  mirror_faces.Clear();
  bsp_work.mirror_face_tests += list.mirror_faces.count;
  for (_bsp_face* face : list.mirror_faces)
    if (face && face->mirror) mirror_faces.Append(face);

  for (uint32_t p = 0; p < page_count; ++p) {
    if (!index_buffers[p] || (bucket_maps[0][p].empty() && bucket_maps[1][p].empty())) continue;
    uint64_t total = 0;
    for (auto& pass : bucket_maps)
      for (const auto& entry : pass[p]) total += buckets[entry.second].count * sizeof(uint16_t);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffers[p]);
    uint16_t* target = nullptr;
    if (bsp_index_mapping) {
      const uint32_t bytes = total > kBspPageIndexBytes ? static_cast<uint32_t>(total) : kBspPageIndexBytes;
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
      index_buffer_bytes[p] = bytes;
      target = static_cast<uint16_t*>(glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY));
      if (!target) {
        engine_log("!!!error: GL_XXX_mapbuffer available but mapping NULL - mapbuffer disabled!\n");
        bsp_index_mapping = 0;
      }
    }
    if (!target) {
      if (staging.size() < total / sizeof(uint16_t)) staging.resize(total / sizeof(uint16_t));
      target = staging.data();
    }
    uint32_t written = 0;  // in indices
    for (auto& pass : bucket_maps)
      for (const auto& entry : pass[p]) {
        _bsp_bucket& bucket = buckets[entry.second];
        bucket.offset = written * static_cast<uint32_t>(sizeof(uint16_t));
        std::memcpy(target + written, bucket.indices.data(), bucket.count * sizeof(uint16_t));
        written += bucket.count;
      }
    const uint32_t bytes = written * static_cast<uint32_t>(sizeof(uint16_t));
    if (bsp_index_mapping) {
      glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    } else if (bytes > index_buffer_bytes[p]) {
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, staging.data(), GL_STREAM_DRAW);
      index_buffer_bytes[p] = bytes;
    } else if (bytes) {
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, bytes, staging.data());
    }
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

_bsp_draw_counts _bsp_level::DrawSurfaces(const _camera& camera, bool translucent, bool with_mirror_faces) {
  _bsp_draw_counts counts;
  const int pass = translucent ? 1 : 0;
  ++draw_number;
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glDisableVertexAttribArray(ATTRIBUTE_COLOR);
  glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
  _bound_pass bound(camera, scale);
  uint32_t bound_page = kBspMaxPages;
  // Passes first to last - 1 of a bucket's shader over its faces.
  auto draw = [&](uint32_t p, uint32_t key, uint32_t number, const _bsp_look& look, uint32_t first, uint32_t last) {
    const uint32_t shader = key >> 16, lightmap = key & 0xFFFF;
    if (p != bound_page) {
      BindPage(*this, p);
      bound_page = p;
    }
    const _bsp_bucket& bucket = buckets[number];
    const _gmaterial2* material = shader < materials.count ? materials[shader] : nullptr;
    const bool lit = lightmap != kNoLightmap && lightmap < lightmap_textures.count;
    const GLuint lightmap_texture = lit ? lightmap_textures[lightmap] : solid_color_textures[0];
    bound.Material(material);
    const bool offset = material && material->uints[9];
    if (offset) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(0.0f, -100.0f);
    }
    const GLuint colour_layer = LayerTexture(material, 0, solid_color_textures[0]);
    for (uint32_t k = first; k < last; ++k) {
      const _bsp_pass_state& state = look.states[lit][k];
      if (!bound.Program(state)) continue;
      const GLuint picture = state.texture ? state.texture : state.shows_lightmap ? lightmap_texture : colour_layer;
      bound.Apply(state, picture, state.by_lightmap ? lightmap_texture : solid_color_textures[0]);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(bucket.count), GL_UNSIGNED_SHORT,
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(bucket.offset)));
      ++counts.draw_calls;
      counts.triangles += bucket.count / 3;
    }
    if (offset) glDisable(GL_POLYGON_OFFSET_FILL);
  };
  // Opaque faces: every first pass, then every second one, and so on. The later passes then
  // find the finished depth and draw only where their face is the one seen; drawn right after
  // their first pass they would also draw where a face drawn later covers it. Each round after
  // the first goes over the buckets whose shaders have that pass. Translucent faces keep their
  // order, each shader's passes in a row: they blend over one another.
  if (!translucent) LayDepth(*this, camera, bucket_maps[pass]);
  later_buckets.clear();
  for (uint32_t p = 0; p < page_count; ++p) {
    const std::map<uint32_t, uint32_t>& map = bucket_maps[pass][p];
    if (map.empty() || !vertex_buffers[p] || !index_buffers[p]) continue;
    for (const auto& [key, number] : map) {
      const uint32_t shader = key >> 16;
      const _bsp_look& look = shader < looks.count ? looks[shader] : DefaultLook();
      const uint32_t passes = std::min(look.pass_count, kBspMaxPasses);
      draw(p, key, number, look, 0, translucent ? passes : 1);
      if (!translucent && passes > 1) later_buckets.push_back({p, key, number, &look, passes});
    }
  }
  for (uint32_t round = 1; !later_buckets.empty(); ++round) {
    size_t kept = 0;
    for (const _later_bucket& b : later_buckets) {
      draw(b.page, b.key, b.number, *b.look, round, round + 1);
      if (round + 1 < b.passes) later_buckets[kept++] = b;
    }
    later_buckets.resize(kept);
  }
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glDisableVertexAttribArray(ATTRIBUTE_COLOR);
  glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
  glDisable(GL_CULL_FACE);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  const _glsl_program* mirror_program = GetGlslProgram(PROGRAM_BSP_MIRROR);
  if (with_mirror_faces && mirror_faces.count && mirror_program) {
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 1.0f, 1.0f);
    glUseProgram(mirror_program->program);
    // Always the main view's matrix: mirror faces belong to the main picture.
    SetPassUniforms(*mirror_program, main_camera);
    // The mirror picture is sampled at the fragment's place in the target being drawn.
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Faces of one page, mirror picture and parameters, shader and lightmap share every state,
    // so each such group is one draw (the faces of every mirror left without a view among them):
    // the draws follow the views and materials of the frame, not the faces a file lists.
    // Opaque and depth-tested, they need no order of their own.
    mirror_draw_order.clear();
    for (const _bsp_face* face : mirror_faces)
      if (face->page >= 0 && face->page < page_count && face->indices.count && vertex_buffers[face->page])
        mirror_draw_order.push_back(face);
    const auto group_less = [](const _bsp_face* a, const _bsp_face* b) {
      const auto key = [](const _bsp_face* f) {
        uint32_t parameters[2];
        std::memcpy(parameters, f->mirror->parameters, sizeof parameters);
        return std::make_tuple(f->page, f->mirror->texture, parameters[0], parameters[1], f->shader, f->lightmap);
      };
      return key(a) < key(b);
    };
    std::stable_sort(mirror_draw_order.begin(), mirror_draw_order.end(), group_less);
    int32_t mirror_page = -1;
    for (size_t first = 0; first < mirror_draw_order.size();) {
      const _bsp_face* face = mirror_draw_order[first];
      size_t last = first + 1;
      while (last < mirror_draw_order.size() && !group_less(face, mirror_draw_order[last])) ++last;
      const _mirror* mirror = face->mirror;
      if (mirror_program->mirror_map >= 0) {
        BindUnit(kMirrorUnit, mirror->texture);
        SetSampler(mirror_program->mirror_map, kMirrorUnit);
      }
      if (mirror_program->inv_resolution >= 0)
        glUniform2f(mirror_program->inv_resolution, viewport[2] > 0 ? 1.0f / static_cast<float>(viewport[2]) : 1.0f,
                    viewport[3] > 0 ? 1.0f / static_cast<float>(viewport[3]) : 1.0f);
      if (mirror_program->mirror_parameters >= 0)
        glUniform2f(mirror_program->mirror_parameters, mirror->parameters[0], mirror->parameters[1]);
      const _gmaterial2* material = face->shader < materials.count ? materials[face->shader] : nullptr;
      BindLevelMaterial(*mirror_program, material);
      const bool lit = face->lightmap != kNoLightmap && face->lightmap < lightmap_textures.count;
      BindUnit(kLightmapUnit, lit ? lightmap_textures[face->lightmap] : solid_color_textures[0]);
      SetLightOfUnlitFaces(!lit);
      SetSampler(mirror_program->light_map0, kLightmapUnit);
      // Vertices from the page's buffer, filled at load: drawn from memory, every draw would
      // have the driver copy all the page vertices its indices span, each frame.
      if (face->page != mirror_page) {
        mirror_page = face->page;
        glBindBuffer(GL_ARRAY_BUFFER, vertex_buffers[mirror_page]);
        glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), nullptr);
        glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                              reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
      }
      mirror_indices.clear();
      for (size_t k = first; k < last; ++k) {
        const _fixed_array<uint16_t>& indices = mirror_draw_order[k]->indices;
        mirror_indices.insert(mirror_indices.end(), indices.data, indices.data + indices.count);
      }
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mirror_indices.size()), GL_UNSIGNED_SHORT, mirror_indices.data());
      ++counts.draw_calls;
      counts.triangles += static_cast<uint32_t>(mirror_indices.size() / 3);
      first = last;
    }
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  return counts;
}

void ForgetBSPBuckets() {
  bucket_count = 0;
  for (auto& pass : bucket_maps)
    for (auto& map : pass) map.clear();
}

_bsp_draw_counts _room_graph::RenderBSP(const _render_list& list, const _camera& camera, bool translucent,
                                        bool with_mirror_faces) {
  if (!bsp_level) return {};
  if (!translucent) bsp_level->BuildPageIndexBuffers(list);
  return bsp_level->DrawSurfaces(camera, translucent, with_mirror_faces);
}
