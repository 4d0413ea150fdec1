#include "scene/sky.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/load_budget.h"
#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/camera.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

_sky2* sky_table[kSkySlotCount];

namespace {

constexpr float kPi = 3.14159265358979f;

// Clamp to edge without further levels for the box faces and the panorama, so the seams and
// the poles pick up nothing from the opposite border.
constexpr uint32_t kClampedUpload = UPLOAD_CLAMP | UPLOAD_TOP_LEVEL;
// The clouds tile: repeat, with mipmaps.
constexpr uint32_t kTiledUpload = 0;

// Grid sizes of the sphere and the dome.
constexpr uint32_t kSphereSide = 25;
constexpr uint32_t kDomeRows = 6;
constexpr uint32_t kDomeColumns = 25;

// Identities of the once-per-slot "not available" reports; the last one stands for every id
// outside the table.
char slot_reports[kSkySlotCount + 1];

struct _face_corner {
  float x, y, z, u, v;
};

// The cube faces in the order +X, +Z, -Y, -X, -Z, +Y.
const _face_corner kBoxFaces[6][4] = {
    {{1, 1, -1, 1, 1}, {1, -1, -1, 0, 1}, {1, -1, 1, 0, 0}, {1, 1, 1, 1, 0}},
    {{1, -1, 1, 1, 1}, {-1, -1, 1, 0, 1}, {-1, 1, 1, 0, 0}, {1, 1, 1, 1, 0}},
    {{1, -1, -1, 1, 1}, {-1, -1, -1, 0, 1}, {-1, -1, 1, 0, 0}, {1, -1, 1, 1, 0}},
    {{-1, -1, -1, 1, 1}, {-1, 1, -1, 0, 1}, {-1, 1, 1, 0, 0}, {-1, -1, 1, 1, 0}},
    {{-1, -1, -1, 0, 0}, {1, -1, -1, 1, 0}, {1, 1, -1, 1, 1}, {-1, 1, -1, 0, 1}},
    {{-1, 1, -1, 1, 1}, {1, 1, -1, 0, 1}, {1, 1, 1, 0, 0}, {-1, 1, 1, 1, 0}},
};

struct _box_scheme {
  const char* name;
  const char* suffixes[6];  // by face, in the order of kBoxFaces
  int32_t parts[6];         // part number of each face
  bool face_colours;        // tangents carry the part's colour
  // The faces are laid out for pictures seen from outside the box. Quake 3 sky pictures are
  // painted to be seen from inside: their box is this one mirrored across the vertical plane
  // x = -y, which puts "_rt" at +X, "_bk" at +Y, "_lf" at -X and "_ft" at -Y, each the
  // right way round, with "_up" and "_dn" turned to match, as the game shows them.
  bool seen_from_inside;
};

const _box_scheme kBoxSchemes[] = {
    {"quake3", {"_ft.jpg", "_up.jpg", "_rt.jpg", "_bk.jpg", "_dn.jpg", "_lf.jpg"}, {0, 1, 2, 3, 4, 5}, false, true},
    {"posneg",
     {"posx.jpg", "posy.jpg", "posz.jpg", "negx.jpg", "negy.jpg", "negz.jpg"},
     {0, 1, 2, 3, 4, 5},
     false,
     false},
    {"spacescape",
     {"_right1.png", "_top3.png", "_front5.png", "_left2.png", "_bottom4.png", "_back6.png"},
     {0, 2, 4, 1, 3, 5},
     true,
     false},
};

// Tangent colours of the spacescape parts, by part number.
const float kPartColours[6][3] = {{1, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}};

bool InTable(int32_t slot) { return slot >= 0 && slot < kSkySlotCount; }

void Retain(_descriptor* d) { ++d->reference_count; }

// Drops the sky's reference; the last holder destroys the part and then its material.
void ReleasePart(_mesh_descriptor* part) {
  if (!part) return;
  if (part->reference_count) --part->reference_count;
  if (part->reference_count) return;
  _gmaterial2* material = part->material;
  part->ReplaceMaterial(nullptr);
  delete part;
  if (material && material->reference_count == 0) delete material;
}

// The slot's name for a new part or its material, or none (an automatic name) while a part of
// an earlier sky that something still holds has it, with its material: a new object under the
// name would leave that one unregistered, let go by nobody.
const char* FreeName(const _string& name) { return IsInvalid(FindClassByString(name)) ? name.text : ""; }

_gmaterial2* NewPartMaterial(int32_t slot, int32_t part, const char* image, uint32_t flags) {
  _string name;
  name.Format("tamber_sky_gmaterial_%d_%d", slot, part);
  _gmaterial2* material = new _gmaterial2(FreeName(name));
  // Skies share their pictures among themselves: a level filters its own textures as the game does.
  const _layer_picture_group sky_pictures("sky");
  material->layers[LAYER_COLOR]->LoadImage(image, "", flags);
  return material;
}

_mesh_descriptor* NewPart(int32_t slot, int32_t part, _gmaterial2* material) {
  _string name;
  name.Format("tamber_sky_geometry_%d_%d", slot, part);
  return new _mesh_descriptor(FreeName(name), material);
}

void PutDirection(_mesh_vertex& v, float x, float y, float z, float u, float t) {
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.position[3] = 0.0f;  // a direction
  v.uv0[0] = u;
  v.uv0[1] = t;
}

bool BuildBox(_sky2& sky, int32_t slot, const char* mapping, const char* texture) {
  const _box_scheme* scheme = nullptr;
  for (const _box_scheme& s : kBoxSchemes)
    if (std::strcmp(mapping, s.name) == 0) scheme = &s;

  for (int32_t part = 0; part < 6; ++part) {
    int32_t face = part;
    _string image;
    if (scheme) {
      for (int32_t f = 0; f < 6; ++f)
        if (scheme->parts[f] == part) face = f;
      image.Assign(texture);
      image.Append(scheme->suffixes[face]);
    }
    _gmaterial2* material = NewPartMaterial(slot, part, image.text, kClampedUpload);
    _mesh_descriptor* descriptor = NewPart(slot, part, material);
    descriptor->vertices.Resize(4);
    for (int c = 0; c < 4; ++c) {
      const _face_corner& k = kBoxFaces[face][c];
      _mesh_vertex& v = descriptor->vertices[c];
      if (scheme && scheme->seen_from_inside)
        PutDirection(v, -k.y, -k.x, k.z, k.u, k.v);
      else
        PutDirection(v, k.x, k.y, k.z, k.u, k.v);
      if (scheme && scheme->face_colours) std::memcpy(v.tangent, kPartColours[part], sizeof kPartColours[part]);
    }
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    descriptor->indices[0].Resize(6);
    std::memcpy(descriptor->indices[0].data, order, sizeof order);
    descriptor->Upload();
    sky.AddPart(descriptor);
  }
  return true;
}

// One part of rows x columns vertices made by place(vertex, row, column), indexed as a grid.
template <class Place>
bool BuildGridPart(_sky2& sky, int32_t slot, const char* texture, uint32_t flags, uint32_t rows, uint32_t columns,
                   Place place) {
  const int32_t part = static_cast<int32_t>(sky.parts.count);
  _gmaterial2* material = NewPartMaterial(slot, part, texture, flags);
  _mesh_descriptor* descriptor = NewPart(slot, part, material);
  descriptor->vertices.Resize(rows * columns);
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) place(descriptor->vertices[j * columns + i], j, i);
  BuildGridIndices(descriptor->indices[0], columns, rows, true);
  descriptor->Upload();
  sky.AddPart(descriptor);
  return true;
}

