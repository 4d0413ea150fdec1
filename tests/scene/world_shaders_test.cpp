// The sky, level-surface and probe programs (8, 9, 91, 70, 71, 72, 515, 516, 518, 519): their
// sources are found and compile without a word from the compiler, with and without the host's
// defines; they expose the uniforms and attributes their passes set; and what they draw,
// read back from real targets, is what the sky pass, the level pass, the probe capture and
// the environment analysis need.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "core/planes.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "shader_draw.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/matrices.h"
#include "import/shader_script.h"
#include "world/bsp_level.h"
#include "world/bsp_look.h"

namespace {

using shader_test::ActiveVariables;
using shader_test::AppendRgbe;
using shader_test::Bind;
using shader_test::kIdentity;
using shader_test::Linked;
using shader_test::Near;
using shader_test::Rgba;
using shader_test::Target;
using shader_test::Variable;
using tamber_test::Translation;

const std::vector<int32_t> kWorldPrograms = {PROGRAM_SKY,
                                             PROGRAM_SKY_HDR,
                                             PROGRAM_SKY_DYNAMIC_CLOUDS,
                                             PROGRAM_BSP,
                                             PROGRAM_BSP_MIRROR,
                                             PROGRAM_BSP_TRANSPARENT,
                                             PROGRAM_RADIOSITY_LIGHTPROBE,
                                             PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT,
                                             PROGRAM_RADIOSITY_LIGHTPROBE_2,
                                             PROGRAM_LIGHTPROBE_SPECULAR};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Building.

TEST(WorldShaderBuild, StartUpFindsEverySourceAndBuildsCleanly) {
  for (const std::string& line : tamber_test::StartupLog()) {
    EXPECT_EQ(line.find("!warning: shader source"), std::string::npos) << line;
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  for (int32_t id : kWorldPrograms) EXPECT_TRUE(Linked(id)) << "program " << id;
}

std::string ReadDataFile(const char* data_path) {
  const std::string prefix = "data://";
  std::string path = data_path;
  if (path.compare(0, prefix.size(), prefix) == 0) path = tamber_test::DataRoot() + path.substr(prefix.size());
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compiles one stage from the registry's six strings and returns the compiler's log ("" when
// it had nothing to say); a failed compile is a test failure.
std::string CompileLog(GLenum stage, const std::string& version, const std::string& precision,
                       const std::string& global_defines, const std::string& defines, const std::string& text) {
  const std::string math = ReadDataFile("data://glsl_shaders/glsl_math.h");
  const char* sources[6] = {version.c_str(), precision.c_str(), global_defines.c_str(),
                            math.c_str(),    defines.c_str(),   text.c_str()};
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 6, sources, nullptr);
  glCompileShader(shader);
  GLint status = 0, length = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  glDeleteShader(shader);
  EXPECT_EQ(status, GL_TRUE) << log;
  return log;
}

// The registry logs compile failures only; warnings of a successful compile stay in the info
// log, so each stage is compiled here the way the registry does it and its log inspected.
TEST(WorldShaderBuild, StagesCompileWithoutCompilerWarnings) {
  tamber_test::Engine();
  const std::string high = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
  const std::string medium = "#ifdef GL_ES\nprecision mediump float;\n#endif\n";
  for (const std::string& global : {std::string(), std::string(shader_test::kHostDefines)}) {
    for (int32_t id : kWorldPrograms) {
      const _glsl_program_slot& slot = glsl_program_registry[id];
      ASSERT_TRUE(slot.registered) << id;
      const std::string defines = slot.defines.text ? slot.defines.text : "";
      std::vector<std::string> logs;
      if (slot.kind == GLSL_KIND_PAIR) {
        logs.push_back(CompileLog(GL_VERTEX_SHADER, "", high, global, defines, ReadDataFile(slot.path0.text)));
        logs.push_back(CompileLog(GL_FRAGMENT_SHADER, "", medium, global, defines, ReadDataFile(slot.path1.text)));
      } else {
        const std::string text = ReadDataFile(slot.path0.text);
        ASSERT_NE(text.find("vertex_main"), std::string::npos);
        ASSERT_NE(text.find("fragment_main"), std::string::npos);
        ASSERT_EQ(text.find("geometry_main"), std::string::npos);
        const std::string version = "#version 400 compatibility\n";
        logs.push_back(CompileLog(GL_VERTEX_SHADER, version, high, global, defines + "#define vertex_main\n", text));
        logs.push_back(
            CompileLog(GL_FRAGMENT_SHADER, version, medium, global, defines + "#define fragment_main\n", text));
      }
      for (const std::string& log : logs) {
        EXPECT_EQ(Lower(log).find("warning"), std::string::npos) << "program " << id << ": " << log;
        EXPECT_EQ(Lower(log).find("error"), std::string::npos) << "program " << id << ": " << log;
      }
    }
  }
}

class WorldShaderHostBuild : public ::testing::Test {
protected:
  static void SetUpTestSuite() { shader_test::HostDefinesBuild::Apply(kWorldPrograms); }
  static void TearDownTestSuite() { shader_test::HostDefinesBuild::Restore(); }
};

TEST_F(WorldShaderHostBuild, HostDefinesBuildCleanly) {
  for (const std::string& line : shader_test::HostDefinesBuild::Log()) {
    EXPECT_EQ(line.find("!warning"), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  for (int32_t id : kWorldPrograms) EXPECT_TRUE(Linked(id)) << "program " << id;
}

// Exactly the uniforms and attributes the passes set, with the GL types they send: a program
// that used something its pass never sets would draw with a default.
TEST_F(WorldShaderHostBuild, ProgramsUseExactlyWhatTheirPassesSet) {
  using List = std::map<std::string, Variable>;
  const List sky_attributes = {{"in_position", {GL_FLOAT_VEC4, 1}}, {"in_texcoord", {GL_FLOAT_VEC2, 1}}};
  const List level_attributes = {
      {"in_position", {GL_FLOAT_VEC4, 1}}, {"in_texcoord", {GL_FLOAT_VEC4, 1}}, {"in_color", {GL_FLOAT_VEC4, 1}}};
  const List level = {{"mvp", {GL_FLOAT_MAT4, 1}},          {"color_map", {GL_SAMPLER_2D, 1}},
                      {"light_map0", {GL_SAMPLER_2D, 1}},   {"emissive_map", {GL_SAMPLER_2D, 1}},
                      {"emissive_color", {GL_FLOAT_VEC4, 1}}, {"hdr_params", {GL_FLOAT_VEC2, 1}}};
  // A level pass also places, colours and tests its stage under a constant light (program 70:
  // the plain pass of a picture and its lightmap).
  List level_pass = level;
  level_pass["color"] = {GL_FLOAT_VEC4, 1};
  level_pass["mask_parameters"] = {GL_FLOAT_VEC4, 1};
  level_pass["translate_scale"] = {GL_FLOAT_VEC4, 1};
  level_pass["light_color"] = {GL_FLOAT_VEC4, 1};
  const List level_pass_attributes = {{"in_position", {GL_FLOAT_VEC4, 1}}, {"in_texcoord", {GL_FLOAT_VEC4, 1}}};
  // A pass program reads only what its codes need: environment coordinates the eye and the
  // normals, vertex colours and alpha attribute 4; without emissive layer or lightmap no such
  // unit. A sprite with the highlight reads the eye, the light and the normals.
  const int32_t environment_codes[4] = {BSP_COORDS_ENVIRONMENT, BSP_RGBGEN_VERTEX, BSP_ALPHAGEN_VERTEX, BSP_ALPHA_GT0};
  const int32_t environment_pass = BSPPassProgram(environment_codes, true);
  List environment = level_pass;
  environment.erase("light_map0");
  environment["view_pos"] = {GL_FLOAT_VEC3, 1};
  // Its picture's coordinates come from the view and its light from the vertex colours: no
  // texture or lightmap coordinates.
  const List environment_attributes = {
      {"in_position", {GL_FLOAT_VEC4, 1}}, {"in_normal", {GL_FLOAT_VEC4, 1}}, {"in_color", {GL_FLOAT_VEC4, 1}}};
  const int32_t sprite_codes[4] = {BSP_COORDS_SPRITE, BSP_RGBGEN_CONSTANT, BSP_ALPHAGEN_SPECULAR, BSP_ALPHA_ALL};
  const int32_t sprite_pass = BSPPassProgram(sprite_codes, false);
  List sprite = level_pass;
  sprite.erase("light_map0");
  sprite.erase("emissive_map");
  sprite.erase("emissive_color");
  sprite["view_pos"] = {GL_FLOAT_VEC3, 1};
  sprite["light_position"] = {GL_FLOAT_VEC3, 1};
  const List sprite_attributes = {{"in_position", {GL_FLOAT_VEC4, 1}},
                                  {"in_texcoord", {GL_FLOAT_VEC4, 1}},
                                  {"in_normal", {GL_FLOAT_VEC4, 1}}};
  // A pass with a second picture reads it, its coordinates and its factor besides the lit
  // picture's uniforms.
  const int32_t lit_codes[4] = {BSP_COORDS_TEXTURE, BSP_RGBGEN_LIGHTMAP, BSP_ALPHAGEN_CONSTANT, BSP_ALPHA_ALL};
  const int32_t second_pass = BSPPassProgram(lit_codes, false, true);
  EXPECT_NE(second_pass, BSPPassProgram(lit_codes, false, false));
  List second = level_pass;
  second.erase("emissive_map");
  second.erase("emissive_color");
  second["second_map"] = {GL_SAMPLER_2D, 1};
  second["second_transform"] = {GL_FLOAT_VEC4, 1};
  second["second_color"] = {GL_FLOAT_VEC4, 1};
  ASSERT_NE(LevelPassProgram(environment_pass), nullptr);
  ASSERT_NE(LevelPassProgram(sprite_pass), nullptr);
  ASSERT_NE(LevelPassProgram(second_pass), nullptr);
  List level_mirror = level;
  level_mirror["mirror_map"] = {GL_SAMPLER_2D, 1};
  level_mirror["mirror_parameters"] = {GL_FLOAT_VEC2, 1};
  level_mirror["inv_resolution"] = {GL_FLOAT_VEC2, 1};
  const List capture = {{"mvp", {GL_FLOAT_MAT4, 1}},
                        {"color_map", {GL_SAMPLER_2D, 1}},
                        {"emissive_map", {GL_SAMPLER_2D, 1}},
                        {"emissive_color", {GL_FLOAT_VEC4, 1}}};
  const List capture_attributes = {{"in_position", {GL_FLOAT_VEC4, 1}}, {"in_texcoord", {GL_FLOAT_VEC2, 1}},
                                   {"in_lumex0", {GL_FLOAT_VEC4, 1}},   {"in_lumex1", {GL_FLOAT_VEC4, 1}},
                                   {"in_lumex2", {GL_FLOAT_VEC4, 1}}};
  struct Case {
    int32_t id;
    List uniforms, attributes;
  };
  const std::vector<Case> cases = {
      {PROGRAM_SKY,
       {{"mvp", {GL_FLOAT_MAT4, 1}},
        {"color_map", {GL_SAMPLER_2D, 1}},
        {"hdr_params", {GL_FLOAT_VEC2, 1}},
        {"ldr_scale", {GL_FLOAT, 1}},
        {"color", {GL_FLOAT_VEC4, 1}}},
       sky_attributes},
      {PROGRAM_SKY_HDR,
       {{"mvp", {GL_FLOAT_MAT4, 1}},
        {"color_map", {GL_SAMPLER_2D, 1}},
        {"hdr_params", {GL_FLOAT_VEC2, 1}},
        {"color", {GL_FLOAT_VEC4, 1}}},
       sky_attributes},
      {PROGRAM_SKY_DYNAMIC_CLOUDS,
       {{"mvp", {GL_FLOAT_MAT4, 1}},
        {"color_map", {GL_SAMPLER_2D, 1}},
        {"hdr_params", {GL_FLOAT_VEC2, 1}},
        {"ldr_scale", {GL_FLOAT, 1}},
        {"time", {GL_FLOAT, 1}},
        {"color", {GL_FLOAT_VEC4, 1}}},
       sky_attributes},
      {PROGRAM_BSP, level_pass, level_pass_attributes},
      {environment_pass, environment, environment_attributes},
      {sprite_pass, sprite, sprite_attributes},
      {second_pass, second, level_pass_attributes},
      {PROGRAM_BSP_TRANSPARENT, level, level_attributes},
      {PROGRAM_BSP_MIRROR, level_mirror, level_attributes},
      {PROGRAM_RADIOSITY_LIGHTPROBE, capture, capture_attributes},
      {PROGRAM_RADIOSITY_LIGHTPROBE_2, capture, capture_attributes},
      {PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT,
       {{"mvp", {GL_FLOAT_MAT4, 1}}, {"light_color", {GL_FLOAT_VEC3, 1}}},
       {{"in_position", {GL_FLOAT_VEC4, 1}}}},
      {PROGRAM_LIGHTPROBE_SPECULAR,
       {{"mvp", {GL_FLOAT_MAT4, 1}}, {"env_map", {GL_SAMPLER_CUBE, 1}}},
       {{"in_position", {GL_FLOAT_VEC4, 1}}, {"in_normal", {GL_FLOAT_VEC3, 1}}}},
  };
  for (const Case& c : cases) {
    for (bool attributes : {false, true}) {
      const List& expected = attributes ? c.attributes : c.uniforms;
      const List active = ActiveVariables(c.id, attributes);
      EXPECT_EQ(active.size(), expected.size()) << "program " << c.id << (attributes ? " attributes" : " uniforms");
      for (const auto& [name, variable] : expected) {
        auto it = active.find(name);
        ASSERT_NE(it, active.end()) << "program " << c.id << " lacks " << name;
        EXPECT_EQ(it->second.type, variable.type) << "program " << c.id << " " << name;
        EXPECT_EQ(it->second.size, variable.size) << "program " << c.id << " " << name;
      }
    }
  }
  // The registry found them in its fields.
  EXPECT_NE(GetGlslProgram(PROGRAM_SKY)->ldr_scale, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_SKY_DYNAMIC_CLOUDS)->time, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_BSP)->light_map0, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_BSP_MIRROR)->mirror_map, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT)->light_color, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_LIGHTPROBE_SPECULAR)->env_map, -1);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

constexpr int kSide = 64;

float ToneMap(float x, float exposure, float white) {
  x = std::max(x * exposure, 0.0f);
  return x * (1 + x / (white * white)) / (1 + x);
}

Rgba ToneMap(const Rgba& c, float exposure, float white) {
  return {ToneMap(c.r, exposure, white), ToneMap(c.g, exposure, white), ToneMap(c.b, exposure, white), c.a};
}

// An RGBE texel as the normalised floats that upload to its four bytes.
Rgba RgbeTexel(const Rgba& c) {
  uint8_t bytes[4];
  FloatToRGBE(bytes, c.r, c.g, c.b);
  return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
}

_mesh_vertex Vertex(float x, float y, float z, float w, float u, float v, float s = 0, float t = 0) {
  _mesh_vertex vertex = {};
  vertex.position[0] = x;
  vertex.position[1] = y;
  vertex.position[2] = z;
  vertex.position[3] = w;
  vertex.uv0[0] = u;
  vertex.uv0[1] = v;
  vertex.uv1[0] = s;
  vertex.uv1[1] = t;
  return vertex;
}

// The sky pass's and the level pass's attribute set-up: attribute 0 three floats, attribute 1
// two (sky) or four (level: texture then lightmap coordinates) floats at byte 16, stride 96.
void DrawParts(const std::vector<_mesh_vertex>& vertices, const std::vector<uint16_t>& indices,
               int texcoord_floats) {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  const char* base = reinterpret_cast<const char*>(vertices.data());
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), base);
  glVertexAttribPointer(1, texcoord_floats, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), base + 16);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, indices.data());
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
}

