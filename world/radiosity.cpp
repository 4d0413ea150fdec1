// Lightmap baking by hemicubes: see radiosity.h. The GLSL side (programs 512, 520 and 522)
// weights every pixel for the integration; this file places the cameras, fills the atlas in
// batches and adds the cells up.
#include "world/radiosity.h"

#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gl_utils.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/sky.h"
#include "scene/voxel_mesh.h"
#include "world/room_graph.h"

namespace {

constexpr float kBorderShift = 0.005f;
constexpr float kVisibilityNear = 0.001f;
constexpr float kDrawNear = 0.0015f;
constexpr float kFar = 1024.0f;
// Atlas pixels per gathered value: 3/4 of a cell is drawn (the front face and four half faces).
constexpr float kGatherScale = 1.33333f;

// Matrices are column-major: m[0..2], m[4..6] and m[8..10] are the basis columns and m[12..14] the
// translation, added here because p is a point.
_vec3 TransformPoint(const _mat4& m, const float p[3]) {
  return {m.m[0] * p[0] + m.m[4] * p[1] + m.m[8] * p[2] + m.m[12],
          m.m[1] * p[0] + m.m[5] * p[1] + m.m[9] * p[2] + m.m[13],
          m.m[2] * p[0] + m.m[6] * p[1] + m.m[10] * p[2] + m.m[14]};
}

// The same product as TransformPoint without the translation column, so a tangent keeps its
// direction under a moved mesh.
_vec3 TransformDirection(const _mat4& m, const float d[3]) {
  return {m.m[0] * d[0] + m.m[4] * d[1] + m.m[8] * d[2], m.m[1] * d[0] + m.m[5] * d[1] + m.m[9] * d[2],
          m.m[2] * d[0] + m.m[6] * d[1] + m.m[10] * d[2]};
}

// Normals go through the inverse transpose, so scaled rooms keep them perpendicular.
_vec3 TransformNormal(const _mat4& inverse, const float n[3]) {
  // Each output takes a row of the inverse, which is a product with the transpose of the inverse;
  // the caller normalizes afterwards because scaling changes the length.
  return {inverse.m[0] * n[0] + inverse.m[1] * n[1] + inverse.m[2] * n[2],
          inverse.m[4] * n[0] + inverse.m[5] * n[1] + inverse.m[6] * n[2],
          inverse.m[8] * n[0] + inverse.m[9] * n[1] + inverse.m[10] * n[2]};
}

// Used for the sky (centred on the eye) and for each light's point, whose model matrix is nothing
// but its position.
_mat4 Translation(const _vec3& p) {
  _mat4 m;
  LoadIdentity4x4(m.m);
  m.m[12] = p.x;
  m.m[13] = p.y;
  m.m[14] = p.z;
  return m;
}

// The tangent made perpendicular to the normal; any perpendicular when it is zero or parallel.
_vec3 TangentFrame(const _vec3& n, _vec3 t) {
  // Removes the part of t along n; n must already be unit length. Example: n=(0,0,1), t=(1,0,1)
  // gives (1,0,0).
  MulAddVec3(t, t, n, -Dot(n, t));
  if (Dot(t, t) < 1e-12f) {
    // The x axis is crossed with n unless n lies within |n.x| >= 0.9 of it; then y is used, so the
    // cross product never comes out near zero.
    const _vec3 axis = std::fabs(n.x) < 0.9f ? _vec3{1.0f, 0.0f, 0.0f} : _vec3{0.0f, 1.0f, 0.0f};
    CrossVec3(t, n, axis);
  }
  NormalizeVec3(t);
  return t;
}

void BindTexture(uint32_t unit, unsigned int texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// Falls back to DefaultLayerTexture when the material is null, the layer is absent or its texture
// handle is 0, so a bound texture unit is never left empty.
unsigned int LayerTexture(const _gmaterial2* material, int32_t layer) {
  const _gmaterial2_layer* l = material ? material->layers[layer] : nullptr;
  return l && l->texture ? l->texture : DefaultLayerTexture(layer);
}

// Makes "<first data root>/lightmaps" so the files can be written into a fresh data folder.
void EnsureLightmapFolder() {
  // Only the first data root (index 0) is used; without one, nothing is made and the later writes
  // depend on the folder already existing.
  const char* root = GetIORoot("data://", 0);
  if (!root || !*root) return;
  _string folder(root);
  // The separator is added only when missing, so "data" and "data/" both give ".../lightmaps".
  if (folder.length && folder.text[folder.length - 1] != '/') folder.Append("/");
  folder.Append("lightmaps");
  // An existing folder counts as success; any other failure is logged and the bake goes on.
  if (mkdir(folder.text, 0755) != 0 && errno != EEXIST)
    engine_log("!warning: cannot make the folder %s (%s).\n", folder.text, std::strerror(errno));
}

// One hemicube face: a rotation of degrees about axis, the quadrant handed to SetPerspective, and
// a viewport in quarters of the cell. With hemicube_size 64 a quarter is 16 pixels, so the front
// face {1,1,2,2} covers pixels 16..48 in both directions and the half faces fill the strips beside
// it.
struct _face {
  float degrees;
  float axis[3];
  int quadrant;
  // Viewport in quarters of the cell.
  uint32_t x, y, width, height;
};

// Front face, then the four half faces: rotations of the face camera's placement about its
// own y (left) and z (up) axes.
const _face kFaces[5] = {
    {0.0f, {0, 0, 0}, -1, 1, 1, 2, 2},  {-90.0f, {0, 1, 0}, 1, 1, 3, 2, 1}, {90.0f, {0, 1, 0}, 0, 1, 0, 2, 1},
    {90.0f, {0, 0, 1}, 2, 0, 1, 1, 2},  {-90.0f, {0, 0, 1}, 3, 3, 1, 1, 2},
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void _lumex_source::BuildSamples() {
  // The samples start as a copy of the mesh vertices; only the border vertices are then moved, so
  // the mesh's own vertex data is untouched.
  samples = descriptor->vertices;
  _array<uint32_t> border;
  _fixed_array<_vec4> directions;
  descriptor->ComputeBorderDirections(border, directions);
  for (uint32_t v : border) {
    // The border list and the direction array may disagree with the vertex count; out-of-range
    // indices are skipped instead of read.
    if (v >= samples.count || v >= directions.count) continue;
    float* p = samples[v].position;
    // Each border vertex moves kBorderShift (0.005 units) along its border direction.
    p[0] += kBorderShift * directions[v].x;
    p[1] += kBorderShift * directions[v].y;
    p[2] += kBorderShift * directions[v].z;
  }
  border.Free();
}

_lumex_set::~_lumex_set() {
  // The function pointer is checked as well as the handle, so destruction after the GL entry
  // points are gone does not call through null.
  if (buffer && glDeleteBuffers) glDeleteBuffers(1, &buffer);
}

void _lumex_set::Zero() {
  for (_fixed_array<_vec4>& r : results)
    if (r.count) std::memset(static_cast<void*>(r.data), 0, sizeof(_vec4) * r.count);
}

// Uploads results[kLumexDirectional] into the per-set vertex buffer that DrawScene binds as
// ATTRIBUTE_LUMEX0, so the next pass draws each surface with the light it gathered here. Without
// GL buffer functions the buffer stays 0 and DrawScene skips the set.
void _lumex_set::UploadUndirected() {
  if (!glGenBuffers) return;
  if (!buffer) glGenBuffers(1, &buffer);
  const _fixed_array<_vec4>& r = results[kLumexDirectional];
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(_vec4) * r.count), r.data, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---------------------------------------------------------------------------------------------

_radiosity::~_radiosity() {
  // FreeGL runs first because it releases the atlas objects and slot array, while Reset frees the
  // sets those slots point at.
  FreeGL();
  Reset();
}

// Deletes every set, source and light that this object owns and empties all maps, so Collect can
// be run again on a fresh graph.
void _radiosity::Reset() {
  for (_lumex_set* set : sets) delete set;
  for (_lumex_source* source : sources) delete source;
  for (_bake_light* light : lights) delete light;
  sets.Free();
  sources.Free();
  lights.Free();
  mesh_map.clear();
  light_map.clear();
  source_of_.clear();
  render_list.Clear();
  missing_skies_.Free();
}

// Counts every SourceOf call, whether the source was found or newly made.
uint64_t lumex_source_scans = 0;

_lumex_source* _radiosity::SourceOf(_mesh_descriptor* descriptor) {
  ++lumex_source_scans;
  // operator[] inserts a null entry for a new descriptor, which is then filled in place, so each
  // descriptor gets exactly one source, shared by every mesh that uses it.
  _lumex_source*& found = source_of_[descriptor];
  if (found) return found;
  found = new _lumex_source;
  found->descriptor = descriptor;
  sources.Append(found);
  return found;
}

void _radiosity::Collect(_room_graph* room_graph) {
  graph = room_graph;
  // Voxel meshes are finalised in each room before that room's mesh lists are read.
  for (_room_graph_node* room = graph->rooms.First(); room; room = graph->rooms.Next(room)) {
    _array<_node2*> voxels;
    room->CollectNodesOfType(voxels, CT_VOXEL_MESH_NODE);
    for (_node2* node : voxels)
      if (auto* voxel = dynamic_cast<_voxel_mesh*>(node)) voxel->Finalise();

    for (int kind : {MESH_LIST_PLAIN, MESH_LIST_MIRROR}) {
      _node_list& list = room->mesh_lists[kind];
      for (_node2* n = list.First(); n; n = list.Next(n)) {
        _mesh* mesh = AsMesh(n);
        // mesh_map keeps a mesh in both lists, or in two rooms, down to one set; meshes without
        // vertices get none.
        if (!mesh || !mesh->descriptor || mesh->descriptor->vertices.count == 0 || mesh_map.count(mesh)) continue;
        auto* set = new _lumex_set;
        set->source = SourceOf(mesh->descriptor);
        set->mesh = mesh;
        sets.Append(set);
        mesh_map[mesh] = set;
      }
    }
    for (_node2* n = room->light_list.First(); n; n = room->light_list.Next(n)) {
      _light2* light = AsLight(n);
      if (!light || light_map.count(light)) continue;
      auto* record = new _bake_light;
      // The light's position is the translation column of its global matrix; floats[0..2] give its
      // colour and floats[3] its intensity.
      record->position = {light->global.m[12], light->global.m[13], light->global.m[14]};
      for (int i = 0; i < 3; ++i) record->color[i] = light->floats[i];
      record->intensity = light->floats[3];
      lights.Append(record);
      light_map[light] = record;
    }
  }
  // Collecting always starts the bake at once, on the sets and lights just gathered.
  Bake();
}

bool _radiosity::InitGL() {
  FreeGL();
  // The size must be a multiple of 4 because faces are laid out in quarters of a cell, and the
  // whole atlas must fit one texture. Example: 64 x 32 gives a 2048 atlas; with an unknown limit,
  // 16384 is assumed.
  if (hemicube_size < 4 || hemicube_size % 4 || batch_side == 0 ||
      uint64_t(hemicube_size) * batch_side > uint64_t(gl_limits.max_texture_size ? gl_limits.max_texture_size : 16384)) {
    engine_log("!!!error: lightmap bake: hemicube size %u and batch side %u do not make an atlas.\n", hemicube_size,
               batch_side);
    return false;
  }
  if (!glGenFramebuffers || !glGenBuffers) {
    engine_log("!!!error: lightmap bake needs framebuffer and buffer objects.\n");
    return false;
  }
  atlas_size = hemicube_size * batch_side;
  const uint32_t cells = batch_side * batch_side;
  slots = static_cast<_lumel_slot*>(std::calloc(cells, sizeof(_lumel_slot)));

  // The compute path needs all four entry points; otherwise every batch is read back with
  // glReadPixels.
  compute_available = glDispatchCompute && glMemoryBarrier && glBindImageTexture && glBindBufferBase ? 1 : 0;
  GLint invocations = 0;
  if (compute_available) glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
  // Also bounded by the first dimension of the work group.
  GLint size_x = 0;
  if (compute_available && glGetIntegeri_v) glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 0, &size_x);
  // The usable work-group size is the smaller of the total invocation limit and the x-dimension
  // limit.
  if (size_x > 0 && size_x < invocations) invocations = size_x;
  work_group_size = invocations > 0 ? uint32_t(invocations) : 0;
  if (work_group_size == 0) compute_available = 0;

  char defines[64];
  // The hemicube size is compiled into both hemicube programs as a define, so changing it needs
  // InitGL again.
  std::snprintf(defines, sizeof defines, "#define hemicube_size %u\n", hemicube_size);
  char light_defines[96];
  std::snprintf(light_defines, sizeof light_defines, "#define LIGHT\n#define hemicube_size %u\n", hemicube_size);
  RegisterGlslShaderFile(PROGRAM_RADIOSITY_HEMICUBE, "data://glsl_shaders/radiosity.hemicube.shader", defines);
  RegisterGlslShaderFile(PROGRAM_RADIOSITY_HEMICUBE_LIGHT, "data://glsl_shaders/radiosity.hemicube.shader", light_defines);
  RebuildGlslProgram(PROGRAM_RADIOSITY_HEMICUBE, defines);
  RebuildGlslProgram(PROGRAM_RADIOSITY_HEMICUBE_LIGHT, light_defines);
  if (compute_available) {
    char compute_defines[160];
    std::snprintf(compute_defines, sizeof compute_defines,
                  "#define WORK_GROUP_SIZE %u\n#define hemicube_size %u\n#define hemicube_num %u\n", work_group_size,
                  hemicube_size, batch_side);
    RegisterGlslComputeShader(PROGRAM_RADIOSITY_COMPUTE, "data://glsl_shaders/compute/radiosity.shader", compute_defines);
    // If the compute program does not build, the bake falls back to read-back instead of failing.
    if (!RebuildGlslProgram(PROGRAM_RADIOSITY_COMPUTE, compute_defines)) compute_available = 0;
  }
  if (!GetGlslProgram(PROGRAM_RADIOSITY_HEMICUBE) || !GetGlslProgram(PROGRAM_RADIOSITY_HEMICUBE_LIGHT)) {
    engine_log("!!!error: lightmap bake: the hemicube programs did not build.\n");
    FreeGL();
    return false;
  }

  // The read-back buffer holds the whole RGBA float atlas, 4 floats per pixel; it is only needed
  // without compute.
  if (!compute_available) read_back = static_cast<float*>(std::malloc(sizeof(float) * 4 * atlas_size * atlas_size));
  CreateTexture2D(atlas_texture, int(atlas_size), int(atlas_size), false, false, false, true, 32);
  CreateDepthRenderbuffer(depth_renderbuffer, int(atlas_size), int(atlas_size), 32);
  const bool complete = tbCreateFBO(framebuffer, _fbo_attachment::Texture(atlas_texture),
                                    _fbo_attachment::Renderbuffer(depth_renderbuffer));
  if (!complete || (!compute_available && !read_back)) {
    engine_log("!!!error: lightmap bake: no %u x %u float atlas.\n", atlas_size, atlas_size);
    FreeGL();
    return false;
  }
  if (compute_available) {
    glGenBuffers(1, &result_buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, result_buffer);
    // 64 bytes per cell is 16 floats, four vec4 results; GatherCompute reads them at 16 * slot.
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(cells) * 64, nullptr, GL_STATIC_READ);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  }
  return true;
}

// Every pointer and handle is zeroed after release, so calling this again, or before InitGL, does
// nothing twice.
void _radiosity::FreeGL() {
  std::free(slots);
  slots = nullptr;
  std::free(read_back);
  read_back = nullptr;
  slot_count = 0;
  if (atlas_texture) glDeleteTextures(1, &atlas_texture);
  if (depth_renderbuffer) glDeleteRenderbuffers(1, &depth_renderbuffer);
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  if (result_buffer) glDeleteBuffers(1, &result_buffer);
  atlas_texture = depth_renderbuffer = framebuffer = result_buffer = 0;
}

void _radiosity::BindBakeState() {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The clear alpha of 3 rounds to index 3 in Gather, which the directional gather skips, so
  // untouched pixels add nothing.
  glClearColor(0.0f, 0.0f, 0.0f, 3.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glDepthRange(0.0, 1.0);
  glDisable(GL_BLEND);
  // Culling is off so that both sides of every surface block the view.
  glDisable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  glFrontFace(GL_CCW);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glEnableVertexAttribArray(ATTRIBUTE_LUMEX0);
}

// The scissor is turned off first so the clear reaches the whole atlas, not only the last face's
// rectangle.
void _radiosity::ClearAtlas() {
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, GLsizei(atlas_size), GLsizei(atlas_size));
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Takes the next free slot for one vertex, in world space. It returns false without using a slot
// when the normal is zero, so such a vertex gets no light. Example with batch_side 32: slot 37
// lands in column 5, row 1.
bool _radiosity::FillSlot(_lumex_set* set, uint32_t vertex) {
  const _mesh* mesh = set->mesh;
  const _mesh_vertex& sample = set->source->samples[vertex];
  _mat4 inverse;
  // A singular mesh matrix falls back to identity, so the normal is left as it is instead of
  // becoming invalid.
  if (!InvertMatrix4(mesh->global, inverse)) LoadIdentity4x4(inverse.m);
  _vec3 normal = TransformNormal(inverse, sample.normal);
  if (NormalizeVec3Length(normal) == 0.0f) {
    // The warning is logged once per set, not once per vertex.
    if (!set->zero_normal_logged)
      engine_log("!warning: lightmap bake: %s has vertices without a normal; they get no light.\n", mesh->name.text);
    set->zero_normal_logged = 1;
    return false;
  }
  _lumel_slot& slot = slots[slot_count];
  slot.used = 1;
  slot.slot = slot_count;
  slot.set = set;
  slot.vertex = vertex;
  slot.column = slot_count % batch_side;
  slot.row = slot_count / batch_side;
  slot.normal = normal;
  slot.tangent = TangentFrame(normal, TransformDirection(mesh->global, sample.tangent));
  const _vec3 position = TransformPoint(mesh->global, sample.position);
  // The eye sits normal_offset along the normal, off the surface, so that the surface itself does
  // not fill the view.
  MulAddVec3(slot.eye, position, normal, normal_offset);
  ++slot_count;
  return true;
}

void _radiosity::Bake() {
  uint64_t total = 0;
  // Samples are rebuilt on every bake from the current descriptor vertices.
  for (_lumex_source* source : sources) source->BuildSamples();
  for (_lumex_set* set : sets) {
    const uint32_t n = set->source->samples.count;
    for (_fixed_array<_vec4>& r : set->results) r.Resize(n);
    set->Zero();
    set->UploadUndirected();
    total += n;
  }
  // The progress total counts every vertex once per pass, skipped vertices included.
  std::printf(".info: num lumexes: %u\n", unsigned(total * passes));
  std::fflush(stdout);
  missing_skies_.Clear();
  if (total == 0 || passes == 0) return;

  // What the host had bound; the bake leaves it as it found it.
  GLint previous_framebuffer = 0, previous_program = 0, previous_viewport[4] = {};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_framebuffer);
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous_program);
  glGetIntegerv(GL_VIEWPORT, previous_viewport);
  // A failed InitGL returns before any bound state has been changed.
  if (!InitGL()) return;
  BindBakeState();

