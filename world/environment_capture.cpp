// Environment capture: the rooms seen from a point rendered into a float cube map (light probes
// keep each face's mean colour, environment probes the cube), the assignment of environment
// probes to rooms, the saved and loaded cube faces, and the analysis of a cube map into its
// dominant light.
#include "world/environment_capture.h"

#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/gl_utils.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/planes.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "scene/camera.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/sky.h"
#include "world/room_graph.h"

namespace {

// Analysis runs on a 256 x 256 grid of directions, which is 65536 cube samples per probe.
constexpr uint32_t kAnalysisSide = 256;
// Buckets span 1 / 0.1 = 10 brightness units. A sample of brightness 25 gets the key trunc(2.5) /
// 0.1 = 20, and any sample below 10 gets the key 0.
constexpr float kAnalysisStep = 0.1f;

// f[28..31] as they were before a capture, restored at its end.
struct _saved_tone_parameters {
  float values[4];
  _saved_tone_parameters() {
    for (int i = 0; i < 4; ++i) values[i] = global_parameters.f[28 + i];
  }
  // Runs at scope exit, so the four values come back on every return of the enclosing scope, the
  // early ones included.
  ~_saved_tone_parameters() {
    for (int i = 0; i < 4; ++i) global_parameters.f[28 + i] = values[i];
  }
};

// Only f[28] and f[29] change. A _saved_tone_parameters in scope puts them back.
void SetUntoned() {
  global_parameters.f[28] = 1.0f;
  global_parameters.f[29] = 1.0f;
}

bool MakeEnvmapPath(_string& out, const char* probe_name, uint32_t face) {
  out.Format("data://envmaps/%s_%u.hdr", probe_name, face);
  return IsContainedDataPath(out.text, "environment map");
}

// "envmaps/" under the first data root, so that the faces can be written.
void EnsureEnvmapFolder() {
  const char* root = GetIORoot("data://", 0);
  if (!root || !*root) return;
  _string folder(root);
  // A root "/games/data" becomes "/games/data/envmaps"; a trailing slash is not doubled.
  if (folder.text[folder.length - 1] != '/') folder.Append("/");
  folder.Append("envmaps");
  // A folder that already exists (EEXIST) is the usual case and is not warned about.
  if (mkdir(folder.text, 0755) != 0 && errno != EEXIST)
    engine_log("!warning: cannot make the folder %s (%s).\n", folder.text, std::strerror(errno));
}

// Leaves the given unit active; the mesh loop switches back to unit 0 after its two binds.
GLuint BoundTexture(int unit, GLenum target, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, texture);
  return texture;
}

// Falls back to DefaultLayerTexture(layer) when there is no material, no such layer, or a layer
// with no texture.
GLuint LayerTexture(const _gmaterial2* material, int32_t layer) {
  const _gmaterial2_layer* l = material ? material->layers[layer] : nullptr;
  return l && l->texture ? l->texture : DefaultLayerTexture(layer);
}

}  // namespace

// ---- capture ----

bool _room_graph::CaptureEnvironment(_vec4* ambient, unsigned int* slot, const _vec3& position, int size) {
  // A non-positive size is refused before any GL state is touched or the tone values are saved.
  if (size <= 0) return false;
  const _saved_tone_parameters saved;
  SetUntoned();
  GLint viewport[4];
  // The caller's viewport is put back at the end, since every face sets it to size x size.
  glGetIntegerv(GL_VIEWPORT, viewport);

  GLuint colour = 0, depth = 0, framebuffer = 0;
  CreateCubeTexture(colour, size, size, true, true);
  CreateCubeDepthTexture(depth, size, size);
  // Pack alignment 1 lets glGetTexImage write rows tightly into the caller's _vec4 array.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  bool complete = true;
  // Each pass attaches the same face of both cubes, so the colour and depth faces always
  // correspond. The face index also aims the camera in RenderCaptureFace.
  for (int face = 0; face < 6; ++face) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, colour, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, depth, 0);
    if (CheckFBOStatus("_room_graph::CaptureEnvironment", 461)) {
      // Drawing on would leave a cube of nothing in place of the probe's light.
      engine_log("!warning: rossz glIsRenderbuffer vizsgalat?\n");
      // After an incomplete framebuffer the remaining faces are skipped, the colour cube is
      // deleted below and false is returned.
      complete = false;
      break;
    }
    glViewport(0, 0, size, size);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderCaptureFace(position, face);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  if (complete) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, colour);
    // Mipmaps are built before the read so that the smallest level holds the face average.
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    if (ambient) {
      int level = 0;
      // Counts halvings down to 1x1. Size 256 gives level 8; size 100 gives level 6 (100, 50, 25,
      // 12, 6, 3, 1).
      for (int w = size; w > 1; w >>= 1) ++level;
      // ambient must hold six _vec4: each face's 1x1 level is read as four floats into x, y, z and
      // w.
      for (int face = 0; face < 6; ++face)
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, GL_RGBA, GL_FLOAT, &ambient[face].x);
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  // A good cube replaces the texture in *slot, deleting the old one. Without a slot, or after a
  // failed capture, the cube is deleted here, so a failure leaves *slot as it was.
  if (complete && slot) {
    if (*slot) glDeleteTextures(1, slot);
    *slot = colour;
  } else {
    glDeleteTextures(1, &colour);
  }
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &depth);
  glDisable(GL_DEPTH_TEST);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return complete;
}