// Points with 3-float positions (attribute 0) and optionally 3-float directions (attribute 2),
// both with stride 16, as the capture and the analysis draw them.
void DrawPoints(const std::vector<float>& positions, const std::vector<float>* directions) {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, positions.data());
  if (directions) {
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 16, directions->data());
  }
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(positions.size() / 4));
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(2);
}

class WorldShaders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { shader_test::HostDefinesBuild::Apply(kWorldPrograms); }
  static void TearDownTestSuite() { shader_test::HostDefinesBuild::Restore(); }

  void SetUp() override {
    tamber_test::Engine();
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthRange(0, 1);
    glDepthMask(GL_TRUE);
    glPointSize(1);
  }

  void TearDown() override {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDepthFunc(GL_LESS);
    glDepthRange(0, 1);
    glDepthMask(GL_TRUE);
    glPointSize(1);
    glUseProgram(0);
    for (int unit = 0; unit < 9; ++unit) Bind(unit, GL_TEXTURE_2D, 0);
    Bind(0, GL_TEXTURE_CUBE_MAP, 0);
    for (GLuint t : textures) shader_test::DeleteTexture(t);
    textures.clear();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  GLuint Texture(int width, int height, const std::vector<Rgba>& texels, GLenum format = GL_RGBA32F) {
    textures.push_back(shader_test::MakeTexture(width, height, texels, format));
    return textures.back();
  }
  GLuint Solid(const Rgba& c, GLenum format = GL_RGBA32F) { return Texture(4, 4, std::vector<Rgba>(16, c), format); }

  std::vector<GLuint> textures;
};