  EnsureLightmapFolder();
  const uint64_t lumexes = total * passes;
  uint64_t done = 0;
  const uint32_t cells = batch_side * batch_side;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // Only the last pass is directional. Earlier passes upload their single result so the next
    // pass sees it as received light. With passes 2: one undirected bounce, then the directional
    // pass that is written to files.
    const bool directional = pass + 1 == passes;
    // The previous pass's light already lives in each set's vertex buffer, so the arrays can be
    // zeroed for this pass.
    for (_lumex_set* set : sets) set->Zero();
    ClearAtlas();
    for (_lumex_set* set : sets) {
      const uint32_t n = set->source->samples.count;
      for (uint32_t v = 0; v < n; ++v) {
        if (FillSlot(set, v)) {
          RenderHemicube(slots[slot_count - 1]);
          // A full atlas of batch_side * batch_side cells is gathered and cleared before the next
          // vertex takes slot 0.
          if (slot_count == cells) {
            Gather(directional);
            slot_count = 0;
            ClearAtlas();
          }
        }
        // Counted for every vertex, including those FillSlot rejected, so progress reaches 1.
        ++done;
        std::printf("%f\r", double(done) / double(lumexes));
      }
    }
    // The last partial batch is gathered here; its atlas is cleared by the next pass's ClearAtlas.
    if (slot_count) {
      Gather(directional);
      slot_count = 0;
    }
    for (_lumex_set* set : sets) {
      if (!directional)
        set->UploadUndirected();
      else
        WriteLightmaps(set);
    }
  }
  std::fflush(stdout);

  // The attribute and depth state set by BindBakeState is undone and the host's framebuffer,
  // program and viewport are restored.
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glDisableVertexAttribArray(ATTRIBUTE_LUMEX0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_framebuffer));
  glUseProgram(GLuint(previous_program));
  glViewport(previous_viewport[0], previous_viewport[1], previous_viewport[2], previous_viewport[3]);
  FreeGL();
}