void _room_graph::RenderCaptureFace(const _vec3& position, int face) {
  _camera camera;
  // A 90 degree field with aspect 1 makes the six faces meet edge to edge around the point.
  camera.SetPerspective(90.0f, 1.0f, 0.1f, 500000.0f, -1);
  camera.SetCubeFace(face, position.x, position.y, position.z);
  camera.UpdateFrustum();
  // Kept between calls and cleared for each face, so its storage is reused.
  static _render_list list;
  list.Clear();
  // The meshes, lights and sky_id read below are what ComputeVisibility leaves in the list for
  // this face's frustum.
  ComputeVisibility(list, camera.frustum, 6, position);
  LoadMatrix(6, camera.view_projection);
  // The cube faces look at the rooms from inside and outside alike.
  glDisable(GL_CULL_FACE);

  if (const _glsl_program* p = GetGlslProgram(PROGRAM_RADIOSITY_LIGHTPROBE)) {
    glUseProgram(p->program);
    if (p->color_map >= 0) glUniform1i(p->color_map, 3);
    if (p->emissive_map >= 0) glUniform1i(p->emissive_map, 4);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    for (const _mesh* mesh : list.meshes) {
      // Drawn only when the root is a room, both buffers exist and the first index range is not
      // empty.
      if (!mesh || !mesh->root || mesh->root->type != CT_ROOM || !mesh->descriptor) continue;
      const _mesh_descriptor* d = mesh->descriptor;
      if (!d->vertex_buffer || !d->element_buffer || d->indices[0].count == 0) continue;
      _mat4 mvp;
      MultiplyMatrix4(camera.view_projection, mesh->global, mvp);
      // mvp = view_projection x mesh->global, taking vertices from mesh space straight to this
      // face's clip space.
      glUniformMatrix4fv(p->mvp, 1, GL_FALSE, mvp.m);
      BoundTexture(3, GL_TEXTURE_2D, LayerTexture(mesh->material, 0));
      BoundTexture(4, GL_TEXTURE_2D, LayerTexture(mesh->material, 3));
      glActiveTexture(GL_TEXTURE0);
      static const float kNoEmission[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      if (p->emissive_color >= 0)
        glUniform4fv(p->emissive_color, 1, mesh->material ? mesh->material->floats + 20 : kNoEmission);
      glBindBuffer(GL_ARRAY_BUFFER, d->vertex_buffer);
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                            reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
      glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                            reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
      // With a per-vertex lightmap buffer, each of the kVertexLightmapCount attributes reads 4
      // normalised bytes at offset 4 i within a kVertexLightmapStride record. Without one, the
      // attributes hold constant zeros.
      if (mesh->vertex_lightmap_buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, mesh->vertex_lightmap_buffer);
        for (uint32_t i = 0; i < kVertexLightmapCount; ++i) {
          glEnableVertexAttribArray(ATTRIBUTE_LUMEX0 + i);
          glVertexAttribPointer(ATTRIBUTE_LUMEX0 + i, 4, GL_UNSIGNED_BYTE, GL_TRUE, kVertexLightmapStride,
                                reinterpret_cast<const void*>(static_cast<uintptr_t>(4 * i)));
        }
      } else {
        for (uint32_t i = 0; i < kVertexLightmapCount; ++i) glVertexAttrib4f(ATTRIBUTE_LUMEX0 + i, 0, 0, 0, 0);
      }
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d->element_buffer);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(d->indices[0].count), GL_UNSIGNED_SHORT, nullptr);
      // Disabled again so that the next mesh without a buffer reads the constant zeros rather than
      // this mesh's array.
      if (mesh->vertex_lightmap_buffer)
        for (uint32_t i = 0; i < kVertexLightmapCount; ++i) glDisableVertexAttribArray(ATTRIBUTE_LUMEX0 + i);
    }
    glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }

  // Lights are drawn only when the list holds some; each one is a single point at the translation
  // part of its global matrix.
  if (const _glsl_program* p = GetGlslProgram(PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT); p && list.lights.count) {
    glUseProgram(p->program);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, camera.view_projection.m);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    for (const _light2* light : list.lights) {
      if (!light) continue;
      const float point[3] = {light->global.m[12], light->global.m[13], light->global.m[14]};
      const float* f = light->floats;
      // The colour is f[0..2] times f[3]: (1, 0.5, 0) at 4 gives (4, 2, 0).
      if (p->light_color >= 0) glUniform3f(p->light_color, f[0] * f[3], f[1] * f[3], f[2] * f[3]);
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, point);
      glDrawArrays(GL_POINTS, 0, 1);
    }
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  }

  // A negative sky_id means no sky is visible from this face.
  if (list.sky_id >= 0) {
    camera.LoadMatrices();
    const _saved_tone_parameters saved;
    SetUntoned();
    DrawSky(list.sky_id, camera);
  }
  glUseProgram(0);
}