// ---------------------------------------------------------------------------------------------
// Sky.

// The box faces as the sky builds them: corner positions and texture coordinates, parts in the
// order +X, +Z, -Y, -X, -Z, +Y.
struct BoxCorner {
  float p[3];
  float uv[2];
};
const BoxCorner kBox[6][4] = {
    {{{1, 1, -1}, {1, 1}}, {{1, -1, -1}, {0, 1}}, {{1, -1, 1}, {0, 0}}, {{1, 1, 1}, {1, 0}}},
    {{{1, -1, 1}, {1, 1}}, {{-1, -1, 1}, {0, 1}}, {{-1, 1, 1}, {0, 0}}, {{1, 1, 1}, {1, 0}}},
    {{{1, -1, -1}, {1, 1}}, {{-1, -1, -1}, {0, 1}}, {{-1, -1, 1}, {0, 0}}, {{1, -1, 1}, {1, 0}}},
    {{{-1, -1, -1}, {1, 1}}, {{-1, 1, -1}, {0, 1}}, {{-1, 1, 1}, {0, 0}}, {{-1, -1, 1}, {1, 0}}},
    {{{-1, -1, -1}, {0, 0}}, {{1, -1, -1}, {1, 0}}, {{1, 1, -1}, {1, 1}}, {{-1, 1, -1}, {0, 1}}},
    {{{-1, 1, -1}, {1, 1}}, {{1, 1, -1}, {0, 1}}, {{1, 1, 1}, {0, 0}}, {{-1, 1, 1}, {1, 0}}},
};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

std::vector<_mesh_vertex> BoxPart(int part) {
  std::vector<_mesh_vertex> vertices;
  for (const BoxCorner& c : kBox[part]) vertices.push_back(Vertex(c.p[0], c.p[1], c.p[2], 0, c.uv[0], c.uv[1]));
  return vertices;
}

// The part a world direction meets, and the texture coordinates there (affine over the face).
void BoxLookup(const float d[3], int& part, float uv[2]) {
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(d[k]) > std::fabs(d[axis])) axis = k;
  float p[3];
  for (int k = 0; k < 3; ++k) p[k] = d[k] / std::fabs(d[axis]);
  for (part = 0; part < 6; ++part)
    if (kBox[part][0].p[axis] == p[axis] && kBox[part][2].p[axis] == p[axis]) break;
  const BoxCorner* c = kBox[part];
  float a = 0, b = 0, e1 = 0, e3 = 0;
  for (int k = 0; k < 3; ++k) {
    a += (p[k] - c[0].p[k]) * (c[1].p[k] - c[0].p[k]);
    b += (p[k] - c[0].p[k]) * (c[3].p[k] - c[0].p[k]);
    e1 += (c[1].p[k] - c[0].p[k]) * (c[1].p[k] - c[0].p[k]);
    e3 += (c[3].p[k] - c[0].p[k]) * (c[3].p[k] - c[0].p[k]);
  }
  a /= e1;
  b /= e3;
  for (int k = 0; k < 2; ++k) uv[k] = c[0].uv[k] + a * (c[1].uv[k] - c[0].uv[k]) + b * (c[3].uv[k] - c[0].uv[k]);
}

// A gradient image: texel (i, j) = ((i + 0.5) / n, (j + 0.5) / n, tint), so a linear lookup at
// (u, v) inside the outer half texel gives (u, v, tint).
std::vector<Rgba> Gradient(int n, float tint) {
  std::vector<Rgba> texels;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) texels.push_back({(i + 0.5f) / n, (j + 0.5f) / n, tint, 1});
  return texels;
}

struct SkyView {
  _camera camera;
  _mat4 sky_view_projection;
};

// A 90-degree cube-face camera somewhere in the world; the sky pass draws with its sky
// view-projection (far-less projection x orientation).
SkyView CubeFaceSkyView(int face, float near_plane, float far_plane) {
  SkyView view;
  view.camera.SetPerspective(90, 1, near_plane, far_plane, -1);
  view.camera.SetCubeFace(face, 37, -12, 5);
  MultiplyMatrix4(view.camera.farless_projection, view.camera.orientation_view, view.sky_view_projection);
  return view;
}

// The world direction through the centre of pixel (x, y) of a 90-degree square view.
void PixelDirection(const _camera& camera, int x, int y, float d[3]) {
  const float view[3] = {(x + 0.5f) / kSide * 2 - 1, (y + 0.5f) / kSide * 2 - 1, -1};
  const float* m = camera.orientation_view.m;
  for (int c = 0; c < 3; ++c) d[c] = m[c * 4 + 0] * view[0] + m[c * 4 + 1] * view[1] + m[c * 4 + 2] * view[2];
}

const _glsl_program* UseSky(int32_t id, const _mat4& mvp, float ldr_scale, float exposure, float white,
                            float time = 0) {
  const _glsl_program* p = shader_test::Use(id);
  if (!p) return nullptr;
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, mvp.m);
  glUniform1i(p->color_map, 0);
  glUniform2f(p->hdr_params, exposure, white);
  if (p->ldr_scale >= 0) glUniform1f(p->ldr_scale, ldr_scale);
  if (p->time >= 0) glUniform1f(p->time, time);
  glUniform4f(p->color, 1, 1, 1, 1);
  return p;
}

// The sky pass's depth state: only where nothing was drawn (depth still 1) does the sky show.
void SkyPassDepthState() {
  glEnable(GL_DEPTH_TEST);
  glDepthRange(1, 1);
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_EQUAL);
}

// Six views along the axes: each shows the part on its axis, and every pixel the part's image
// at the texture coordinates where the pixel's view direction meets the box. A block whose
// depth stands for drawn geometry keeps what was there.
TEST_F(WorldShaders, SkyBoxShowsEachFaceAlongTheViewDirection) {
  const float tints[6] = {0.1f, 0.25f, 0.4f, 0.55f, 0.7f, 0.85f};
  GLuint images[6];
  for (int part = 0; part < 6; ++part) images[part] = Texture(32, 32, Gradient(32, tints[part]));
  Target target(kSide, kSide, GL_RGBA32F, true);
  ASSERT_TRUE(target.Complete());
  const Rgba background = {0.9f, 0.1f, 0.9f, 0};
  for (int face = 0; face < 6; ++face) {
    const SkyView view = CubeFaceSkyView(face, 0.1f, 100);
    target.BindAndClear(background);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 8, 8);
    glClearDepth(0.5);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    glDisable(GL_SCISSOR_TEST);
    SkyPassDepthState();
    ASSERT_NE(UseSky(PROGRAM_SKY, view.sky_view_projection, 1, 1, 1), nullptr);
    for (int part = 0; part < 6; ++part) {
      Bind(0, GL_TEXTURE_2D, images[part]);
      DrawParts(BoxPart(part), kQuadIndices, 2);
    }
    for (int y = 16; y < kSide; y += 16) {
      for (int x = 16; x < kSide; x += 16) {
        float d[3], uv[2];
        int part = 0;
        PixelDirection(view.camera, x, y, d);
        BoxLookup(d, part, uv);
        EXPECT_TRUE(Near(target.At(x, y), {uv[0], uv[1], tints[part], 1}, 0.01f))
            << "view " << face << " pixel " << x << ", " << y << " part " << part;
        EXPECT_EQ(target.At(x, y).a, 1.0f);
      }
    }
    EXPECT_TRUE(Near(target.At(3, 3), background, 0.0f)) << "view " << face;
    EXPECT_EQ(target.At(3, 3).a, 0.0f);
  }
}