void _radiosity::WriteLightmaps(_lumex_set* set) {
  const uint32_t n = set->source->samples.count;
  // One file per directional result array 0..2, each an n x 1 RGBE image read with a stride of 4
  // floats.
  for (int32_t i = 0; i < 3; ++i) {
    _string path;
    set->mesh->GetLightmapPath(path, i);
    // The name comes from the mesh: it may not lead out of the data root.
    if (!IsContainedDataPath(path.text, "vertex lightmap")) continue;
    _stream out(path.text, IO_WRITE);
    if (!out.is_open || !WriteRGBE(n, 1, 4, &set->results[i].data[0].x, &out))
      engine_log("!!!error: %s cannot be saved.\n", path.text);
  }
}

// Renders the five faces of one slot's hemicube into its cell of the atlas, along with the lights.
void _radiosity::RenderHemicube(_lumel_slot& slot) {
  const _vec3& n = slot.normal;
  const _vec3& t = slot.tangent;
  _vec3 b;
  // b completes a right-handed frame with n and t; TangentFrame already made t perpendicular to n.
  CrossVec3(b, n, t);
  NormalizeVec3(b);
  for (int k = 0; k < 3; ++k) {
    // Each basis vector is given in (t, b, n) coordinates, turned into a world direction and made
    // into a plane through the eye: the fourth value is set so that the plane equation is zero at
    // the eye.
    const _vec3& d = basis[k];
    const _vec3 world = {t.x * d.x + b.x * d.y + n.x * d.z, t.y * d.x + b.y * d.y + n.y * d.z,
                         t.z * d.x + b.z * d.y + n.z * d.z};
    planes_[k][0] = world.x;
    planes_[k][1] = world.y;
    planes_[k][2] = world.z;
    planes_[k][3] = -Dot(world, slot.eye);
  }

  // Forward n, left b, up t, at the eye.
  _mat4 placement;
  // Column 0 is the forward normal, column 1 is b and column 2 is t, with the eye as the
  // translation.
  LoadIdentity4x4(placement.m);
  const _vec3 axes[3] = {n, b, t};
  for (int a = 0; a < 3; ++a) {
    placement.m[a * 4] = axes[a].x;
    placement.m[a * 4 + 1] = axes[a].y;
    placement.m[a * 4 + 2] = axes[a].z;
  }
  placement.m[12] = slot.eye.x;
  placement.m[13] = slot.eye.y;
  placement.m[14] = slot.eye.z;

  const uint32_t quarter = hemicube_size / 4;
  const GLint cell_x = GLint(hemicube_size * slot.column), cell_y = GLint(hemicube_size * slot.row);
  _mat4 rotated[5];
  for (uint32_t f = 0; f < 5; ++f) {
    const _face& face = kFaces[f];
    // Matrix stack 8 is used as scratch to rotate the placement for each face and is set back to
    // identity afterwards.
    LoadMatrix(8, placement);
    if (face.degrees != 0.0f) Rotate(8, face.degrees, face.axis[0], face.axis[1], face.axis[2]);
    GetMatrix(8, rotated[f]);
    // The first column of each rotated matrix is that face's forward direction; DrawLights uses it
    // to pick one face per light.
    face_forward_[f] = {rotated[f].m[0], rotated[f].m[1], rotated[f].m[2]};
  }
  LoadIdentity(8);

  _camera camera;
  glEnable(GL_SCISSOR_TEST);
  for (uint32_t f = 0; f < 5; ++f) {
    const _face& face = kFaces[f];
    // Visibility uses the slightly nearer kVisibilityNear plane, and drawing then uses kDrawNear
    // with the same camera placement.
    camera.SetPerspective(90.0f, 1.0f, kVisibilityNear, kFar, face.quadrant);
    camera.SetMatrix(rotated[f]);
    camera.UpdateFrustum();
    render_list.Clear();
    global_parameters.u[4] = 1;
    graph->ComputeVisibility(render_list, camera.frustum, 6, slot.eye);
    global_parameters.u[4] = 0;

    camera.SetPerspective(90.0f, 1.0f, kDrawNear, kFar, face.quadrant);
    camera.LoadMatrices();
    camera.UpdateFrustum();
    // Example with hemicube_size 64 in column 2, row 0: the left face starts at x = 128 + 48, y =
    // 16 and is 16 x 32 pixels.
    const GLint x = cell_x + GLint(face.x * quarter), y = cell_y + GLint(face.y * quarter);
    const GLsizei w = GLsizei(face.width * quarter), h = GLsizei(face.height * quarter);
    glViewport(x, y, w, h);
    // Points and lines may spill a pixel past the viewport into the neighbouring face or cell.
    glScissor(x, y, w, h);
    // Stacks 6 and 7 carry the two view-projections into DrawScene and DrawLights, which read them
    // back with GetMatrix.
    LoadMatrix(6, camera.view_projection);
    LoadMatrix(7, camera.sky_view_projection);
    DrawScene(slot);
    DrawLights(slot, f, w, h);
  }
  glDisable(GL_SCISSOR_TEST);
}

