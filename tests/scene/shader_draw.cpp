#include "shader_draw.h"

#include <cmath>
#include <cstddef>

#include "core/gl_utils.h"
#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "support/engine.h"
#include "support/harness.h"

namespace shader_test {

// Passed to glsl_global_defines verbatim by HostDefinesBuild::Apply, so every program rebuilt
// there is compiled with these three lines of defines.
const char kHostDefines[] = "#define REFLECTION\n#define EMAX 256.0\n#define RGBE\n";
// Symmetric, so it reads the same whether the engine stores matrices by row or by column.
const _mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
constexpr float kPi = 3.14159265358979f;

namespace {

// State shared by Apply, Restore and Log: Apply fills all three, Restore reads the first two, and
// Log returns the third. Apply calls must not nest, because a second Apply would save kHostDefines
// as the value Restore puts back.
std::string saved_defines;
std::vector<int32_t> rebuilt_ids;
std::vector<std::string> host_build_log;

}  // namespace

// Saves the current defines (a null string is stored as empty), installs kHostDefines, then
// rebuilds each listed program with an empty second argument. Only log lines written during those
// rebuilds are kept.
void HostDefinesBuild::Apply(const std::vector<int32_t>& ids) {
  tamber_test::Engine();
  saved_defines = glsl_global_defines.c_str() ? glsl_global_defines.c_str() : "";
  rebuilt_ids = ids;
  glsl_global_defines.Assign(kHostDefines);
  tamber_test::LogCapture log;
  for (int32_t id : ids) RebuildGlslProgram(id, "");
  host_build_log = log.Lines();
}

// Puts the saved defines back and rebuilds the same ids, so later tests get programs built with
// the original defines. Clearing the list means a second Restore rebuilds nothing.
void HostDefinesBuild::Restore() {
  glsl_global_defines.Assign(saved_defines.c_str());
  for (int32_t id : rebuilt_ids) RebuildGlslProgram(id, "");
  rebuilt_ids.clear();
}

const std::vector<std::string>& HostDefinesBuild::Log() { return host_build_log; }

// Nearest filtering on the float colour texture lets Read and At return stored values without
// blending. complete_ keeps the result of tbCreateFBO, so callers can check it before drawing.
Target::Target(int width, int height, GLenum format, bool depth) : width_(width), height_(height) {
  glGenTextures(1, &colour_);
  glBindTexture(GL_TEXTURE_2D, colour_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The engine's own depth texture kind (24 bits, no comparison, linear).
  if (depth) CreateDepthTexture(depth_, width, height, 24, false, true);
  complete_ = tbCreateFBO(framebuffer_, _fbo_attachment::Texture(colour_), _fbo_attachment::Texture(depth_));
}

// Binds the default framebuffer before deleting this one. The depth texture is deleted only when
// one was made.
Target::~Target() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteTextures(1, &colour_);
  if (depth_) glDeleteTextures(1, &depth_);
}

// glClear respects the depth write mask, so the mask is forced on here; otherwise a draw that left
// depth writes off would leave old depth values in place.
void Target::BindAndClear(const Rgba& c) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
  glClearColor(c.r, c.g, c.b, c.a);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Pixels come back bottom row first, so pixel (x, y) is at index y * width + x. The size is
// computed in size_t so a large width * height cannot overflow int.
std::vector<Rgba> Target::Read() const {
  std::vector<Rgba> pixels(static_cast<size_t>(width_) * height_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, pixels.data());
  return pixels;
}

// x and y count from the bottom-left corner, matching Read's layout.
Rgba Target::At(int x, int y) const {
  Rgba p;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, &p);
  return p;
}

// texels must hold width * height colours. The floats are converted to internal_format on upload,
// and edges are clamped so sampling at 0 or 1 does not wrap. With mipmap set, minification is
// trilinear.
GLuint MakeTexture(int width, int height, const std::vector<Rgba>& texels, GLenum internal_format, bool mipmap) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0, GL_RGBA, GL_FLOAT,
               texels.data());
  if (mipmap) glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

GLuint MakeSolidTexture(const Rgba& c, GLenum internal_format) {
  // A 4x4 texture of 16 identical texels, so any sample returns c up to the precision of
  // internal_format.
  return MakeTexture(4, 4, std::vector<Rgba>(16, c), internal_format, false);
}