// Directions are projected at infinity with z = w: the sky lands at depth 1 itself, and a near
// plane beyond the unit box clips nothing.
TEST_F(WorldShaders, SkySitsAtDepthOneWhateverTheNearPlane) {
  GLuint image = Solid({0.3f, 0.6f, 0.9f, 1});
  Target target(kSide, kSide, GL_RGBA32F, true);
  for (float near_plane : {0.1f, 5.0f}) {
    const SkyView view = CubeFaceSkyView(2, near_plane, 10);
    target.BindAndClear();
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    ASSERT_NE(UseSky(PROGRAM_SKY, view.sky_view_projection, 1, 1, 1), nullptr);
    Bind(0, GL_TEXTURE_2D, image);
    for (int part = 0; part < 6; ++part) DrawParts(BoxPart(part), kQuadIndices, 2);
    std::vector<float> depth(kSide * kSide, 0);
    glReadPixels(0, 0, kSide, kSide, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    for (int i = 0; i < kSide * kSide; i += 97) {
      EXPECT_EQ(depth[i], 1.0f) << "near " << near_plane << " pixel " << i;
    }
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), {0.3f, 0.6f, 0.9f, 1}, 0.001f)) << near_plane;
  }
}

// A full-screen sky part: mvp copies z into w, so directions (+-1, +-1, 1) cover the target and
// the texture coordinates run 0..1 across it.
const _mat4 kScreenSky = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}};
const std::vector<_mesh_vertex> kScreenPart = {Vertex(-1, -1, 1, 0, 0, 0), Vertex(1, -1, 1, 0, 1, 0),
                                               Vertex(1, 1, 1, 0, 1, 1), Vertex(-1, 1, 1, 0, 0, 1)};

// LDR images are scaled by ldr_scale, HDR images are RGBE radiance (the scale does not
// apply; EMAX caps them); both go through the exposure and white point of hdr_params.
TEST_F(WorldShaders, SkyScalesLdrImagesDecodesHdrImagesAndToneMaps) {
  struct Case {
    const char* what;
    int32_t id;
    Rgba value;  // the image's colour (radiance for HDR images)
    float ldr_scale, exposure, white;
    Rgba expected;
  } cases[] = {
      {"LDR as is", PROGRAM_SKY, {0.5f, 0.25f, 1, 1}, 1, 1, 1, {0.5f, 0.25f, 1, 1}},
      {"LDR scaled", PROGRAM_SKY, {0.5f, 0.25f, 1, 1}, 2, 1, 1, {1, 0.5f, 2, 1}},
      {"LDR exposed", PROGRAM_SKY, {0.5f, 0.25f, 1, 1}, 2, 0.5f, 12, ToneMap({1, 0.5f, 2, 1}, 0.5f, 12)},
      {"HDR decoded", PROGRAM_SKY_HDR, {6, 3, 0.75f, 1}, 1, 1, 1, {6, 3, 0.75f, 1}},
      {"HDR ignores the scale", PROGRAM_SKY_HDR, {6, 3, 0.75f, 1}, 5, 1, 1, {6, 3, 0.75f, 1}},
      {"HDR exposed", PROGRAM_SKY_HDR, {6, 3, 0.75f, 1}, 1, 0.5f, 4, ToneMap({6, 3, 0.75f, 1}, 0.5f, 4)},
      {"HDR capped at EMAX", PROGRAM_SKY_HDR, {1000, 100, 0, 1}, 1, 1, 1, {256, 100, 0, 1}},
  };
  Target target(kSide, kSide, GL_RGBA32F, false);
  for (const Case& c : cases) {
    const bool hdr = c.id == PROGRAM_SKY_HDR;
    GLuint image = hdr ? Solid(RgbeTexel(c.value), GL_RGBA8) : Solid(c.value, GL_RGBA8);
    target.BindAndClear();
    ASSERT_NE(UseSky(c.id, kScreenSky, c.ldr_scale, c.exposure, c.white), nullptr);
    Bind(0, GL_TEXTURE_2D, image);
    DrawParts(kScreenPart, kQuadIndices, 2);
    const Rgba seen = target.At(kSide / 3, kSide / 2);
    const float tolerance = 0.004f * std::max({1.0f, c.expected.r, c.expected.g, c.expected.b});
    EXPECT_TRUE(Near(seen, c.expected, tolerance)) << c.what;
    EXPECT_EQ(seen.a, 1.0f) << c.what;
  }
}

