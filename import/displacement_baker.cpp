/*
 * Loads an OBJ-style text model into per-material groups of unique vertices, then bakes it in
 * texture space. Each triangle is drawn with its uv as the screen position, so every covered texel
 * of two float render targets receives the surface position and normal there. Both targets are
 * read back and grown outward into empty texels by Dilate. Each is then written as a raw float
 * file and a PNG. Bake calls Load itself before any GL setup, and the groups map filled by the
 * reader is the only data passed from loading to drawing.
 */
#include "import/displacement_baker.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/class_registry.h"
#include "core/engine_strings.h"
#include "core/glsl_programs.h"
#include "core/gl_utils.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "scene/mesh_utilities.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads count floats separated by blanks; missing or bad numbers read as 0.
void ReadFloats(const char* text, float* out, int count) {
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // When nothing parses, text stays put, so every later value reads 0 as well: "1 x 3" gives 1,
    // 0, 0.
    if (end == text) {
      out[i] = 0.0f;
      continue;
    }
    out[i] = v;
    text = end;
  }
}

// One corner after a blank: "%d/%d/%d" or "%d//%d". False for anything else.
bool ParseCorner(const char* text, int& p, int& t, int& n) {
  // used stays 0 unless sscanf reaches %n, i.e. the whole pattern matched; "3" and "3/4" fail both
  // forms.
  int used = 0;
  if (std::sscanf(text, "%d/%d/%d%n", &p, &t, &n, &used) == 3 && used > 0) return true;
  // "3//5" makes the first form stop after p, leaving t unset, so t is zeroed before the second
  // form sets p=3, n=5.
  t = 0;
  if (std::sscanf(text, "%d//%d%n", &p, &n, &used) == 2 && used > 0) return true;
  return false;
}

// Keeps NaN or infinite readback values out of both the raw and PNG outputs.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// operator[] creates the group of the current material on first use; group_lookups counts these
// map lookups.
void _simple_obj_reader::AddFaceVertex(int position, int texture, int normal) {
  ++group_lookups;
  AddFaceVertex(groups[material_name], position, texture, normal);
}

// A corner already seen in this group reuses its vertex number, so only the index lists grow: a
// quad's shared diagonal corners are stored once. Load checks every index range before calling,
// and a texture or normal index of 0 leaves that field zero.
void _simple_obj_reader::AddFaceVertex(_simple_obj_group& group, int position, int texture, int normal) {
  const auto key = std::make_tuple(position, normal, texture);
  auto it = group.corners.find(key);
  uint32_t number;
  if (it == group.corners.end()) {
    _mesh_vertex v = {};
    // OBJ indices start at 1: position 2 reads positions[3..5].
    const size_t p = static_cast<size_t>(position - 1) * 3;
    for (int i = 0; i < 3; ++i) v.position[i] = positions[p + i] * position_scale;
    v.position[3] = 1.0f;
    if (texture > 0) {
      v.uv0[0] = texcoords[static_cast<size_t>(texture - 1) * 2];
      v.uv0[1] = texcoords[static_cast<size_t>(texture - 1) * 2 + 1];
    }
    v.uv1[0] = 0.0f;
    v.uv1[1] = 1.0f;
    if (normal > 0)
      for (int i = 0; i < 3; ++i) v.normal[i] = normals[static_cast<size_t>(normal - 1) * 3 + i];
    number = static_cast<uint32_t>(group.vertices.size());
    group.vertices.push_back(v);
    group.corners.emplace(key, number);
  } else {
    number = it->second;
  }
  group.indices16.push_back(static_cast<uint16_t>(number));
  group.indices32.push_back(number);
}