// ---- assignment ----

uint64_t envprobe_room_tests = 0;

namespace {

// The rooms by where their boxes lie, for finding the room of many points at once: a point is
// tested against the rooms whose box covers its cell (and those too large or shapeless to place),
// in list order, as RoomAt tests every room.
class _room_finder {
public:
  // The cell side is the median of the placeable rooms' larger x or y extent: sizes 2, 8 and 4
  // give 4. Only x and y are gridded; height is left to the hull test.
  explicit _room_finder(const _room_graph& graph) {
    std::vector<float> sizes;
    for (_room_graph_node* room = graph.rooms.First(); room; room = graph.rooms.Next(room)) {
      const uint32_t index = uint32_t(rooms_.size());
      rooms_.push_back(room);
      if (room->hull.planes.count == 0) continue;  // holds no point
      const _aabb& b = room->bounds;
      // Inverted or non-finite boxes cannot be placed in cells, so they go to everywhere_ and are
      // tried for every point.
      if (!Placeable(b)) {
        everywhere_.push_back(index);
        continue;
      }
      sizes.push_back(std::max(b.max_x - b.min_x, b.max_y - b.min_y));
    }
    if (!sizes.empty()) {
      std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
      // The 1e-3 floor keeps the side above zero when the median room has no extent.
      cell_ = std::max(sizes[sizes.size() / 2], 1e-3f);
    }
    for (uint32_t index = 0; index < rooms_.size(); ++index) {
      const _room_graph_node* room = rooms_[index];
      if (room->hull.planes.count == 0 || !Placeable(room->bounds)) continue;
      const _aabb& b = room->bounds;
      // The slack widens the box a little, more for far coordinates. For x from 3 to 9 with cell
      // 4, slack is 0.01 + 1e-5 x 9, giving cells floor(2.99 / 4) = 0 to floor(9.01 / 4) = 2.
      const float slack = kSlack + kRelativeSlack * std::max({std::fabs(b.min_x), std::fabs(b.max_x),
                                                              std::fabs(b.min_y), std::fabs(b.max_y)});
      const int64_t x0 = Cell(b.min_x - slack), x1 = Cell(b.max_x + slack);
      const int64_t y0 = Cell(b.min_y - slack), y1 = Cell(b.max_y + slack);
      // A box over 10 x 7 cells (70) goes to everywhere_ instead.
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMostCells) {
        everywhere_.push_back(index);
        continue;
      }
      for (int64_t x = x0; x <= x1; ++x)
        for (int64_t y = y0; y <= y1; ++y) cells_[Key(x, y)].push_back(index);
    }
  }