bool BuildSphere(_sky2& sky, int32_t slot, const char* texture) {
  const float n = float(kSphereSide - 1);
  return BuildGridPart(sky, slot, texture, kClampedUpload, kSphereSide, kSphereSide,
                       [n](_mesh_vertex& v, uint32_t j, uint32_t i) {
                         const float theta = kPi * float(j) / n, phi = 2.0f * kPi * float(i) / n;
                         PutDirection(v, std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                      -std::cos(theta), 1.0f - float(i) / n, 1.0f - float(j) / n);
                       });
}

bool BuildDome(_sky2& sky, int32_t slot, const char* texture) {
  const float last_row = float(kDomeRows - 1), last_column = float(kDomeColumns - 1);
  return BuildGridPart(sky, slot, texture, kTiledUpload, kDomeRows, kDomeColumns,
                       [=](_mesh_vertex& v, uint32_t j, uint32_t i) {
                         const float a = (0.5f * float(j) / last_row + 0.8f) * kPi;
                         const float z = -0.25f * std::cos(a) - 0.2f;
                         const float phi = 2.0f * kPi * float(i) / last_column;
                         const float x = std::sin(a) * std::cos(phi), y = std::sin(a) * std::sin(phi);
                         // The cloud image tiles four times over the unit circle.
                         PutDirection(v, x, y, z, 4.0f * x, 4.0f * y);
                       });
}

constexpr uint32_t kCloudRows = 33;
constexpr uint32_t kCloudColumns = 65;