void _radiosity::SetLumelUniforms(const _glsl_program& program, const _lumel_slot& slot) {
  // Each uniform is set only when the program has it (location >= 0), so one function serves both
  // hemicube programs.
  if (program.view_pos >= 0) glUniform3f(program.view_pos, slot.eye.x, slot.eye.y, slot.eye.z);
  if (program.lumel_normal >= 0) glUniform3f(program.lumel_normal, slot.normal.x, slot.normal.y, slot.normal.z);
  if (program.lumel_plane0 >= 0) glUniform4fv(program.lumel_plane0, 1, planes_[0]);
  if (program.lumel_plane1 >= 0) glUniform4fv(program.lumel_plane1, 1, planes_[1]);
  if (program.lumel_plane2 >= 0) glUniform4fv(program.lumel_plane2, 1, planes_[2]);
}

// Draws the visible room meshes, each with its own emission and the light it received last pass,
// and then the sky.
void _radiosity::DrawScene(const _lumel_slot& slot) {
  const _glsl_program* program = GetGlslProgram(PROGRAM_RADIOSITY_HEMICUBE);
  if (!program) return;
  glUseProgram(program->program);
  SetLumelUniforms(*program, slot);
  // Unit 1 carries the emission source and unit 2 the colour texture for each mesh.
  if (program->emissive_map >= 0) glUniform1i(program->emissive_map, 1);
  if (program->color_map >= 0) glUniform1i(program->color_map, 2);
  if (program->hdr_params >= 0) glUniform2f(program->hdr_params, 0.0f, 0.0f);
  _mat4 view_projection, sky_view_projection;
  GetMatrix(6, view_projection);
  GetMatrix(7, sky_view_projection);
  glEnableVertexAttribArray(ATTRIBUTE_LUMEX0);

  for (_mesh* mesh : render_list.meshes) {
    // Only meshes under a room node that also have a set and a received-light buffer are drawn;
    // anything else is neither lit nor blocks the view.
    if (!mesh->root || mesh->root->type != CT_ROOM) continue;
    auto found = mesh_map.find(mesh);
    if (found == mesh_map.end()) continue;
    const _lumex_set* set = found->second;
    const _mesh_descriptor* descriptor = mesh->descriptor;
    if (!descriptor || !descriptor->vertex_buffer || !descriptor->element_buffer || descriptor->indices[0].count == 0 ||
        !set->buffer)
      continue;
    _mat4 mvp;
    MultiplyMatrix4(view_projection, mesh->global, mvp);
    glUniformMatrix4fv(program->mvp, 1, GL_FALSE, mvp.m);
    if (program->model >= 0) glUniformMatrix4fv(program->model, 1, GL_FALSE, mesh->global.m);
    const _gmaterial2* material = mesh->material;
    // With colour_emission above zero, the colour texture is used as emission at that strength;
    // otherwise the material's emissive layer and four floats at offset 20 are used, or black
    // without a material.
    if (colour_emission > 0.0f) {
      BindTexture(1, LayerTexture(material, LAYER_COLOR));
      if (program->emissive_color >= 0) glUniform4f(program->emissive_color, 1.0f, 1.0f, 1.0f, colour_emission);
    } else {
      BindTexture(1, LayerTexture(material, LAYER_EMISSIVE));
      if (program->emissive_color >= 0) {
        if (material)
          glUniform4fv(program->emissive_color, 1, material->floats + 20);
        else
          glUniform4f(program->emissive_color, 0.0f, 0.0f, 0.0f, 0.0f);
      }
    }
    BindTexture(2, LayerTexture(material, LAYER_COLOR));
    glBindBuffer(GL_ARRAY_BUFFER, descriptor->vertex_buffer);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
    glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
    glBindBuffer(GL_ARRAY_BUFFER, set->buffer);
    // One vec4 per vertex, tightly packed at 16 bytes, as UploadUndirected wrote them.
    glVertexAttribPointer(ATTRIBUTE_LUMEX0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, descriptor->element_buffer);
    // Indices are drawn as 16-bit, from the first index list only.
    glDrawElements(GL_TRIANGLES, GLsizei(descriptor->indices[0].count), GL_UNSIGNED_SHORT, nullptr);
  }

  if (render_list.sky_id >= 0) {
    const _sky2* sky = GetSky(render_list.sky_id);
    if (!sky) {
      bool logged = false;
      // Each missing sky id is logged once per bake, because Bake clears missing_skies_.
      for (int32_t id : missing_skies_) logged = logged || id == render_list.sky_id;
      if (!logged) {
        missing_skies_.Append(render_list.sky_id);
        engine_log("!!!error: sky %d not available!", render_list.sky_id);
      }
    } else {
      // The sky sends its own light only: no received light, at the far plane behind everything.
      glDisableVertexAttribArray(ATTRIBUTE_LUMEX0);
      glVertexAttrib4f(ATTRIBUTE_LUMEX0, 0.0f, 0.0f, 0.0f, 0.0f);
      glUniformMatrix4fv(program->mvp, 1, GL_FALSE, sky_view_projection.m);
      const _mat4 model = Translation(slot.eye);
      if (program->model >= 0) glUniformMatrix4fv(program->model, 1, GL_FALSE, model.m);
      if (program->emissive_color >= 0)
        glUniform4f(program->emissive_color, 1.0f, 1.0f, 1.0f, sky->hdr ? 1.0f : sky->parameter);
      if (program->hdr_params >= 0) glUniform2f(program->hdr_params, sky->hdr ? 1.0f : 0.0f, 0.0f);
      // With depth pinned at 1 and GL_EQUAL, sky pixels land only where the depth is still at the
      // far value of 1.0, i.e. where no mesh was drawn.
      glDepthRange(1.0, 1.0);
      glDepthMask(GL_FALSE);
      glDepthFunc(GL_EQUAL);
      for (const _mesh_descriptor* part : sky->parts) {
        if (!part->vertex_buffer || !part->element_buffer || part->indices[0].count == 0) continue;
        const unsigned int texture = part->material ? LayerTexture(part->material, LAYER_COLOR) : 0;
        BindTexture(1, texture);
        BindTexture(2, texture);
        glBindBuffer(GL_ARRAY_BUFFER, part->vertex_buffer);
        glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                              reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
        glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                              reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, part->element_buffer);
        glDrawElements(GL_TRIANGLES, GLsizei(part->indices[0].count), GL_UNSIGNED_SHORT, nullptr);
      }
      glDepthRange(0.0, 1.0);
      glDepthMask(GL_TRUE);
      glDepthFunc(GL_LESS);
      // Depth and the attribute array are restored for the next face's DrawScene.
      glEnableVertexAttribArray(ATTRIBUTE_LUMEX0);
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Draws each light as a single point on the one face it belongs to, so a light counts once across
// the five faces.
void _radiosity::DrawLights(const _lumel_slot& slot, uint32_t face, int32_t width, int32_t height) {
  if (lights.count == 0) return;
  const _glsl_program* program = GetGlslProgram(PROGRAM_RADIOSITY_HEMICUBE_LIGHT);
  if (!program) return;
  glUseProgram(program->program);
  SetLumelUniforms(*program, slot);
  _mat4 view_projection;
  GetMatrix(6, view_projection);
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glDisableVertexAttribArray(ATTRIBUTE_LUMEX0);
  // The position is read from client memory, which is why the array buffer was unbound just above.
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, kOrigin);
  // A point is kept a quarter pixel inside the viewport: on the shared edge of two faces it
  // would otherwise be clipped by both or drawn by both.
  const float margin_x = 0.5f / float(width > 0 ? width : 1), margin_y = 0.5f / float(height > 0 ? height : 1);
  for (const _bake_light* light : lights) {
    _vec3 to;
    SubVec3(to, light->position, slot.eye);
    // Below the horizon a light adds nothing.
    if (Dot(to, slot.normal) <= 0.0f) continue;
    // The owner is the face whose forward direction has the largest dot product with the direction
    // to the light; a light straight along the normal goes to the front face.
    uint32_t owner = 0;
    float best = Dot(to, face_forward_[0]);
    for (uint32_t f = 1; f < 5; ++f) {
      const float along = Dot(to, face_forward_[f]);
      if (along > best) {
        best = along;
        owner = f;
      }
    }
    if (owner != face) continue;
    const _mat4 model = Translation(light->position);
    _mat4 mvp;
    MultiplyMatrix4(view_projection, model, mvp);
    // The point is drawn from the origin: the last column is its clip position. Shading reads
    // the true position from model, so only the pixel it lands on moves.
    const float w = mvp.m[15];
    // A light at or behind the camera plane (w <= 0, or NaN) is skipped.
    if (!(w > 0.0f)) continue;
    // Example: width 32 gives margin_x 1/64 in NDC while a pixel spans 2/32, so x is held to
    // within +-(63/64) w.
    mvp.m[12] = std::clamp(mvp.m[12], -(1.0f - margin_x) * w, (1.0f - margin_x) * w);
    mvp.m[13] = std::clamp(mvp.m[13], -(1.0f - margin_y) * w, (1.0f - margin_y) * w);
    glUniformMatrix4fv(program->mvp, 1, GL_FALSE, mvp.m);
    if (program->model >= 0) glUniformMatrix4fv(program->model, 1, GL_FALSE, model.m);
    if (program->light_color >= 0)
      glUniform3f(program->light_color, light->color[0] * light->intensity, light->color[1] * light->intensity,
                  light->color[2] * light->intensity);
    glDrawArrays(GL_POINTS, 0, 1);
  }
  // Turned back on for the next face's DrawScene.
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glEnableVertexAttribArray(ATTRIBUTE_LUMEX0);
}

void _radiosity::Gather(bool directional) {
  // The compute path handles the batch when it can; otherwise the atlas is read back and summed
  // here.
  if (compute_available && GatherCompute(directional)) return;
  if (!read_back) read_back = static_cast<float*>(std::malloc(sizeof(float) * 4 * atlas_size * atlas_size));
  if (!read_back) {
    engine_log("!!!error: lightmap bake: no memory to read the atlas back.\n");
    return;
  }
  // Only the rows of cells that hold this batch.
  const uint32_t rows = (slot_count + batch_side - 1) / batch_side * hemicube_size;
  std::memset(read_back, 0, sizeof(float) * 4 * atlas_size * rows);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(atlas_size), GLsizei(rows), GL_RGBA, GL_FLOAT, read_back);
  // Example: size 64 gives a weight of 1.33333 / 4096, tripled in the directional pass.
  const float w = kGatherScale / float(hemicube_size * hemicube_size) * (directional ? 3.0f : 1.0f);
  for (uint32_t s = 0; s < slot_count; ++s) {
    _lumel_slot& slot = slots[s];
    if (!slot.used) continue;
    _fixed_array<_vec4>* results = slot.set->results;
    float sums[4][3] = {};
    for (uint32_t y = 0; y < hemicube_size; ++y) {
      const float* p = read_back + 4 * (size_t(slot.row * hemicube_size + y) * atlas_size + slot.column * hemicube_size);
      for (uint32_t x = 0; x < hemicube_size; ++x, p += 4) {
        // In the directional pass, a pixel's alpha rounded to the nearest integer picks which
        // result it adds to, and cleared pixels (alpha 3) are dropped; the undirected pass puts
        // every pixel into one sum.
        const int a = directional ? int(p[3] + 0.5f) : int(kLumexDirectional);
        if (a < 0 || a > 3 || (directional && a == 3)) continue;
        sums[a][0] += p[0];
        sums[a][1] += p[1];
        sums[a][2] += p[2];
      }
    }
    if (directional) {
      for (int a = 0; a < 3; ++a) {
        _vec4& r = results[a][slot.vertex];
        // Values are added to the results zeroed at the start of the pass, and w is set to 1.
        r = {r.x + sums[a][0] * w, r.y + sums[a][1] * w, r.z + sums[a][2] * w, 1.0f};
      }
    } else {
      _vec4& r = results[kLumexDirectional][slot.vertex];
      r = {r.x + sums[3][0] * w, r.y + sums[3][1] * w, r.z + sums[3][2] * w, 1.0f};
    }
    // The slot is freed for the next batch.
    slot.used = 0;
  }
}