  // The last room (in list order) whose hull holds the point; every further one is reported.
  _room_graph_node* RoomAt(const _vec3& point) {
    // candidates_ is a member so its storage is reused from point to point; each call starts from
    // the everywhere_ rooms.
    candidates_.assign(everywhere_.begin(), everywhere_.end());
    // A non-finite point, or one whose cell index would pass 1e15, skips the grid and is tested
    // only against everywhere_.
    if (std::isfinite(point.x) && std::isfinite(point.y) && std::fabs(point.x / cell_) < 1e15f &&
        std::fabs(point.y / cell_) < 1e15f) {
      const auto found = cells_.find(Key(Cell(point.x), Cell(point.y)));
      if (found != cells_.end()) candidates_.insert(candidates_.end(), found->second.begin(), found->second.end());
    }
    // Indices follow the room list, so sorting merges both sources into list order, and the match
    // that is kept belongs to the last such room.
    std::sort(candidates_.begin(), candidates_.end());
    _room_graph_node* match = nullptr;
    for (uint32_t index : candidates_) {
      _room_graph_node* room = rooms_[index];
      // Counts hull tests over every finder and call.
      ++envprobe_room_tests;
      if (!room->hull.planes.Contains(point, 0.0f)) continue;
      if (match) {
        std::printf("!warning: overlapping rooms: %s\n", room->name.text);
        std::fflush(stdout);
      }
      match = room;
    }
    return match;
  }

private:
  static constexpr float kSlack = 0.01f;
  static constexpr float kRelativeSlack = 1e-5f;
  // A room over more cells than this is tried for every point instead.
  static constexpr int64_t kMostCells = 64;

  static bool Placeable(const _aabb& b) {
    return b.min_x <= b.max_x && b.min_y <= b.max_y && std::isfinite(b.min_x) && std::isfinite(b.max_x) &&
           std::isfinite(b.min_y) && std::isfinite(b.max_y);
  }
  // A cell is floor(v / cell_), so -0.5 with cell 4 is cell -1. The clamp keeps the conversion to
  // int64_t in range.
  int64_t Cell(float v) const {
    const double c = std::floor(double(v) / double(cell_));
    return int64_t(std::clamp(c, -1e15, 1e15));
  }
  // Two cells may share a key. Their lists then merge, which only adds candidates; the hull test
  // still decides.
  static uint64_t Key(int64_t x, int64_t y) { return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y); }

  // Stays 1 when no room is placeable.
  float cell_ = 1.0f;
  std::vector<_room_graph_node*> rooms_;
  std::vector<uint32_t> everywhere_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
  std::vector<uint32_t> candidates_;
};

}  // namespace

// Counts frontier entries the flood handles, summed over calls.
uint64_t envprobe_flood_entries = 0;

void _room_graph::AssignEnvprobes() {
  struct _entry {
    _room_graph_node* room;
    _envprobe* probe;
  };
  // Every probe loses its holders and every room its probe, so a room that is no longer reached is
  // left without one.
  for (_envprobe* probe = envprobes.First(); probe; probe = envprobes.Next(probe)) probe->holders.Clear();
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) room->envprobe = nullptr;
  std::vector<_entry> frontier, next;
  // A room enters the next frontier once, where it is first reached, with the probe of the last
  // room to reach it: entries repeated for every way in would multiply from frontier to frontier.
  std::unordered_map<const _room_graph_node*, size_t> entered;
  // Many probes over many rooms: each finds its room without a walk of all of them.
  _room_finder finder(*this);
  for (_envprobe* probe = envprobes.First(); probe; probe = envprobes.Next(probe)) {
    // Probes are taken in list order. If a room's envprobe is already set, the later probe in that
    // room seeds nothing.
    _room_graph_node* room = finder.RoomAt(probe->Position());
    if (!room || room->envprobe) continue;
    SetRoomEnvprobe(room, probe);
    frontier.push_back({room, probe});
  }
  // Breadth first: each round reaches rooms one connection further from the seeds, so a room takes
  // the probe of a seed the fewest connections away.
  while (!frontier.empty()) {
    next.clear();
    // entered guards a single round only.
    entered.clear();
    for (const _entry& e : frontier) {
      ++envprobe_flood_entries;
      SetRoomEnvprobe(e.room, e.probe);
      for (_room_graph_edge* connection : e.room->connections) {
        _room_graph_node* neighbour = connection ? connection->Other(e.room) : nullptr;
        // Null connections, missing far ends and rooms that already have a probe are passed over.
        if (!neighbour || neighbour->envprobe) continue;
        const auto [at, first] = entered.emplace(neighbour, next.size());
        if (first)
          next.push_back({neighbour, e.probe});
        else
          next[at->second].probe = e.probe;
      }
    }
    frontier.swap(next);
  }
}