// A level's cloud layer: a grid over every direction, the zenith in row 0, the nadir in the
// last, so no direction shows through to the frame's clear colour.
bool BuildClouds(_sky2& sky, int32_t slot, const char* texture, float cloud_height, float scale_s, float scale_t) {
  const float last_row = float(kCloudRows - 1), last_column = float(kCloudColumns - 1);
  return BuildGridPart(sky, slot, texture, kTiledUpload, kCloudRows, kCloudColumns,
                       [=](_mesh_vertex& v, uint32_t j, uint32_t i) {
                         const float polar = kPi * float(j) / last_row;
                         const float phi = 2.0f * kPi * float(i) / last_column;
                         const float x = std::sin(polar) * std::cos(phi), y = std::sin(polar) * std::sin(phi);
                         const float z = std::cos(polar);
                         float s = 0.0f, t = 0.0f;
                         // The game's t runs against the world's y (seen side by side with
                         // it on czest2ctf's clouds).
                         CloudCoordinates(x, -y, z, cloud_height, s, t);
                         PutDirection(v, x, y, z, scale_s * s, scale_t * t);
                       });
}

}  // namespace

void CloudCoordinates(float x, float y, float z, float cloud_height, float& s, float& t) {
  constexpr double kWorld = 4096.0;
  const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
  if (length == 0.0) {
    s = t = static_cast<float>(std::acos(0.0));
    return;
  }
  const double dx = x / length, dy = y / length, dz = z / length;
  const double radius = kWorld + (cloud_height > 0.0f ? double(cloud_height) : 0.0);
  // Where the ray from the eye leaves the sphere (the eye lies inside it).
  const double along = -dz * kWorld + std::sqrt(dz * dz * kWorld * kWorld + radius * radius - kWorld * kWorld);
  const double px = along * dx / radius, py = along * dy / radius;
  s = static_cast<float>(std::acos(std::clamp(px, -1.0, 1.0)));
  t = static_cast<float>(std::acos(std::clamp(py, -1.0, 1.0)));
}

namespace {

_string SkyName(int32_t slot) {
  _string name;
  name.Format("__sky_%u", static_cast<uint32_t>(slot));
  return name;
}

}  // namespace

_sky2::_sky2(int32_t slot) : _class(CT_SKY, SkyName(slot).text) {}

_sky2::~_sky2() {
  for (_mesh_descriptor* part : parts) ReleasePart(part);
  parts.Free();
  looks.Free();
}

void _sky2::AddPart(_mesh_descriptor* part, const _sky_part_look& look) {
  Retain(part);
  parts.Append(part);
  looks.Append(look);
}

void ClearSkies() {
  for (int32_t slot = 0; slot < kSkySlotCount; ++slot) DeleteSkySlot(slot);
}

_sky2* GetSky(int32_t slot) { return InTable(slot) ? sky_table[slot] : nullptr; }

void DeleteSkySlot(int32_t slot) {
  if (!InTable(slot)) return;
  _sky2* sky = sky_table[slot];
  sky_table[slot] = nullptr;
  delete sky;
}

_sky2* BuildSky(int32_t slot, const char* geometry, const char* mapping, const char* texture, float parameter) {
  const _load_scope load(texture);
  if (!InTable(slot)) return nullptr;
  DeleteSkySlot(slot);
  if (!geometry) geometry = "";
  if (!mapping) mapping = "";
  if (!texture) texture = "";

  const bool box = std::strcmp(geometry, "box") == 0;
  const bool sphere = std::strcmp(geometry, "sphere") == 0 && std::strcmp(mapping, "equirectangular") == 0;
  const bool dome = std::strcmp(geometry, "dome") == 0;
  if (!box && !sphere && !dome) return nullptr;

  _sky2* sky = new _sky2(slot);
  if (box) BuildBox(*sky, slot, mapping, texture);
  if (sphere) BuildSphere(*sky, slot, texture);
  if (dome) BuildDome(*sky, slot, texture);

  for (_mesh_descriptor* part : sky->parts) {
    _gmaterial2_layer* layer = part->material ? part->material->layers[LAYER_COLOR] : nullptr;
    if (!layer || !layer->HasDefaultTexture()) continue;
    layer->texture = DefaultLayerTexture(4);
    engine_log("!warning: sky (%u) texture (%s) not found.\n", static_cast<uint32_t>(slot), texture);
  }

  const _gmaterial2_layer* first =
      sky->parts.count && sky->parts[0]->material ? sky->parts[0]->material->layers[LAYER_COLOR] : nullptr;
  sky->hdr = first && first->image && first->image->format == PF_RGBE8 ? 1 : 0;
  sky->parameter = parameter;
  sky->geometry.Assign(geometry);
  sky->mapping.Assign(mapping);
  sky->texture.Assign(texture);
  sky_table[slot] = sky;
  // A slot that is filled again reports its next emptiness anew.
  ForgetReports(&slot_reports[slot]);
  return sky;
}