// Each face is an 8x8 solid block of its colour, stored either RGBE-packed in RGBA8 or as RGBA16F.
// Mipmaps are generated only after all six faces are uploaded.
GLuint MakeSolidCube(const Rgba faces[6], bool rgbe) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  constexpr int kSide = 8;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int face = 0; face < 6; ++face) {
    if (rgbe) {
      std::vector<uint8_t> texels(kSide * kSide * 4);
      uint8_t bytes[4];
      FloatToRGBE(bytes, faces[face].r, faces[face].g, faces[face].b);
      // i % 4 repeats the four packed bytes across every texel; for example, i = 21 is texel 5,
      // byte 1, and takes bytes[1].
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = bytes[i % 4];
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   texels.data());
    } else {
      std::vector<Rgba> texels(kSide * kSide, faces[face]);
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA16F, kSide, kSide, 0, GL_RGBA, GL_FLOAT,
                   texels.data());
    }
  }
  // Puts back the alignment of 4 that the other uploads here set explicitly.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return texture;
}

void DeleteTexture(GLuint texture) { glDeleteTextures(1, &texture); }

// Sets the active unit back to 0 afterwards, so later plain glBindTexture calls, such as those in
// MakeTexture, do not disturb this unit.
void Bind(int unit, GLenum target, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, texture);
  glActiveTexture(GL_TEXTURE0);
}

// A missing program is a non-fatal test failure. In that case the current GL program is left
// unchanged and null is returned.
const _glsl_program* Use(int32_t id) {
  const _glsl_program* program = GetGlslProgram(id);
  EXPECT_NE(program, nullptr) << "program " << id << " is not built";
  if (program) glUseProgram(program->program);
  return program;
}

bool Linked(int32_t id) {
  const _glsl_program* p = GetGlslProgram(id);
  if (!p) return false;
  GLint linked = 0;
  glGetProgramiv(p->program, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE;
}

// Keys each active uniform or attribute by name, skipping gl_ built-ins. Names longer than 127
// characters are truncated by the 128-byte buffer.
std::map<std::string, Variable> ActiveVariables(int32_t id, bool attributes) {
  std::map<std::string, Variable> out;
  const _glsl_program* p = GetGlslProgram(id);
  if (!p) return out;
  GLint count = 0;
  glGetProgramiv(p->program, attributes ? GL_ACTIVE_ATTRIBUTES : GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[128] = {};
    GLint size = 0;
    GLenum type = 0;
    if (attributes)
      glGetActiveAttrib(p->program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    else
      glGetActiveUniform(p->program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    std::string n = name;
    if (n.compare(0, 3, "gl_") == 0) continue;  // built-in state
    // Arrays are reported as "name[0]"; stripping the suffix keys them by base name, so
    // "lights[0]" becomes "lights", with size holding the element count.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
    out[n] = {type, size};
  }
  return out;
}

// Appends four RGBE bytes per colour; alpha is not stored.
void AppendRgbe(std::vector<uint8_t>& out, const Rgba& c) {
  uint8_t bytes[4];
  FloatToRGBE(bytes, c.r, c.g, c.b);
  out.insert(out.end(), bytes, bytes + 4);
}

// Draws a four-vertex strip covering clip space from -1 to 1 on both axes, fed from client memory
// at attribute 0. The array buffer is unbound so the pointer is read as a client address.
void DrawFullScreenQuad() {
  static const float kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
}

// Attribute slots are fixed: 0 position (three of its components), 1 uv0, 2 normal, 3 tangent, 5
// and 6 bone indices and weights, 7 to 9 lumex. Indices are 16-bit, so a mesh may have at most
// 65536 vertices.
void DrawMesh(const Mesh& mesh, bool skinned) {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  const char* base = reinterpret_cast<const char*>(mesh.vertices.data());
  const GLsizei stride = sizeof(_mesh_vertex);
  for (GLuint a = 0; a < 4; ++a) glEnableVertexAttribArray(a);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, base + offsetof(_mesh_vertex, position));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, base + offsetof(_mesh_vertex, uv0));
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, base + offsetof(_mesh_vertex, normal));
  glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, base + offsetof(_mesh_vertex, tangent));
  if (skinned) {
    glEnableVertexAttribArray(5);
    glEnableVertexAttribArray(6);
    glVertexAttribPointer(5, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, base + offsetof(_mesh_vertex, bone_indices));
    glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, stride, base + offsetof(_mesh_vertex, bone_weights));
  }
  if (!mesh.lumex.empty()) {
    for (GLuint a = 7; a < 10; ++a) {
      glEnableVertexAttribArray(a);
      // lumex holds 12-byte records, each split into three normalised 4-byte attributes; for
      // example, attribute 8 reads bytes 4 to 7 of each record.
      glVertexAttribPointer(a, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12, mesh.lumex.data() + (a - 7) * 4);
    }
  }
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_SHORT, mesh.indices.data());
  // Disables every slot from 0 to 9 whether or not it was enabled, so the next draw starts with no
  // stale client pointers.
  for (GLuint a = 0; a < 10; ++a) glDisableVertexAttribArray(a);
}