// The cloud dome's tiling image drifts with time (CLOUD_DRIFT = (0.01, 0.004) image widths a
// second), also after a long session; the plain sky stands still.
TEST_F(WorldShaders, DynamicCloudsDriftWithTime) {
  const float kTwoPi = 6.28318530718f;
  constexpr int n = 64;
  std::vector<Rgba> texels;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      texels.push_back(
          {0.5f + 0.5f * std::sin(kTwoPi * (i + 0.5f) / n), 0.5f + 0.5f * std::sin(kTwoPi * (j + 0.5f) / n), 0, 1});
  GLuint image = Texture(n, n, texels);
  glBindTexture(GL_TEXTURE_2D, image);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  struct Case {
    int32_t id;
    double time;
    float shift_u, shift_v;
  } cases[] = {
      {PROGRAM_SKY_DYNAMIC_CLOUDS, 0, 0, 0},         {PROGRAM_SKY_DYNAMIC_CLOUDS, 25, 0.25f, 0.1f},
      {PROGRAM_SKY_DYNAMIC_CLOUDS, 100025, 0.25f, 0.1f}, {PROGRAM_SKY_DYNAMIC_CLOUDS, 40, 0.4f, 0.16f},
      {PROGRAM_SKY, 25, 0, 0},
  };
  Target target(kSide, kSide, GL_RGBA32F, false);
  for (const Case& c : cases) {
    target.BindAndClear();
    ASSERT_NE(UseSky(c.id, kScreenSky, 1, 1, 1, static_cast<float>(c.time)), nullptr);
    Bind(0, GL_TEXTURE_2D, image);
    DrawParts(kScreenPart, kQuadIndices, 2);
    for (int y = 5; y < kSide; y += 19) {
      for (int x = 7; x < kSide; x += 17) {
        const float u = (x + 0.5f) / kSide + c.shift_u, v = (y + 0.5f) / kSide + c.shift_v;
        const Rgba expected = {0.5f + 0.5f * std::sin(kTwoPi * u), 0.5f + 0.5f * std::sin(kTwoPi * v), 0, 1};
        EXPECT_TRUE(Near(target.At(x, y), expected, 0.01f))
            << "program " << c.id << " time " << c.time << " pixel " << x << ", " << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Level surfaces.

void Set4(float* to, float a, float b, float c, float d) {
  to[0] = a;
  to[1] = b;
  to[2] = c;
  to[3] = d;
}

struct LevelState {
  // Program 70 stands for the pass program of the codes and emissive layer below.
  bool emissive = true;
  // Attribute 4: the vertex colours of program 70, the light of the mirror and transparent
  // programs.
  float vertex_colour[4] = {1, 1, 1, 1};
  float light_color[4] = {1, 1, 1, 1};  // program 70's constant light
  float emissive_color[4] = {0, 0, 0, 0};
  // Half the light scale: a full lightmap over a white picture shows as 0.5; the white point
  // 1 passes the exposed light through the tone curve unchanged.
  float hdr[2] = {0.5f / kBspLightScale, 1};
  float mirror_parameters[2] = {1, 1};
  // Program 70's stage: its codes, colour, coordinates x zw + xy, and the mask (alpha
  // reference; w 1: alpha 1 for a pass that does not blend).
  int32_t codes[4] = {BSP_COORDS_TEXTURE, BSP_RGBGEN_LIGHTMAP, BSP_ALPHAGEN_CONSTANT, BSP_ALPHA_ALL};
  float color[4] = {1, 1, 1, 1};
  float translate_scale[4] = {0, 0, 1, 1};
  float mask[4] = {0, 0, 0, 1};
  float normal[4] = {0, 0, 1, 0};
  float light_position[3] = {0, 0, 4};
};

// What the default LevelState shows of a radiance: half of it (see hdr).
Rgba Shown(const Rgba& c) { return {c.r * 0.5f, c.g * 0.5f, c.b * 0.5f, c.a}; }

// The level pass's set-up: colour on unit 0, lightmap on 1, emissive on 2, mirror view on 8,
// the constant vertex colour and normal as attributes 4 and 2, the eye at (0, 0, 1); mvp =
// identity over a clip-space quad.
const _glsl_program* UseLevel(int32_t id, GLuint colour, GLuint lightmap, GLuint emissive, const LevelState& s) {
  if (id == PROGRAM_BSP) {
    id = BSPPassProgram(s.codes, s.emissive);
    EXPECT_NE(LevelPassProgram(id), nullptr) << id;
  }
  const _glsl_program* p = shader_test::Use(id);
  if (!p) return nullptr;
  Bind(0, GL_TEXTURE_2D, colour);
  Bind(1, GL_TEXTURE_2D, lightmap);
  Bind(2, GL_TEXTURE_2D, emissive);
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, kIdentity.m);
  glUniform1i(p->color_map, 0);
  glUniform1i(p->light_map0, 1);
  glUniform1i(p->emissive_map, 2);
  glUniform4fv(p->emissive_color, 1, s.emissive_color);
  glUniform2fv(p->hdr_params, 1, s.hdr);
  if (p->mirror_map >= 0) glUniform1i(p->mirror_map, 8);
  if (p->mirror_parameters >= 0) glUniform2fv(p->mirror_parameters, 1, s.mirror_parameters);
  if (p->inv_resolution >= 0) glUniform2f(p->inv_resolution, 1.0f / kSide, 1.0f / kSide);
  glDisableVertexAttribArray(4);
  glVertexAttrib4fv(4, s.vertex_colour);
  glDisableVertexAttribArray(2);
  glVertexAttrib4fv(2, s.normal);
  if (p->light_color >= 0) glUniform4fv(p->light_color, 1, s.light_color);
  if (p->color >= 0) glUniform4fv(p->color, 1, s.color);
  if (p->translate_scale >= 0) glUniform4fv(p->translate_scale, 1, s.translate_scale);
  if (p->mask_parameters >= 0) glUniform4fv(p->mask_parameters, 1, s.mask);
  if (p->view_pos >= 0) glUniform3f(p->view_pos, 0, 0, 1);
  if (p->light_position >= 0) glUniform3fv(p->light_position, 1, s.light_position);
  return p;
}

// A full-target level face: texture coordinates (u, v) run 0..1 across it and the lightmap
// coordinates are the same swapped, (v, u), so that mixing the two up shows.
const std::vector<_mesh_vertex> kLevelFace = {Vertex(-1, -1, 0, 1, 0, 0, 0, 0), Vertex(1, -1, 0, 1, 1, 0, 0, 1),
                                              Vertex(1, 1, 0, 1, 1, 1, 1, 1), Vertex(-1, 1, 0, 1, 0, 1, 1, 0)};

TEST_F(WorldShaders, LevelSurfaceIsTextureTimesLightmapTimesVertexColourPlusEmission) {
  GLuint white = Solid({1, 1, 1, 1});
  struct Case {
    const char* what;
    Rgba albedo, light, emissive;
    LevelState state;
    Rgba expected;
  };
  LevelState coloured, emitting, capture, startup, unlit, dark;
  unlit.codes[1] = BSP_RGBGEN_CONSTANT;
  Set4(dark.emissive_color, 1, 1, 1, 4);
  dark.emissive = false;
  Set4(coloured.vertex_colour, 0.5f, 1, 0.25f, 1);
  coloured.codes[1] = BSP_RGBGEN_VERTEX;
  Set4(emitting.emissive_color, 1, 0.5f, 0, 2);
  emitting.hdr[0] = 0.25f;
  capture.hdr[0] = capture.hdr[1] = 1;
  startup.hdr[0] = 0.25f;
  const Case cases[] = {
      {"modulation", {0.8f, 0.6f, 0.4f, 1}, {0.5f, 0.5f, 1, 1}, {1, 1, 1, 1}, {}, Shown({0.4f, 0.3f, 0.4f, 1})},
      // Lit by the vertex colours, not the lightmap.
      {"vertex colour", {0.8f, 0.6f, 0.4f, 1}, {0.5f, 1, 2, 1}, {1, 1, 1, 1}, coloured, Shown({0.4f, 0.6f, 0.1f, 1})},
      // Emission adds colour x strength, without the light scale: (2, 1, 0) x 0.25.
      {"emission times colour and strength", {0.8f, 0.6f, 0.4f, 1}, {0, 0, 0, 1}, {0.5f, 1, 1, 1}, emitting,
       {0.25f, 0.25f, 0, 1}},
      // Environment capture draws with (1, 1): the radiance as it is, above 1 too.
      {"capture passes radiance through", {0.5f, 0.25f, 0.125f, 1}, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}, capture,
       {2, 1, 0.5f, 1}},
      // Pass programs without a lightmap or emissive layer leave those units unread.
      {"no lightmap", {0.8f, 0.6f, 0.4f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, unlit, Shown({0.8f, 0.6f, 0.4f, 1})},
      {"no emissive layer", {0.8f, 0.6f, 0.4f, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, dark, Shown({0.8f, 0.6f, 0.4f, 1})},
      // At the start-up exposure a lightmap's light before the tone curve is the game's: 4 x
      // its value.
      {"start-up exposure", {0.5f, 0.8f, 0.25f, 1}, {0.125f, 0.125f, 0.25f, 1}, {1, 1, 1, 1}, startup,
       {0.25f, 0.4f, 0.25f, 1}},
  };
  Target target(kSide, kSide, GL_RGBA32F, false);
  for (const Case& c : cases) {
    GLuint albedo = Solid(c.albedo), light = Solid(c.light), emissive = Solid(c.emissive);
    target.BindAndClear();
    ASSERT_NE(UseLevel(PROGRAM_BSP, albedo, light, emissive, c.state), nullptr);
    DrawParts(kLevelFace, kQuadIndices, 4);
    EXPECT_TRUE(Near(target.At(20, 40), c.expected, 0.003f)) << c.what;
  }

  // Texture at (u, v), lightmap at (v, u): red follows the texture, green the lightmap.
  std::vector<Rgba> colour_texels, light_texels;
  for (const Rgba& t : Gradient(32, 1)) {
    colour_texels.push_back({t.r, 1, 1, 1});
    light_texels.push_back({1, t.g, 1, 1});
  }
  GLuint colour = Texture(32, 32, colour_texels), lightmap = Texture(32, 32, light_texels);
  target.BindAndClear();
  ASSERT_NE(UseLevel(PROGRAM_BSP, colour, lightmap, white, LevelState()), nullptr);
  DrawParts(kLevelFace, kQuadIndices, 4);
  for (const auto& xy : {std::pair{12, 50}, std::pair{50, 12}, std::pair{40, 30}}) {
    const float u = (xy.first + 0.5f) / kSide;
    EXPECT_TRUE(Near(target.At(xy.first, xy.second), Shown({u, u, 1, 1}), 0.01f)) << xy.first << ", " << xy.second;
  }
}

// The level tone curve as program 70 draws it: black at 0, rising, white at the white point and
// not before, for several white points; the white point 1 (environment capture) passes the
// exposed light through, above 1 too. At the start-up white point it shows the game's own
// pictures' values (each of our pixels' exposed light against the game's pixel of the same
// rank, spawn views of eleven maps) within 0.03.
TEST_F(WorldShaders, LevelToneCurveRisesToWhiteAtTheWhitePointAsTheGameShowsIt) {
  GLuint white = Solid({1, 1, 1, 1}), black = Solid({0, 0, 0, 1});
  Target target(kSide, kSide, GL_RGBA32F, false);
  // A white picture under a full lightmap is radiance kBspLightScale; the exposure makes it x.
  auto shown = [&](float x, float white_point) {
    LevelState state;
    state.hdr[0] = x / kBspLightScale;
    state.hdr[1] = white_point;
    target.BindAndClear();
    EXPECT_NE(UseLevel(PROGRAM_BSP, white, white, black, state), nullptr);
    DrawParts(kLevelFace, kQuadIndices, 4);
    return target.At(32, 32).r;
  };
  EXPECT_NEAR(shown(0, 12), 0.0f, 1e-5f);
  for (float white_point : {2.0f, 12.0f, 40.0f}) {
    float last = 0;
    for (int k = 1; k < 32; ++k) {
      const float x = white_point * static_cast<float>(k) / 32;
      const float y = shown(x, white_point);
      EXPECT_GT(y, last) << x << " " << white_point;
      EXPECT_LT(y, 1.0f) << x << " " << white_point;
      last = y;
    }
    EXPECT_NEAR(shown(white_point, white_point), 1.0f, 1e-4f) << white_point;
  }
  for (float x : {0.0f, 0.3f, 1.0f, 2.5f}) EXPECT_NEAR(shown(x, 1), x, 1e-5f) << x;
  const struct {
    float light, game;
  } measured[] = {{0.107f, 0.133f}, {0.217f, 0.267f}, {0.335f, 0.385f}, {0.476f, 0.492f}};
  for (const auto& m : measured) EXPECT_NEAR(shown(m.light, 12), m.game, 0.03f) << m.light;
}

// Program 70 writes straight colour, and alpha 1 for a pass that does not blend (an opaque
// surface keeps its rgb whatever its alpha) or its own alpha for one that does, read by the
// stage's factors; program 72 premultiplies, so GL_ONE, GL_ONE_MINUS_SRC_ALPHA blends it over
// what is there.
TEST_F(WorldShaders, TranslucentSurfacesBlend) {
  const Rgba background = {0.2f, 0.4f, 0.6f, 1};
  const Rgba surface = {0.5f, 0.25f, 0, 0.25f};
  GLuint albedo = Solid(surface), white = Solid({1, 1, 1, 1});
  struct Case {
    const char* what;
    int32_t id;
    bool blend;
    GLenum source, destination;
    Rgba expected;
  } cases[] = {
      {"opaque pass", PROGRAM_BSP, false, GL_ONE, GL_ZERO, {0.5f, 0.25f, 0, 1}},
      {"translucent pass adds", PROGRAM_BSP, true, GL_ONE, GL_ONE, {0.7f, 0.65f, 0.6f, 1}},
      {"translucent pass over by its alpha", PROGRAM_BSP, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
       {0.275f, 0.3625f, 0.45f, 1}},
      {"translucent pass filters", PROGRAM_BSP, true, GL_DST_COLOR, GL_ZERO, {0.1f, 0.1f, 0, 1}},
      {"transparent over", PROGRAM_BSP_TRANSPARENT, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, {0.275f, 0.3625f, 0.45f, 1}},
      {"transparent adds by alpha", PROGRAM_BSP_TRANSPARENT, true, GL_ONE, GL_ONE, {0.325f, 0.4625f, 0.6f, 1}},
  };
  Target target(kSide, kSide, GL_RGBA32F, false);
  for (const Case& c : cases) {
    target.BindAndClear(background);
    LevelState state;
    state.hdr[0] = 1.0f / kBspLightScale;  // the picture as it is (white point 1: no curve)
    state.mask[3] = c.blend ? 0.0f : 1.0f;
    ASSERT_NE(UseLevel(c.id, albedo, white, white, state), nullptr);
    if (c.blend) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(c.source, c.destination, GL_ONE, GL_ONE);
    }
    DrawParts(kLevelFace, kQuadIndices, 4);
    glDisable(GL_BLEND);
    const Rgba seen = target.At(kSide / 2, kSide / 2);
    EXPECT_TRUE(Near(seen, c.expected, 0.002f)) << c.what;
    if (!c.blend) {
      EXPECT_NEAR(seen.a, c.expected.a, 0.002f) << c.what;
    }
  }
}

// A pass that multiplies what lies below writes the factor the game multiplies by: its light
// in the game's scale (twice the lightmap's byte over 255 under a constant light of 1), not
// exposed, not tone mapped and not clamped, whatever the exposure and white point; a lightmap
// byte of 64 filters to a half.
TEST_F(WorldShaders, MultiplyingPassesWriteTheGamesFactorWhateverTheExposure) {
  const Rgba background = {0.2f, 0.4f, 0.6f, 1};
  GLuint albedo = Solid({1, 0.5f, 0.25f, 1}), light = Solid({64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1});
  GLuint white = Solid({1, 1, 1, 1});
  Target target(kSide, kSide, GL_RGBA32F, false);
  const float factor = 2 * 64 / 255.0f;
  for (const auto& hdr : {std::pair{0.25f, 12.0f}, std::pair{0.02f, 12.0f}, std::pair{1.0f, 1.0f}}) {
    for (const auto& [source, destination, expected] :
         {std::tuple{GL_DST_COLOR, GL_ZERO, Rgba{0.2f * factor, 0.4f * 0.5f * factor, 0.6f * 0.25f * factor, 1}},
          // The detail layers' blending: twice the factor.
          std::tuple{GL_DST_COLOR, GL_SRC_COLOR, Rgba{0.4f * factor, 0.8f * 0.5f * factor, 1.2f * 0.25f * factor, 1}}}) {
      target.BindAndClear(background);
      LevelState state;
      state.hdr[0] = hdr.first;
      state.hdr[1] = hdr.second;
      state.mask[3] = BSP_WRITE_MULTIPLIER;
      ASSERT_NE(UseLevel(PROGRAM_BSP, albedo, light, white, state), nullptr);
      glEnable(GL_BLEND);
      glBlendFuncSeparate(source, destination, GL_ONE, GL_ONE);
      DrawParts(kLevelFace, kQuadIndices, 4);
      glDisable(GL_BLEND);
      EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), expected, 0.003f)) << hdr.first << " " << destination;
    }
  }
}