_sky2* AddSkyLayer(int32_t slot, const char* texture, float cloud_height, float scale_s, float scale_t,
                   const _sky_part_look& look, float parameter) {
  if (!InTable(slot)) return nullptr;
  if (!texture) texture = "";
  _sky2* sky = sky_table[slot];
  const bool made = !sky;
  if (made) {
    sky = new _sky2(slot);
    sky->parameter = parameter;
    sky->geometry.Assign("dome");
    sky->texture.Assign(texture);
  }
  const uint32_t first = sky->parts.count;
  BuildClouds(*sky, slot, texture, cloud_height, scale_s, scale_t);
  if (sky->parts.count > first) {
    sky->looks[first] = look;
    _gmaterial2_layer* layer = sky->parts[first]->material ? sky->parts[first]->material->layers[LAYER_COLOR] : nullptr;
    if (layer && layer->HasDefaultTexture()) {
      layer->texture = DefaultLayerTexture(4);
      engine_log("!warning: sky (%u) texture (%s) not found.\n", static_cast<uint32_t>(slot), texture);
    }
  }
  if (made) {
    const _gmaterial2_layer* layer =
        sky->parts.count && sky->parts[0]->material ? sky->parts[0]->material->layers[LAYER_COLOR] : nullptr;
    sky->hdr = layer && layer->image && layer->image->format == PF_RGBE8 ? 1 : 0;
    sky_table[slot] = sky;
    ForgetReports(&slot_reports[slot]);
  }
  return sky;
}

bool WriteSkies(const char* path, bool append) {
  _stream out(path, append ? IO_APPEND : IO_WRITE);
  if (!out.is_open) return false;
  for (int32_t slot = 0; slot < kSkySlotCount; ++slot) {
    const _sky2* sky = sky_table[slot];
    if (!sky) continue;
    _string geometry, mapping, texture;
    EscapeLuaString(geometry, sky->geometry.text);
    EscapeLuaString(mapping, sky->mapping.text);
    EscapeLuaString(texture, sky->texture.text);
    StreamPrintf(&out, "LoadSky( %d, \"%s\", \"%s\", \"%s\", %f)\n", slot, geometry.text, mapping.text, texture.text,
                 static_cast<double>(sky->parameter));
  }
  return true;
}

_sky_draw_counts DrawSky(int32_t id, const _camera& camera) {
  _sky_draw_counts counts = {0, 0};
  const _sky2* sky = GetSky(id);
  if (!sky) {
    if (ReportOnce(&slot_reports[InTable(id) ? id : kSkySlotCount], "sky not available"))
      engine_log("!!!error: sky %d not available!", id);
    return counts;
  }
  const _glsl_program* program = GetGlslProgram(sky->hdr ? PROGRAM_SKY_HDR : PROGRAM_SKY);
  if (!program) return counts;

  glUseProgram(program->program);
  if (program->mvp >= 0) glUniformMatrix4fv(program->mvp, 1, GL_FALSE, camera.sky_view_projection.m);
  if (program->hdr_params >= 0) glUniform2f(program->hdr_params, global_parameters.f[28], global_parameters.f[29]);
  if (program->ldr_scale >= 0) glUniform1f(program->ldr_scale, sky->parameter);
  if (program->time >= 0) glUniform1f(program->time, static_cast<float>(frame_clock.seconds));
  if (program->color_map >= 0) glUniform1i(program->color_map, 0);

  // At depth 1 exactly: only where the depth buffer still holds its clear value.
  const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthRange(1.0, 1.0);
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_EQUAL);
  glActiveTexture(GL_TEXTURE0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  const GLboolean blend = glIsEnabled(GL_BLEND);
  for (uint32_t k = 0; k < sky->parts.count; ++k) {
    const _mesh_descriptor* part = sky->parts[k];
    if (!part->vertex_buffer || !part->element_buffer || part->indices[0].count == 0) continue;
    static const _sky_part_look kPlain;
    const _sky_part_look& look = k < sky->looks.count ? sky->looks[k] : kPlain;
    if (look.blend_source || look.blend_destination) {
      glEnable(GL_BLEND);
      // Alpha stays as the parts below wrote it.
      glBlendFuncSeparate(look.blend_source, look.blend_destination, GL_ZERO, GL_ONE);
    } else {
      glDisable(GL_BLEND);
    }
    if (program->color >= 0) glUniform4fv(program->color, 1, look.color);
    glBindBuffer(GL_ARRAY_BUFFER, part->vertex_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, part->element_buffer);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, position)));
    glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                          reinterpret_cast<const void*>(offsetof(_mesh_vertex, uv0)));
    glBindTexture(GL_TEXTURE_2D, part->material ? part->material->layers[LAYER_COLOR]->texture : 0);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(part->indices[0].count), GL_UNSIGNED_SHORT, nullptr);
    counts.triangles += part->indices[0].count / 3;
    ++counts.draw_calls;
  }
  if (blend) {
    glEnable(GL_BLEND);
  } else {
    glDisable(GL_BLEND);
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glDepthRange(0.0, 1.0);
  if (!depth_test) glDisable(GL_DEPTH_TEST);
  return counts;
}