// Builds a square in the plane x = x0, centred on (cy, cz) with half-size h, with normal -X and
// tangent -Y. uv (0,0) sits at corner (cy + h, cz - h).
Mesh FacingQuad(float x0, float cy, float cz, float h) {
  Mesh mesh;
  // Counter-clockwise on a screen whose right is -Y and up is +Z.
  const float corners[4][2] = {{cy + h, cz - h}, {cy - h, cz - h}, {cy - h, cz + h}, {cy + h, cz + h}};
  const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    _mesh_vertex v = {};
    v.position[0] = x0;
    v.position[1] = corners[i][0];
    v.position[2] = corners[i][1];
    v.position[3] = 1;
    v.uv0[0] = uvs[i][0];
    v.uv0[1] = uvs[i][1];
    v.normal[0] = -1;
    v.tangent[1] = -1;
    mesh.vertices.push_back(v);
  }
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

// A UV sphere with theta measured from the +Z pole. Seam and pole vertices are duplicated, giving
// (rings + 1) * (segments + 1) vertices; for example, rings 2 and segments 4 give 15 vertices and
// 48 indices.
Mesh Sphere(float radius, int rings, int segments) {
  Mesh mesh;
  for (int r = 0; r <= rings; ++r) {
    const float theta = kPi * static_cast<float>(r) / static_cast<float>(rings);
    for (int s = 0; s <= segments; ++s) {
      const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
      _mesh_vertex v = {};
      const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
      for (int k = 0; k < 3; ++k) {
        v.position[k] = n[k] * radius;
        v.normal[k] = n[k];
      }
      v.position[3] = 1;
      v.tangent[0] = -std::sin(phi);
      v.tangent[1] = std::cos(phi);
      v.uv0[0] = static_cast<float>(s) / static_cast<float>(segments);
      v.uv0[1] = static_cast<float>(r) / static_cast<float>(rings);
      mesh.vertices.push_back(v);
    }
  }
  const int row = segments + 1;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // a is vertex s on ring r, and b is the same segment on the next ring.
      const uint16_t a = static_cast<uint16_t>(r * row + s), b = static_cast<uint16_t>(a + row);
      // Outward-facing counter-clockwise triangles (theta grows downwards from +Z).
      mesh.indices.insert(mesh.indices.end(), {a, b, static_cast<uint16_t>(b + 1), a, static_cast<uint16_t>(b + 1),
                                               static_cast<uint16_t>(a + 1)});
    }
  }
  return mesh;
}

// Places a camera with identity orientation at (x, y, z) with aspect 1. It copies the camera's
// matrices and depth terms, and takes corner rays with their fourth component set to 0.
View SideView(float x, float y, float z, float fov, float near_plane, float far_plane) {
  _camera camera;
  camera.SetPerspective(fov, 1.0f, near_plane, far_plane, -1);
  camera.SetOrientationPosition(kIdentity, x, y, z);
  View view = {};
  MultiplyMatrix4(camera.projection, camera.view, view.view_projection);
  view.projection = camera.projection;
  view.view = camera.view;
  view.position = {x, y, z};
  view.depth_terms[0] = camera.depth_terms[0];
  view.depth_terms[1] = camera.depth_terms[1];
  _mesh_vertex rays[4] = {};
  camera.GetCornerRays(rays, false);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) view.corners[i][k] = k < 3 ? rays[i].position[k] : 0.0f;
  return view;
}

void ProjectToPixel(const View& view, const _vec3& p, int width, int height, int& column, int& row) {
  const float* m = view.view_projection.m;
  float clip[4];
  // Reads the matrix as column-major: row r of column c is m[4c + r].
  for (int r = 0; r < 4; ++r) clip[r] = m[r] * p.x + m[4 + r] * p.y + m[8 + r] * p.z + m[12 + r];
  // Divides by w, then maps -1..1 to pixels; for example, x/w = 0 on a 64-pixel target gives
  // column 32. Rows count from the bottom, as in Target::Read.
  column = static_cast<int>(std::floor((clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<float>(width)));
  row = static_cast<int>(std::floor((clip[1] / clip[3] * 0.5f + 0.5f) * static_cast<float>(height)));
}

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, float tolerance) {
  // Compares only r, g and b, each within an inclusive absolute tolerance; alpha is ignored.
  if (std::fabs(actual.r - expected.r) <= tolerance && std::fabs(actual.g - expected.g) <= tolerance &&
      std::fabs(actual.b - expected.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") vs ("
                                       << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

}  // namespace shader_test