// Lines end at '\n', '\r' or '\0', so "\r\n" yields an empty line that is skipped; an unopenable
// path returns with nothing read.
void _simple_obj_reader::Load(const char* path) {
  _stream stream(path ? path : "", IO_READ);
  if (!stream.is_open) return;
  material_name = "default";
  const char* text = stream.Text();
  const char* end = text + stream.size;
  bool reported = false;
  std::string line;
  _simple_obj_group* current = nullptr;  // of the current material, once a face needs it
  while (text < end) {
    // Lines of any length; carriage returns end a line too.
    const char* stop = text;
    while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0') ++stop;
    line.assign(text, stop);
    text = stop + 1;
    if (line.empty() || line[0] == '#') continue;
    const char* l = line.c_str();
    if (l[0] == 'f') {
      struct Corner {
        int p, t, n;
      };
      std::vector<Corner> corners;
      // Only text after a run of blanks is parsed as a corner, so the 'f' itself is never read as
      // one.
      for (size_t i = 1; i < line.size(); ++i) {
        if (!IsBlank(l[i])) continue;
        while (i + 1 < line.size() && IsBlank(l[i + 1])) ++i;  // a run of blanks counts once
        Corner c;
        if (ParseCorner(l + i + 1, c.p, c.t, c.n))
          corners.push_back(c);
        else
          std::printf("unknown vertex format");
      }
      // Counts are taken when the face is read, so a face may only refer to vertices defined above
      // it.
      const int np = static_cast<int>(positions.size() / 3), nt = static_cast<int>(texcoords.size() / 2),
                nn = static_cast<int>(normals.size() / 3);
      bool usable = true;
      for (const Corner& c : corners)
        usable = usable && c.p >= 1 && c.p <= np && c.t >= 0 && c.t <= nt && c.n >= 0 && c.n <= nn;
      // One bad corner drops the whole face; the warning is logged at most once per Load.
      if (!usable) {
        if (!reported) engine_log("!warning: %s: faces with corner indices out of range skipped.\n", path);
        reported = true;
        continue;
      }
      // A polygon becomes a fan so every three entries stay one triangle.
      if (corners.size() >= 3 && !current) {
        ++group_lookups;
        current = &groups[material_name];
      }
      // Corners 0,1,2,3 become triangles (0,1,2) and (0,2,3).
      for (size_t k = 1; k + 1 < corners.size(); ++k)
        for (const Corner& c : {corners[0], corners[k], corners[k + 1]}) AddFaceVertex(*current, c.p, c.t, c.n);
    } else if (l[0] == 'v' && l[1] == 't') {
      float uv[2];
      ReadFloats(line.size() > 3 ? l + 3 : "", uv, 2);
      texcoords.push_back(uv[0]);
      // The vertical coordinate is flipped: 0.25 is stored as 0.75.
      texcoords.push_back(1.0f - uv[1]);
    } else if (l[0] == 'v' && l[1] == 'n') {
      float n[3];
      ReadFloats(line.size() > 3 ? l + 3 : "", n, 3);
      normals.insert(normals.end(), n, n + 3);
    } else if (l[0] == 'v') {
      float p[3];
      ReadFloats(line.size() > 2 ? l + 2 : "", p, 3);
      positions.insert(positions.end(), p, p + 3);
    } else if (const char* use = std::strstr(l, "usemtl")) {
      // The name is the text after "usemtl ", trailing blanks trimmed; any other character after
      // the keyword yields an empty name.
      material_name = use[6] == ' ' ? use + 7 : "";
      while (!material_name.empty() && IsBlank(material_name.back())) material_name.pop_back();
      current = nullptr;
    }
  }
  // Tangents are built from each group's 32-bit index list as triangles; the group's name picks
  // its material, else "default_two_sided".
  for (auto& [name, group] : groups) {
    if (!skip_tangents && !group.vertices.empty())
      GenerateTangents(static_cast<uint32_t>(group.vertices.size()), group.vertices.data(), group.indices32.data(),
                       static_cast<uint32_t>(group.indices32.size()), 3);
    group.material = dynamic_cast<_gmaterial2*>(FindClassByName(name.c_str()));
    if (!group.material) group.material = dynamic_cast<_gmaterial2*>(FindClassByName("default_two_sided"));
  }
}