// A level pass shows its stage as the game does at a standstill: the picture times the stage's
// colour, placed by its own coordinates (texture coordinates scaled and moved, or the
// lightmap's), lit by a constant light or the vertex colours, and only where its alpha test
// keeps the fragment.
TEST_F(WorldShaders, LevelPassesColourPlaceTestAndLightTheirStage) {
  Target target(kSide, kSide, GL_RGBA32F, false);
  const Rgba background = {0.1f, 0.2f, 0.3f, 1};
  std::vector<Rgba> colour_texels, light_texels;
  for (const Rgba& t : Gradient(32, 1)) {
    colour_texels.push_back({t.r, 1, 1, 0.25f});
    light_texels.push_back({1, t.g, 1, 1});
  }
  GLuint gradient = Texture(32, 32, colour_texels), swapped = Texture(32, 32, light_texels);
  GLuint white = Solid({1, 1, 1, 1}), half = Solid({0.5f, 0.5f, 0.5f, 0.6f});
  auto draw = [&](GLuint colour, const LevelState& state) {
    target.BindAndClear(background);
    EXPECT_NE(UseLevel(PROGRAM_BSP, colour, white, white, state), nullptr);
    DrawParts(kLevelFace, kQuadIndices, 4);
  };
  const float u = (40 + 0.5f) / kSide;  // texture u of column 40
  const float t = (20 + 0.5f) / kSide;  // lightmap t of column 20 (the face's lightmap coordinates are (v, u))

  // The stage's colour multiplies the picture.
  LevelState coloured;
  Set4(coloured.color, 1, 0.5f, 0.25f, 1);
  draw(half, coloured);
  EXPECT_TRUE(Near(target.At(20, 20), Shown({0.5f, 0.25f, 0.125f, 1}), 0.003f));

  // Coordinates: scaled by two about nothing (the clamp-free gradient repeats), moved by a
  // quarter, and the lightmap's instead of the texture's.
  LevelState placed;
  placed.translate_scale[0] = 0.25f;
  placed.translate_scale[2] = 0.5f;
  draw(gradient, placed);
  EXPECT_TRUE(Near(target.At(40, 20), Shown({0.25f + 0.5f * u, 1, 1, 1}), 0.01f));
  LevelState lightmap_coordinates;
  lightmap_coordinates.codes[0] = BSP_COORDS_LIGHTMAP;
  draw(swapped, lightmap_coordinates);
  EXPECT_TRUE(Near(target.At(20, 40), Shown({1, t, 1, 1}), 0.01f));

  // Alpha tests on the picture's alpha times the colour's (0.6 x 1 here): GT0 keeps, LT128
  // discards, GE128 keeps; the colour's alpha 0.5 takes it to 0.3, below 128.
  struct Test {
    int32_t mode;
    float reference, alpha;
    bool kept;
  } tests[] = {{BSP_ALPHA_GT0, 0, 1, true},
               {BSP_ALPHA_LT128, 0.5f, 1, false},
               {BSP_ALPHA_GE128, 0.5f, 1, true},
               {BSP_ALPHA_GE128, 0.5f, 0.5f, false},
               {BSP_ALPHA_ALL, 0, 0, true}};
  for (const Test& c : tests) {
    LevelState tested;
    tested.mask[0] = c.reference;
    tested.codes[3] = c.mode;
    tested.color[3] = c.alpha;
    draw(half, tested);
    const Rgba seen = target.At(32, 32);
    EXPECT_EQ(Near(seen, background, 0.001f), !c.kept) << c.mode << " " << c.alpha;
    // A pass that does not blend writes alpha 1 whatever it kept.
    if (c.kept) {
      EXPECT_FLOAT_EQ(seen.a, 1.0f) << c.mode;
    }
  }

  // Light: the constant (rgb of light_color), the vertex colours (attribute 4) or one less
  // twice them, each times the constant; alpha: 1, the vertex alpha, or the highlight of the
  // light at light_position, with either light.
  struct Light {
    const char* what;
    int32_t rgb, alpha;
    float light_x;  // the light stands above (0, 0) or far to the side
    Rgba expected;
  } lights[] = {
      {"constant", BSP_RGBGEN_CONSTANT, BSP_ALPHAGEN_CONSTANT, 0, Shown({0.5f, 1, 0.25f, 1})},
      {"vertex colours", BSP_RGBGEN_VERTEX, BSP_ALPHAGEN_CONSTANT, 0, Shown({0.25f, 0.25f, 0.25f, 1})},
      {"one less the vertex colours", BSP_RGBGEN_ONE_MINUS_VERTEX, BSP_ALPHAGEN_CONSTANT, 0, Shown({0, 0.5f, 0, 1})},
      {"constant, vertex alpha", BSP_RGBGEN_CONSTANT, BSP_ALPHAGEN_VERTEX, 0, Shown({0.5f, 1, 0.25f, 0.5f})},
      {"vertex colours, vertex alpha", BSP_RGBGEN_VERTEX, BSP_ALPHAGEN_VERTEX, 0, Shown({0.25f, 0.25f, 0.25f, 0.5f})},
      {"constant, highlight", BSP_RGBGEN_CONSTANT, BSP_ALPHAGEN_SPECULAR, 0, Shown({0.5f, 1, 0.25f, 1})},
      {"vertex colours, highlight", BSP_RGBGEN_VERTEX, BSP_ALPHAGEN_SPECULAR, 0, Shown({0.25f, 0.25f, 0.25f, 1})},
      {"vertex colours, no highlight", BSP_RGBGEN_VERTEX, BSP_ALPHAGEN_SPECULAR, 100, Shown({0.25f, 0.25f, 0.25f, 0})},
  };
  for (const Light& c : lights) {
    LevelState lit;
    Set4(lit.light_color, 0.5f, 1, 0.25f, 1);
    Set4(lit.vertex_colour, 0.5f, 0.25f, 1, 0.5f);
    lit.codes[1] = c.rgb;
    lit.codes[2] = c.alpha;
    lit.light_position[0] = c.light_x;
    lit.mask[3] = 0;  // as a pass that blends: alpha is written as it is
    draw(white, lit);
    // The centre: the eye and the light straight above it reflect into each other.
    EXPECT_TRUE(Near(target.At(32, 32), c.expected, 0.02f)) << c.what;
  }
}