// ---- environment probe files and analysis ----

_envprobe::~_envprobe() {
  // The cube texture belongs to the probe and is deleted with it.
  if (cube_texture) glDeleteTextures(1, &cube_texture);
  holders.Free();
}

bool _envprobe::SaveEnvmaps() {
  // Without a cube texture nothing is written and false is returned. The analysis call below then
  // returns at once.
  bool saved = cube_texture != 0;
  if (saved) {
    EnsureEnvmapFolder();
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube_texture);
    GLint side = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &side);
    // Three floats per texel for the GL_RGB reads, so side 128 needs 49152 floats. A non-positive
    // side gives an empty vector, and the face loop does not run.
    std::vector<float> pixels(static_cast<size_t>(side > 0 ? side : 0) * static_cast<size_t>(side > 0 ? side : 0) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    _string path;
    // The loop stops at the first face whose path is refused or whose file fails to open or write.
    // Faces written before it stay on disk.
    for (uint32_t face = 0; face < 6 && saved && side > 0; ++face) {
      if (!MakeEnvmapPath(path, name.text, face)) {
        saved = false;
        break;
      }
      glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, GL_FLOAT, pixels.data());
      _stream out(path.text, IO_WRITE);
      if (!out.is_open || !WriteRGBE(static_cast<uint32_t>(side), static_cast<uint32_t>(side), 3, pixels.data(), &out)) {
        engine_log("!warning: environment map %s not written.\n", path.text);
        saved = false;
      }
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  // Analysis follows every save attempt and reads the texture, not the files.
  AnalyzeEnvironment();
  return saved;
}

bool _envprobe::LoadEnvmaps() {
  // A non-zero u[15] refuses every load.
  if (global_parameters.u[15]) return false;
  // Six user files: read under a load's budget, as every reader of a file is.
  _string source;
  source.Format("data://envmaps/%s", name.text);
  // The scope lasts until the return, covering all six reads and the upload.
  const _load_scope load(source.text);
  _image* images[6] = {};
  bool usable = true;
  _string path;
  for (uint32_t face = 0; face < 6 && usable; ++face) {
    if (!MakeEnvmapPath(path, name.text, face)) {
      usable = false;
      break;
    }
    _stream in(path.text, IO_READ);
    if (in.is_open) {
      // Images are owned here and deleted after the upload, whichever way the loop ends.
      images[face] = new _image(&in, true);
      // A face that comes back as IMAGE_BUILT_IN counts as not loaded.
      if (images[face]->kind == IMAGE_BUILT_IN) usable = false;
    } else {
      usable = false;
    }
    // A picture refused for a limit or for its data has said so.
    if (!usable && !(images[face] && images[face]->refusal != IMAGE_ACCEPTED))
      ReportScriptMisuse(MISUSE_NOT_FOUND, "LoadEnvprobeImage", path.text);
  }
  GLuint cube = 0;
  if (usable) {
    const _image* const faces[6] = {images[0], images[1], images[2], images[3], images[4], images[5]};
    // The faces go in GL order from +X, matching their file numbers.
    usable = UploadTextureCube(cube, faces);
    if (!usable) {
      ReportScriptMisuse(MISUSE_NOT_FOUND, "LoadEnvprobeImage", path.text);
      glDeleteTextures(1, &cube);
    }
  }
  for (_image* image : images) delete image;
  if (!usable) return false;
  // The old cube stays until a new one is ready, so a failed load leaves the probe as it was.
  if (cube_texture) glDeleteTextures(1, &cube_texture);
  cube_texture = cube;
  // With has_specular set, the stored specular direction and colour are kept as they are.
  if (!has_specular) AnalyzeEnvironment();
  return true;
}

void _envprobe::AnalyzeEnvironment() {
  if (!cube_texture) return;
  _envmap_analyzer analyzer(kAnalysisSide, kAnalysisSide, kAnalysisStep);
  _vec3 direction = specular_dir;
  // The direction starts from the current specular_dir. On false, both outputs are left as they
  // were and analysed is not set.
  if (analyzer.AnalyzeSpecular(direction, specular_color, cube_texture)) {
    specular_dir = direction;
    analysed = 1;
  }
}