// Alpha marks rings: pass k copies the colour of the first neighbour in kOrder whose alpha is
// exactly k into an empty texel and sets alpha k+1. Texels filled in a pass are never sources in
// the same pass, so growth is one ring per pass, passes-1 rings in all. The outer row and column
// are never filled.
void _uv_baker::Dilate(float* texels, int passes) const {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  static const int kOrder[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
  for (int k = 1; k < passes; ++k) {
    for (int y = 1; y <= h - 2; ++y) {
      for (int x = 1; x <= w - 2; ++x) {
        float* texel = texels + (static_cast<size_t>(y) * w + x) * 4;
        if (texel[3] != 0.0f) continue;
        for (const auto& d : kOrder) {
          const float* from = texels + (static_cast<size_t>(y + d[1]) * w + (x + d[0])) * 4;
          if (from[3] != static_cast<float>(k)) continue;
          texel[0] = from[0];
          texel[1] = from[1];
          texel[2] = from[2];
          texel[3] = static_cast<float>(k + 1);
          break;
        }
      }
    }
  }
}

bool _uv_baker::Bake(const char* model, const char* prefix, int w, int h) {
  width = static_cast<float>(w);
  height = static_cast<float>(h);
  engine_log(".info: start to load %s\n", model);
  reader.Load(model);
  engine_log(".info: %s loaded\n", model);

  _glsl_program* program = GetGlslProgram(PROGRAM_UV_TRIANGLE_RENDER);
  if (!program) {
    engine_log("!!!error: program %d (uv triangle render) is not built.\n", PROGRAM_UV_TRIANGLE_RENDER);
    return false;
  }
  CreateTexture2D(position_texture, w, h, false, false, false, true, 32);
  CreateTexture2D(normal_texture, w, h, false, false, false, true, 32);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, position_texture, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, normal_texture, 0);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, buffers);
  glViewport(0, 0, w, h);
  // On an incomplete framebuffer nothing is drawn and false is returned, but the cleanup below
  // still runs.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

  bool written = complete;
  if (complete) {
    glUseProgram(program->program);
    // Column-major, this maps uv to clip space as 2u-1: u=0.25 gives x=-0.5.
    static const float kUvToClip[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    glUniformMatrix4fv(program->mvp, 1, GL_FALSE, kUvToClip);
    // With no depth test, culling or blending, each triangle lands whatever its winding, later
    // ones overwriting earlier.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // Alpha 0 is what marks texels no triangle covered, the ones Dilate fills.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    engine_log(".info: begin rasterize.\n");
    glBegin(GL_TRIANGLES);
    for (const auto& [name, group] : reader.groups) {
      // Rounds down to whole triangles so a stray trailing index is never sent.
      const size_t n = group.indices32.size() / 3 * 3;
      for (size_t i = 0; i < n; ++i) {
        const _mesh_vertex& v = group.vertices[group.indices32[i]];
        glVertexAttrib4fv(ATTRIBUTE_TANGENT, v.tangent);
        glVertexAttrib4fv(ATTRIBUTE_NORMAL, v.normal);
        glVertexAttrib4fv(1, v.position);  // the surface position rides on location 1
        glVertexAttrib2fv(0, v.uv0);       // location 0 last: it places and emits the vertex
      }
    }
    glEnd();
    engine_log(".info: end rasterize.\n");
    glUseProgram(0);

    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    engine_log(".info: save textures.\n");
    // The three buffers are reused for both targets.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<float> texels(count * 4);
    std::vector<float> raw(count * 3);
    std::vector<uint8_t> bytes(count * 3);
    const struct {
      GLenum attachment;
      const char* name;
    } targets[2] = {{GL_COLOR_ATTACHMENT0, "pos"}, {GL_COLOR_ATTACHMENT1, "normal"}};
    for (const auto& target : targets) {
      glReadBuffer(target.attachment);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, texels.data());
      Dilate(texels.data(), 10);
      for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
          const float v = Finite(texels[i * 4 + c]);
          raw[i * 3 + c] = v;
          // The PNG clamps to [0,1] and truncates: 0.5 becomes 127 and negative values 0, while
          // the raw file keeps full values.
          bytes[i * 3 + c] = static_cast<uint8_t>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f);
        }
      _string path;
      path.Format("%s%s.raw", prefix, target.name);
      _stream raw_file(path.text, IO_WRITE);
      // After a first failure the && short-circuit skips the remaining writes, and the result
      // stays false.
      written = written && raw_file.is_open && raw_file.Write(raw.data(), sizeof(float) * 3, count) == count &&
                raw_file.Flush() == 0;
      path.Format("%s%s.png", prefix, target.name);
      _stream png_file(path.text, IO_WRITE);
      written = written && png_file.is_open &&
                WritePNG(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 3, bytes.data(), &png_file,
                         kDerivedPngLevel, false, kDerivedPngStrategy) &&
                png_file.Flush() == 0;
    }
  } else {
    engine_log("!!!error: bake framebuffer incomplete.\n");
  }
  // Runs on both paths; the ids are zeroed so the baker holds no deleted names.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &position_texture);
  glDeleteTextures(1, &normal_texture);
  framebuffer = position_texture = normal_texture = 0;
  return written;
}

// Plain concatenation: folder needs its trailing separator, and the outputs are folder +
// "pos.raw", "pos.png", "normal.raw" and "normal.png".
bool RunDisplacementBake(const char* folder, int width, int height) {
  _uv_baker baker;
  _string model;
  model.Format("%s%s", folder, "hi.obj");
  return baker.Bake(model.text, folder, width, height);
}