bool _radiosity::GatherCompute(bool directional) {
  const _glsl_program* program = GetGlslProgram(PROGRAM_RADIOSITY_COMPUTE);
  if (!program || !result_buffer) return false;
  // frame_callback lets the host run between the stages of the gather: before dispatch, after it,
  // and after the read.
  if (frame_callback) frame_callback();
  glUseProgram(program->program);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  glBindImageTexture(0, atlas_texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, result_buffer);
  const uint32_t cells = batch_side * batch_side;
  // Example: 1024 cells with a group size of 256 dispatch 5 groups, one more than divides evenly.
  glDispatchCompute(cells / work_group_size + 1, 1, 1);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  if (frame_callback) frame_callback();

  glBindBuffer(GL_SHADER_STORAGE_BUFFER, result_buffer);
  const GLsizeiptr bytes = GLsizeiptr(cells) * 64;
  const float* values = nullptr;
  if (glMapBufferRange)
    values = static_cast<const float*>(glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, bytes, GL_MAP_READ_BIT));
  else if (glMapBuffer)
    values = static_cast<const float*>(glMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_READ_ONLY));
  if (values) {
    for (uint32_t s = 0; s < slot_count; ++s) {
      _lumel_slot& slot = slots[s];
      if (!slot.used) continue;
      const float* v = values + 16 * size_t(slot.slot);
      _fixed_array<_vec4>* results = slot.set->results;
      if (directional) {
        // The slot's 16 floats are three directional vec4s followed by the undirected one. Results
        // are assigned, not added; each vertex takes one slot per pass on zeroed results, so this
        // matches the adding in Gather.
        for (int a = 0; a < 3; ++a) results[a][slot.vertex] = {v[4 * a], v[4 * a + 1], v[4 * a + 2], v[4 * a + 3]};
      } else {
        results[kLumexDirectional][slot.vertex] = {v[12], v[13], v[14], v[15]};
      }
    }
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  } else {
    engine_log("!!!error: lightmap bake: the batch results cannot be read.\n");
  }
  if (frame_callback) frame_callback();
  glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glUseProgram(0);
  // Once dispatched, this returns true even if mapping failed, so Gather does not read the same
  // batch back a second time.
  for (uint32_t s = 0; s < slot_count; ++s) slots[s].used = 0;
  // The host may have resized or drawn a frame in its callback.
  BindBakeState();
  return true;
}

// ---------------------------------------------------------------------------------------------

void _room_graph::BakeLightmaps() {
  _radiosity radiosity;
  radiosity.passes = 2;
  radiosity.normal_offset = 0.001f;
  radiosity.colour_emission = 0.0f;
  radiosity.Collect(this);
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    for (int kind : {MESH_LIST_PLAIN, MESH_LIST_MIRROR}) {
      _node_list& list = room->mesh_lists[kind];
      for (_node2* n = list.First(); n; n = list.Next(n))
        if (_mesh* mesh = AsMesh(n)) mesh->LoadVertexLightmaps();
    }
  }
  radiosity.Reset();
}

namespace script {

// Takes no arguments and bakes the global room graph inside a load scope of the same name.
int BakeLightmaps(lua_State* L) {
  ScriptArgs a(L, "BakeLightmaps");
  if (!a.Exactly(0)) return 0;
  const _load_scope scope("BakeLightmaps");
  room_graph.BakeLightmaps();
  return 0;
}

}  // namespace script