// Mirror faces show the mirror view at their own screen position, blended over the surface
// by mirror_parameters.x (clamped), with alpha 1.
TEST_F(WorldShaders, MirrorFacesShowTheMirrorViewAtTheScreenPosition) {
  std::vector<Rgba> picture;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) picture.push_back({(x + 0.5f) / kSide, (y + 0.5f) / kSide, 0.5f, 1});
  GLuint mirror = Texture(kSide, kSide, picture);
  const Rgba surface = {0.2f, 0.3f, 0.1f, 0.4f};
  GLuint albedo = Solid(surface), white = Solid({1, 1, 1, 1}), black = Solid({0, 0, 0, 1});
  Target target(kSide, kSide, GL_RGBA32F, false);
  for (float blend : {1.0f, 0.5f, 0.0f, 3.0f}) {
    target.BindAndClear();
    LevelState state;
    state.hdr[0] = 1.0f / kBspLightScale;  // the surface as it is (below the knee)
    state.mirror_parameters[0] = blend;
    ASSERT_NE(UseLevel(PROGRAM_BSP_MIRROR, albedo, white, black, state), nullptr);
    Bind(8, GL_TEXTURE_2D, mirror);
    DrawParts(kLevelFace, kQuadIndices, 4);
    const float k = std::min(blend, 1.0f);
    for (const auto& xy : {std::pair{10, 50}, std::pair{32, 32}, std::pair{55, 7}}) {
      const Rgba seen = {(xy.first + 0.5f) / kSide, (xy.second + 0.5f) / kSide, 0.5f, 1};
      const Rgba expected = {surface.r + (seen.r - surface.r) * k, surface.g + (seen.g - surface.g) * k,
                             surface.b + (seen.b - surface.b) * k, 1};
      const Rgba at = target.At(xy.first, xy.second);
      EXPECT_TRUE(Near(at, expected, 0.002f)) << "blend " << blend << " at " << xy.first << ", " << xy.second;
      EXPECT_EQ(at.a, 1.0f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Probe capture and environment analysis.

struct CaptureView {
  _mat4 view_projection;
};

// The capture's face camera: 90 degrees, aspect 1, near 0.1, far 500000, at the origin
// looking along +X (cube face 0).
CaptureView CaptureFace() {
  _camera camera;
  camera.SetPerspective(90, 1, 0.1f, 500000, -1);
  camera.SetCubeFace(0, 0, 0, 0);
  CaptureView view;
  MultiplyMatrix4(camera.projection, camera.view, view.view_projection);
  return view;
}

// Room meshes in the capture: colour layer on unit 3, emissive layer on unit 4, emissive_color,
// positions, texture coordinates and the three RGBE vertex lightmap colours (their mean lights
// the albedo); linear radiance, nothing tone mapped or clamped, alpha 1.
TEST_F(WorldShaders, CaptureShowsLitAndEmissiveRoomSurfacesInLinearRadiance) {
  const Rgba none = {};
  struct Case {
    const char* what;
    int32_t id;
    bool lightmapped;
    Rgba lumex[3];
    Rgba albedo, emissive;
    float emissive_color[4];
    Rgba expected;
  } cases[] = {
      {"lightmap light on the albedo", PROGRAM_RADIOSITY_LIGHTPROBE, true,
       {{1.5f, 0, 0, 1}, {0, 3, 0, 1}, {0, 0, 6, 1}}, {0.5f, 0.25f, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0},
       {0.25f, 0.25f, 2, 1}},
      {"emission by colour and strength", PROGRAM_RADIOSITY_LIGHTPROBE, true,
       {{1.5f, 0, 0, 1}, {0, 3, 0, 1}, {0, 0, 6, 1}}, {0.5f, 0.25f, 1, 1}, {1, 0.5f, 1, 1}, {0.5f, 1, 0, 4},
       {2.25f, 2.25f, 2, 1}},
      {"second program draws the same", PROGRAM_RADIOSITY_LIGHTPROBE_2, true,
       {{1.5f, 0, 0, 1}, {0, 3, 0, 1}, {0, 0, 6, 1}}, {0.5f, 0.25f, 1, 1}, {1, 0.5f, 1, 1}, {0.5f, 1, 0, 4},
       {2.25f, 2.25f, 2, 1}},
      {"lightmap radiance capped at EMAX", PROGRAM_RADIOSITY_LIGHTPROBE, true, {{1000, 0, 0, 1}, {1000, 0, 0, 1}, {1000, 0, 0, 1}},
       {0.5f, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {128, 0, 0, 1}},
      {"no lightmap: emission only", PROGRAM_RADIOSITY_LIGHTPROBE, false, {none, none, none}, {1, 1, 1, 1},
       {0.25f, 0.5f, 1, 1}, {1, 1, 1, 8}, {2, 4, 8, 1}},
  };
  const CaptureView view = CaptureFace();
  GLuint decoy = Solid({7, 7, 7, 1});
  Target target(kSide, kSide, GL_RGBA16F, true);
  for (const Case& c : cases) {
    GLuint albedo = Solid(c.albedo), emissive = Solid(c.emissive);
    target.BindAndClear({0, 0, 0, 1});
    glEnable(GL_DEPTH_TEST);
    const _glsl_program* p = shader_test::Use(c.id);
    ASSERT_NE(p, nullptr);
    for (int unit = 0; unit < 3; ++unit) Bind(unit, GL_TEXTURE_2D, decoy);
    Bind(3, GL_TEXTURE_2D, albedo);
    Bind(4, GL_TEXTURE_2D, emissive);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, view.view_projection.m);
    glUniform1i(p->color_map, 3);
    glUniform1i(p->emissive_map, 4);
    glUniform4fv(p->emissive_color, 1, c.emissive_color);
    shader_test::Mesh quad = shader_test::FacingQuad(2, 0, 0, 1);
    if (c.lightmapped) {
      for (size_t v = 0; v < quad.vertices.size(); ++v)
        for (const Rgba& colour : c.lumex) AppendRgbe(quad.lumex, colour);
    } else {
      for (GLuint a = 7; a < 10; ++a) glVertexAttrib4f(a, 0, 0, 0, 0);
    }
    shader_test::DrawMesh(quad, false);
    const Rgba centre = target.At(kSide / 2, kSide / 2);
    EXPECT_TRUE(Near(centre, c.expected, 0.01f * std::max(1.0f, c.expected.r))) << c.what;
    EXPECT_EQ(centre.a, 1.0f) << c.what;
    EXPECT_TRUE(Near(target.At(1, 1), {0, 0, 0, 1}, 0.0f)) << c.what;  // beyond the quad
  }
}

// Lights in the capture: one point each, in the light's colour times intensity, depth tested
// against the room surfaces; mvp may carry the translation or attribute 0 the position.
TEST_F(WorldShaders, CaptureShowsLightsAsPointsHiddenBehindSurfaces) {
  const CaptureView view = CaptureFace();
  GLuint white = Solid({1, 1, 1, 1});
  Target target(kSide, kSide, GL_RGBA16F, true);
  target.BindAndClear({0, 0, 0, 1});
  glEnable(GL_DEPTH_TEST);
  // A wall at x = 2 glowing dimly (0.1), no lightmap.
  const _glsl_program* p = shader_test::Use(PROGRAM_RADIOSITY_LIGHTPROBE);
  ASSERT_NE(p, nullptr);
  Bind(3, GL_TEXTURE_2D, white);
  Bind(4, GL_TEXTURE_2D, white);
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, view.view_projection.m);
  glUniform1i(p->color_map, 3);
  glUniform1i(p->emissive_map, 4);
  glUniform4f(p->emissive_color, 1, 1, 1, 0.1f);
  for (GLuint a = 7; a < 10; ++a) glVertexAttrib4f(a, 0, 0, 0, 0);
  shader_test::DrawMesh(shader_test::FacingQuad(2, 0, 0, 1), false);

  p = shader_test::Use(PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT);
  ASSERT_NE(p, nullptr);
  glPointSize(3);
  struct Light {
    const char* what;
    _vec3 position;
    bool translated;  // mvp = view-projection x translation, point at the origin
    Rgba colour;
    float intensity;
    Rgba expected;
  } lights[] = {
      {"in front of the wall", {1, 0.3f, 0.3f}, true, {1, 0.5f, 0.25f, 1}, 8, {8, 4, 2, 1}},
      {"behind the wall", {3, -0.3f, -0.3f}, true, {1, 1, 1, 1}, 100, {0.1f, 0.1f, 0.1f, 1}},
      {"beside the wall", {3, -2, 2}, false, {0, 1, 0.5f, 1}, 3, {0, 3, 1.5f, 1}},
  };
  for (const Light& l : lights) {
    _mat4 mvp = view.view_projection;
    std::vector<float> position = {0, 0, 0, 1};
    if (l.translated) {
      MultiplyMatrix4(view.view_projection, Translation(l.position.x, l.position.y, l.position.z), mvp);
    } else {
      position = {l.position.x, l.position.y, l.position.z, 1};
    }
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, mvp.m);
    glUniform3f(p->light_color, l.colour.r * l.intensity, l.colour.g * l.intensity, l.colour.b * l.intensity);
    DrawPoints(position, nullptr);
  }
  for (const Light& l : lights) {
    int column = 0, row = 0;
    shader_test::View projector = {};
    projector.view_projection = view.view_projection;
    shader_test::ProjectToPixel(projector, l.position, kSide, kSide, column, row);
    const Rgba seen = target.At(column, row);
    EXPECT_TRUE(Near(seen, l.expected, 0.01f * std::max(1.0f, l.expected.r))) << l.what;
    EXPECT_EQ(seen.a, 1.0f) << l.what;
  }
}

// The analysis draws one point per sample at pixel (column, row) of a w x h target with the
// sample's direction; every pixel must get its own sample's radiance from the cube: RGBE
// cubes (saved faces loaded back) decoded and capped at EMAX, float cubes (fresh captures,
// alpha 1) as they are.
TEST_F(WorldShaders, SpecularAnalysisReadsTheCubeAlongEverySampleDirection) {
  constexpr int w = 32, h = 16, n = w * h;
  const Rgba faces[6] = {{1000, 500, 200, 1}, {0.5f, 0.25f, 0.125f, 1}, {0, 3, 0, 1},
                         {0.1f, 0.2f, 0.3f, 1}, {40, 20, 10, 1},       {0, 0, 0.75f, 1}};
  std::vector<float> positions, directions;
  for (int k = 0; k < n; ++k) {
    _vec3 d;
    HammersleySpherePoint(d, static_cast<uint32_t>(k), n);
    positions.insert(positions.end(), {static_cast<float>(k % w), static_cast<float>(k / w), 0, 0});
    directions.insert(directions.end(), {d.x, d.y, d.z, 0});
  }
  const _mat4 ortho = {{2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1}};
  for (bool rgbe : {true, false}) {
    GLuint cube = shader_test::MakeSolidCube(faces, rgbe);
    Target target(w, h, GL_RGBA16F, false);
    target.BindAndClear({0, 0, 0, 0});
    const _glsl_program* p = shader_test::Use(PROGRAM_LIGHTPROBE_SPECULAR);
    ASSERT_NE(p, nullptr);
    Bind(0, GL_TEXTURE_CUBE_MAP, cube);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, ortho.m);
    DrawPoints(positions, &directions);
    const std::vector<Rgba> pixels = target.Read();
    int checked = 0;
    for (int k = 0; k < n; ++k) {
      const float* d = &directions[k * 4];
      float a[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
      int axis = a[1] > a[0] ? 1 : 0;
      if (a[2] > a[axis]) axis = 2;
      float second = 0;
      for (int i = 0; i < 3; ++i)
        if (i != axis) second = std::max(second, a[i]);
      const Rgba& seen = pixels[k];
      EXPECT_EQ(seen.a, 1.0f) << "sample " << k << " not drawn into its own pixel";
      // Seamless cube filtering (on for the engine) blends faces within half a texel of an
      // edge; the test cube's faces are 8 texels wide.
      if (second / a[axis] > 0.8f) continue;
      Rgba expected = faces[axis * 2 + (d[axis] < 0 ? 1 : 0)];
      if (rgbe) {
        expected = {std::min(expected.r, 256.0f), std::min(expected.g, 256.0f), std::min(expected.b, 256.0f), 1};
      }
      EXPECT_TRUE(Near(seen, expected, 0.01f * std::max(1.0f, std::max({expected.r, expected.g, expected.b}))))
          << (rgbe ? "RGBE" : "float") << " sample " << k;
      ++checked;
    }
    EXPECT_GT(checked, n / 3);
    Bind(0, GL_TEXTURE_CUBE_MAP, 0);
    shader_test::DeleteTexture(cube);
  }
}

}  // namespace
