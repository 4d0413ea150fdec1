// Drawing with the engine's GLSL programs in tests: off-screen targets read back as floats,
// textures from texel lists, the full-screen quad, client-memory meshes and the build of the
// renderer's programs with the host's shader defines.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/glsl_programs.h"
#include "core/maths.h"
#include "scene/mesh_vertex.h"

namespace shader_test {

// The defines the host passes as shader_defines.
extern const char kHostDefines[];

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Rebuilds the given programs with the host's defines as global defines, once per suite;
// restores the previous defines and rebuilds on Restore. The build log is kept.
class HostDefinesBuild {
public:
  static void Apply(const std::vector<int32_t>& ids);
  static void Restore();
  static const std::vector<std::string>& Log();
};

// A colour target (texture of the given internal format), optionally with a depth texture.
class Target {
public:
  Target(int width, int height, GLenum format = GL_RGBA8, bool depth = false);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool Complete() const { return complete_; }
  // Binds the framebuffer, sets the viewport and clears colour (to c) and depth.
  void BindAndClear(const Rgba& c = {});
  std::vector<Rgba> Read() const;
  Rgba At(int x, int y) const;
  GLuint Texture() const { return colour_; }
  GLuint DepthTexture() const { return depth_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  int width_, height_;
  GLuint framebuffer_ = 0, colour_ = 0, depth_ = 0;
  bool complete_ = false;
};

// A 2D texture from width x height texels (row 0 at the bottom). Linear filtering, clamped.
GLuint MakeTexture(int width, int height, const std::vector<Rgba>& texels, GLenum internal_format = GL_RGBA32F,
                   bool mipmap = false);
GLuint MakeSolidTexture(const Rgba& c, GLenum internal_format = GL_RGBA8);
// A cube map with one solid colour per face (+X, -X, +Y, -Y, +Z, -Z), RGBE bytes when rgbe.
GLuint MakeSolidCube(const Rgba faces[6], bool rgbe);
void DeleteTexture(GLuint texture);
void Bind(int unit, GLenum target, GLuint texture);

// The program of the id, made current; null (with a test failure) when it is not built.
const _glsl_program* Use(int32_t id);
// True when the program of the id is built and linked.
bool Linked(int32_t id);

// The active uniforms (or attributes) of a built program by name, without GL built-ins; an
// array is listed under its bare name.
struct Variable {
  GLenum type;
  GLint size;
};
std::map<std::string, Variable> ActiveVariables(int32_t id, bool attributes);

// The renderer's full-screen quad: attribute 0, two floats, triangle strip.
void DrawFullScreenQuad();

// Appends a colour as the four RGBE bytes of a vertex lightmap colour.
void AppendRgbe(std::vector<uint8_t>& out, const Rgba& c);

struct Mesh {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<uint8_t> lumex;  // 12 bytes a vertex (three RGBE colours), or empty
};
// Attributes 0-3 from the vertices (stride 96); 5 and 6 when skinned; 7-9 from lumex when
// present; triangles. Every array is disabled afterwards.
void DrawMesh(const Mesh& mesh, bool skinned);
// A quad in the plane x = x0 facing -X (towards a camera on the -X side), centred at
// (x0, cy, cz) with half size h; tangent -Y, so the normal-map bitangent is +Z.
Mesh FacingQuad(float x0, float cy, float cz, float h);
// A UV sphere around the origin with poles on Z; normals are unit positions.
Mesh Sphere(float radius, int rings, int segments);

// Camera at position looking along +X (Z up), horizontal fov in degrees, aspect 1.
struct View {
  _mat4 view_projection;
  _mat4 projection;
  _mat4 view;
  _vec3 position;
  float depth_terms[2];
  float corners[4][4];  // view-space corner rays
};
View SideView(float x, float y, float z, float fov, float near_plane = 0.1f, float far_plane = 100.0f);
// Pixel (column, row) of a world point in a target of the given size.
void ProjectToPixel(const View& view, const _vec3& p, int width, int height, int& column, int& row);

extern const _mat4 kIdentity;

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, float tolerance);

}  // namespace shader_test