void _envmap_analyzer::Bucket(const float* rgba, const _vec4* directions, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const float* c = rgba + 4 * static_cast<size_t>(k);
    // Brightness is the length of the RGB part; alpha plays no part.
    const float brightness = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const float key = std::trunc(brightness * step) / step;
    auto it = buckets.find(key);
    // A bucket's colour is that of its first sample; later samples add only their directions.
    if (it == buckets.end()) it = buckets.emplace(key, _bucket{c[0], c[1], c[2], key, {}}).first;
    it->second.directions.push_back(directions[k]);
  }
}

bool _envmap_analyzer::Major(_vec3& direction, _vec4& color, uint32_t& samples) const {
  if (buckets.empty()) return false;
  // std::greater ordering puts the largest key first, so begin() is the brightest bucket. Its key
  // rides along in colour.w.
  const _bucket& b = buckets.begin()->second;
  color = {b.r, b.g, b.b, b.key};
  _vec3 sum = {0.0f, 0.0f, 0.0f};
  for (const _vec4& d : b.directions) AddVec3(sum, sum, {d.x, d.y, d.z});
  // Gives the mean direction of the bucket's samples: +X and +Y give (0.707, 0.707, 0).
  NormalizeVec3(sum);
  direction = sum;
  samples = static_cast<uint32_t>(b.directions.size());
  return true;
}

bool _envmap_analyzer::AnalyzeSpecular(_vec3& direction, _vec4& color, unsigned int cube) {
  const _glsl_program* program = GetGlslProgram(PROGRAM_LIGHTPROBE_SPECULAR);
  if (!program || width == 0 || height == 0) return false;
  // One texel per direction.
  const uint32_t n = width * height;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLuint texture = 0, framebuffer = 0;
  CreateTexture2D(texture, static_cast<int>(width), static_cast<int>(height), false, false, false, true, 16);
  if (!tbCreateFBO(framebuffer, _fbo_attachment::Texture(texture), _fbo_attachment::None())) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    CheckFBOStatus("_envmap_analyzer::AnalyzeSpecular", 63);
    engine_log("!warning: rossz glIsRenderbuffer vizsgalat?");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glPointSize(1.0f);

  // Texel (j, i) is fed direction k = j + width i. glReadPixels returns rows from the bottom, and
  // the ortho below puts y = 0 there, so pixel k of the readback is the sample for direction k.
  std::vector<_vec4> positions(n), directions(n);
  for (uint32_t i = 0; i < height; ++i)
    for (uint32_t j = 0; j < width; ++j) {
      const uint32_t k = j + width * i;
      positions[k] = {static_cast<float>(j), static_cast<float>(i), 0.0f, 0.0f};
      _vec3 d;
      HammersleySpherePoint(d, k, n);
      directions[k] = {d.x, d.y, d.z, 0.0f};
    }
  glUseProgram(program->program);
  _mat4 ortho;
  LoadIdentity(6);
  // The projection spans the texture's own range of texels, so point positions are given in
  // texels.
  Ortho(6, 0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -1.0f, 1.0f);
  GetMatrix(6, ortho);
  glUniformMatrix4fv(program->mvp, 1, GL_FALSE, ortho.m);
  // The cube goes on unit 0, the unit the env_map sampler is set to.
  BoundTexture(0, GL_TEXTURE_CUBE_MAP, cube);
  if (program->env_map >= 0) glUniform1i(program->env_map, 0);
  // The array buffer is unbound so that the attribute pointers below read the client-side vectors.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_NORMAL);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), positions.data());
  // Each direction is passed through the normal attribute.
  glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, sizeof(_vec4), directions.data());
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(n));
  glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  std::vector<float> pixels(4 * static_cast<size_t>(n));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_FLOAT, pixels.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);

  // Buckets from an earlier run are dropped before the new samples go in.
  buckets.clear();
  Bucket(pixels.data(), directions.data(), n);
  uint32_t samples = 0;
  if (!Major(direction, color, samples)) return false;
  engine_log(".info: major color: %g, %g, %g, dir: %g, %g, %g - samples: %u", color.x, color.y, color.z, direction.x,
             direction.y, direction.z, samples);
  return true;
}
