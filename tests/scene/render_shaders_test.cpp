// The renderer's GLSL programs: every one builds cleanly (with and without the host's defines),
// exposes the uniforms the renderer sets with the types it sends, and the mesh and light-probe
// programs draw what their passes need, checked by reading pixels back.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/gl_utils.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "shader_draw.h"
#include "support/engine.h"
#include "support/harness.h"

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
using shader_test::View;

// Every program the renderer uses; both the start-up build and the host-defines build are checked
// against this list.
const std::vector<int32_t> kRendererPrograms = {
    PROGRAM_SIMPLE_TEXTURED, PROGRAM_SIMPLE2,     PROGRAM_SIMPLE2_LIGHTMAPPED,   PROGRAM_SIMPLE2_SKELETAL,
    PROGRAM_SIMPLE2_MIRROR,  PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR, PROGRAM_SIMPLE2_EDITOR, PROGRAM_SAO,
    PROGRAM_GLOW,            PROGRAM_GLOW_DOF,    PROGRAM_DOWNSAMPLE,            PROGRAM_GLOW_FILTER,
    PROGRAM_GLOW_BLUR,       PROGRAM_PP_ONLY_TEXTURING, PROGRAM_BARREL_DISTORTION, PROGRAM_ANAGLYPH,
    PROGRAM_RADIOSITY_LIGHTPROBE_TEST};

// Fails on any log line that carries a compiler warning marker or a build failure; every other
// line passes.
void ExpectCleanBuildLog(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
}

// Start-up builds with the test engine's (empty) global defines.
TEST(RenderShaderBuild, StartUpBuildsEveryRendererProgramCleanly) {
  // StartupLog holds the lines the engine logged while it built its programs at start-up.
  ExpectCleanBuildLog(tamber_test::StartupLog());
  for (int32_t id : kRendererPrograms) EXPECT_TRUE(Linked(id)) << "program " << id;
}

// Bone palettes of 3 x 255 vec4 plus the transforms must fit the vertex stage.
TEST(RenderShaderBuild, BonePaletteFitsTheVertexUniformLimit) {
  tamber_test::Engine();
  GLint vectors = 0;
  glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &vectors);
  // 255 vec4 for each of the three bone arrays plus four more vectors, 769 in all.
  EXPECT_GE(vectors, 3 * 255 + 4);
  EXPECT_TRUE(Linked(PROGRAM_SIMPLE2_SKELETAL));
}

// One uniform a program must expose: its name, its GL type and its array size, which is 1 for a
// non-array.
struct Expected {
  const char* name;
  GLenum type;
  GLint size;
};

// The uniforms each pass sets, with the GL types the renderer must send.
class RenderShaderContract : public ::testing::Test {
protected:
  // Apply and Restore bracket the whole suite, so each test in it runs against the host-defines
  // build.
  static void SetUpTestSuite() { shader_test::HostDefinesBuild::Apply(kRendererPrograms); }
  static void TearDownTestSuite() { shader_test::HostDefinesBuild::Restore(); }
};

TEST_F(RenderShaderContract, HostDefinesBuildCleanly) {
  ExpectCleanBuildLog(shader_test::HostDefinesBuild::Log());
  for (int32_t id : kRendererPrograms) EXPECT_TRUE(Linked(id)) << "program " << id;
}

TEST_F(RenderShaderContract, ProgramsUseTheUniformsTheirPassesSet) {
  // Uniforms shared by the surface programs. The groups below are joined per program to match the
  // passes that set them.
  const std::vector<Expected> surface = {
      {"mvp", GL_FLOAT_MAT4, 1},          {"view_pos", GL_FLOAT_VEC3, 1},       {"color_map", GL_SAMPLER_2D, 1},
      {"normal_map", GL_SAMPLER_2D, 1},   {"mask_map", GL_SAMPLER_2D, 1},       {"emissive_map", GL_SAMPLER_2D, 1},
      {"env_map", GL_SAMPLER_CUBE, 1},    {"hdr_params", GL_FLOAT_VEC2, 1},     {"reflection", GL_FLOAT_VEC4, 1},
      {"refraction", GL_FLOAT_VEC4, 1},   {"refraction_eta", GL_FLOAT_VEC3, 1}, {"emissive_color", GL_FLOAT_VEC4, 1}};
  // The model matrices, which the skeletal program lacks because it places vertices by bones
  // instead.
  const std::vector<Expected> placed = {{"model", GL_FLOAT_MAT4, 1}, {"inv_model", GL_FLOAT_MAT4, 1}};
  const std::vector<Expected> probe = {{"lightprobe_colors", GL_FLOAT_VEC4, 6}};
  const std::vector<Expected> specular = {{"specular_color", GL_FLOAT_VEC3, 1}, {"specular_dir", GL_FLOAT_VEC3, 1}};
  const std::vector<Expected> bones = {
      {"bones_x", GL_FLOAT_VEC4, 255}, {"bones_y", GL_FLOAT_VEC4, 255}, {"bones_z", GL_FLOAT_VEC4, 255}};
  const std::vector<Expected> mirror = {{"mirror_map", GL_SAMPLER_2D, 1},
                                        {"mirror_parameters", GL_FLOAT_VEC2, 1},
                                        {"inv_resolution", GL_FLOAT_VEC2, 1}};
  // Concatenates the groups in order; a name that appears twice is checked twice.
  auto join = [](std::initializer_list<std::vector<Expected>> parts) {
    std::vector<Expected> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    int32_t id;
    std::vector<Expected> uniforms;
  };
  const std::vector<Case> cases = {
      {PROGRAM_SIMPLE_TEXTURED, {{"mvp", GL_FLOAT_MAT4, 1}, {"color_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_SIMPLE2, join({surface, placed, probe, specular})},
      {PROGRAM_SIMPLE2_LIGHTMAPPED, join({surface, placed, specular})},
      {PROGRAM_SIMPLE2_SKELETAL, join({surface, bones, probe, specular})},
      {PROGRAM_SIMPLE2_MIRROR, join({surface, placed, probe, mirror})},
      {PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR, join({surface, placed, mirror})},
      {PROGRAM_SIMPLE2_EDITOR, join({placed,
                                     {{"mvp", GL_FLOAT_MAT4, 1},
                                      {"view_pos", GL_FLOAT_VEC3, 1},
                                      {"color_map", GL_SAMPLER_2D, 1},
                                      {"normal_map", GL_SAMPLER_2D, 1}}})},
      {PROGRAM_SAO,
       {{"depth_map", GL_SAMPLER_2D, 1},
        {"depth_parameters", GL_FLOAT_VEC2, 1},
        {"corners", GL_FLOAT_VEC4, 4},
        {"ssao_radius", GL_FLOAT, 1}}},
      {PROGRAM_GLOW,
       {{"color_map", GL_SAMPLER_2D, 1},
        {"glow_map0", GL_SAMPLER_2D, 1},
        {"glow_map1", GL_SAMPLER_2D, 1},
        {"glow_map2", GL_SAMPLER_2D, 1},
        {"glow_map3", GL_SAMPLER_2D, 1},
        {"mask_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_GLOW_DOF,
       {{"color_map", GL_SAMPLER_2D, 1},
        {"glow_map0", GL_SAMPLER_2D, 1},
        {"glow_map3", GL_SAMPLER_2D, 1},
        {"mask_map", GL_SAMPLER_2D, 1},
        {"depth_map", GL_SAMPLER_2D, 1},
        {"depth_parameters", GL_FLOAT_VEC2, 1},
        {"focus_distance", GL_FLOAT, 1}}},
      {PROGRAM_DOWNSAMPLE, {{"color_map", GL_SAMPLER_2D, 1}, {"offset_2d", GL_FLOAT_VEC2, 1}}},
      {PROGRAM_GLOW_FILTER, {{"color_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_GLOW_BLUR, {{"color_map", GL_SAMPLER_2D, 1}, {"offset_2d", GL_FLOAT_VEC2, 1}}},
      {PROGRAM_PP_ONLY_TEXTURING, {{"depth_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_BARREL_DISTORTION, {{"color_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_ANAGLYPH, {{"color_map", GL_SAMPLER_2D, 1}}},
      {PROGRAM_RADIOSITY_LIGHTPROBE_TEST, {{"mvp", GL_FLOAT_MAT4, 1}, {"lightprobe_colors", GL_FLOAT_VEC4, 6}}},
  };
  // ActiveVariables maps the names the linked program reports as active to their type and size, so
  // a uniform the compiler dropped as unused is missing and fails the assert below.
  for (const Case& c : cases) {
    const std::map<std::string, Variable> active = ActiveVariables(c.id, false);
    for (const Expected& e : c.uniforms) {
      auto it = active.find(e.name);
      // ASSERT stops the test at the first missing uniform, before the type and size checks read
      // the iterator.
      ASSERT_NE(it, active.end()) << "program " << c.id << " lacks " << e.name;
      EXPECT_EQ(it->second.type, e.type) << "program " << c.id << " " << e.name;
      EXPECT_EQ(it->second.size, e.size) << "program " << c.id << " " << e.name;
    }
  }
  // The registry found them too.
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE2_SKELETAL)->bones_z, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE2_MIRROR)->mirror_map, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_SAO)->corners, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_GLOW_DOF)->focus_distance, -1);
  EXPECT_NE(GetGlslProgram(PROGRAM_RADIOSITY_LIGHTPROBE_TEST)->lightprobe_colors, -1);
  // Program 49 reads the texture through the sampler the renderer names.
  EXPECT_NE(GetGlslProgram(PROGRAM_PP_ONLY_TEXTURING)->depth_map, -1);
  // That program has no color_map, so its location stays -1.
  EXPECT_EQ(GetGlslProgram(PROGRAM_PP_ONLY_TEXTURING)->color_map, -1);
}

// ---------------------------------------------------------------------------------------------
// Mesh programs.

constexpr int kSide = 128;

// Uniform values for one mesh draw. The defaults are no ambient light, exposure and white point 1
// (for which the tone curve x(1 + x)/(1 + x) is the identity), a reflection amount of 0 in .a,
// refraction off, eta 1.1, no emission or highlight, and a mirror blend of 1 with no ripple.
struct Lighting {
  Rgba cube[6] = {};
  float hdr[2] = {1, 1};
  float reflection[4] = {1, 1, 1, 0};
  float refraction[4] = {0, 0, 0, 0};
  float eta[3] = {1.1f, 1.1f, 1.1f};
  float emissive[4] = {0, 0, 0, 0};
  float specular_color[3] = {0, 0, 0};
  float specular_dir[3] = {0, 0, 1};
  float mirror_parameters[2] = {1, 0};
};

// Sets all six ambient faces to c and leaves the other values at their defaults.
Lighting UniformLight(const Rgba& c) {
  Lighting l;
  for (Rgba& face : l.cube) face = c;
  return l;
}

class MeshShaders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { shader_test::HostDefinesBuild::Apply(kRendererPrograms); }
  static void TearDownTestSuite() { shader_test::HostDefinesBuild::Restore(); }

  void SetUp() override {
    tamber_test::Engine();
    // The camera at x = -4 looks along +X: screen right is -Y, screen up is +Z.
    view = shader_test::SideView(-4, 0, 0, 60);
    // Solid material layers: white albedo, a flat normal (128/255 decodes to about 0 in x and y
    // and 1 in z) and a mask.
    white = shader_test::MakeSolidTexture({1, 1, 1, 1});
    flat_normal = shader_test::MakeSolidTexture({128 / 255.0f, 128 / 255.0f, 1, 1});
    mask = shader_test::MakeSolidTexture({1, 0.5f, 0.5f, 1});
    const Rgba grey[6] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // A white environment cube stored as RGBE.
    env = shader_test::MakeSolidCube(grey, true);
    BindMaterial(white, flat_normal, mask, white);
    Bind(4, GL_TEXTURE_CUBE_MAP, env);
    // Culling is off, so quads wound the other way still draw; the back-face normal case depends
    // on this.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  }

  // Unbinds every unit the tests touch: 0 to 3, the cube on 4 and the mirror map on 8. It then
  // deletes the fixture's textures and leaves the default framebuffer bound.
  void TearDown() override {
    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    for (int unit : {0, 1, 2, 3, 8}) Bind(unit, GL_TEXTURE_2D, 0);
    Bind(4, GL_TEXTURE_CUBE_MAP, 0);
    for (GLuint t : {white, flat_normal, mask, env}) shader_test::DeleteTexture(t);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Layers 0-3 for the next UseMesh (texture creation on the way may rebind unit 0).
  void BindMaterial(GLuint colour, GLuint normal, GLuint mask_texture, GLuint emissive) {
    material[0] = colour;
    material[1] = normal;
    material[2] = mask_texture;
    material[3] = emissive;
  }

  // The mesh pass's textures and uniform set; model = identity.
  const _glsl_program* UseMesh(int32_t id, const Lighting& l) {
    // A null program ends the setup early, and each caller asserts on it.
    const _glsl_program* p = shader_test::Use(id);
    if (!p) return nullptr;
    for (int unit = 0; unit < 4; ++unit) Bind(unit, GL_TEXTURE_2D, material[unit]);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, view.view_projection.m);
    if (p->model >= 0) glUniformMatrix4fv(p->model, 1, GL_FALSE, kIdentity.m);
    if (p->inv_model >= 0) glUniformMatrix4fv(p->inv_model, 1, GL_FALSE, kIdentity.m);
    glUniform3f(p->view_pos, view.position.x, view.position.y, view.position.z);
    // Sampler units: the four material layers on 0 to 3, the env cube on 4 and the mirror map on
    // 8. A sampler the program lacks has location -1 and is skipped.
    const int32_t units[][2] = {{p->color_map, 0}, {p->normal_map, 1}, {p->mask_map, 2},
                                {p->emissive_map, 3}, {p->env_map, 4},  {p->mirror_map, 8}};
    for (const auto& u : units)
      if (u[0] >= 0) glUniform1i(u[0], u[1]);
    // Sends six vec4 starting at the first face's r, which needs each Rgba to be four consecutive
    // floats.
    if (p->lightprobe_colors >= 0) glUniform4fv(p->lightprobe_colors, 6, &l.cube[0].r);
    if (p->hdr_params >= 0) glUniform2fv(p->hdr_params, 1, l.hdr);
    if (p->reflection >= 0) glUniform4fv(p->reflection, 1, l.reflection);
    if (p->refraction >= 0) glUniform4fv(p->refraction, 1, l.refraction);
    if (p->refraction_eta >= 0) glUniform3fv(p->refraction_eta, 1, l.eta);
    if (p->emissive_color >= 0) glUniform4fv(p->emissive_color, 1, l.emissive);
    if (p->specular_color >= 0) glUniform3fv(p->specular_color, 1, l.specular_color);
    if (p->specular_dir >= 0) glUniform3fv(p->specular_dir, 1, l.specular_dir);
    if (p->mirror_parameters >= 0) glUniform2fv(p->mirror_parameters, 1, l.mirror_parameters);
    // One texel in texture coordinates for the 128 x 128 target.
    if (p->inv_resolution >= 0) glUniform2f(p->inv_resolution, 1.0f / kSide, 1.0f / kSide);
    return p;
  }

  // Projects a world point into the target with the fixture's view and returns the pixel there.
  Rgba PixelAt(const Target& target, const _vec3& world) {
    int column = 0, row = 0;
    shader_test::ProjectToPixel(view, world, kSide, kSide, column, row);
    return target.At(column, row);
  }

  View view;
  GLuint white = 0, flat_normal = 0, mask = 0, env = 0;
  GLuint material[4] = {};
};

// Ambient cube: +Z red, -Z blue, -X (towards the camera) dim green.
TEST_F(MeshShaders, AmbientCubeLightsTheSphereTopAndBottom) {
  Lighting l;
  l.cube[1] = {0, 0.4f, 0, 1};
  l.cube[4] = {1, 0, 0, 1};
  l.cube[5] = {0, 0, 1, 1};
  Target target(kSide, kSide, GL_RGBA8, true);
  ASSERT_TRUE(target.Complete());
  target.BindAndClear();
  ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
  shader_test::DrawMesh(shader_test::Sphere(1, 32, 32), false);

  // Points at +-60 degrees of elevation facing the camera: n = (-0.5, 0, +-0.866).
  const float s = 0.8660254f;
  struct Case {
    _vec3 point;
    Rgba expected;
  } cases[] = {
      {{-0.5f, 0, s}, {0.75f, 0.1f, 0, 1}},
      {{-0.5f, 0, -s}, {0, 0.1f, 0.75f, 1}},
      {{-1, 0, 0}, {0, 0.4f, 0, 1}},
  };
  // The expected colours weigh each face by the squared normal component along its axis. At the
  // top that is 0.25 of the -X green (0.4 gives 0.1) plus 0.75 of the +Z red.
  for (const Case& c : cases) EXPECT_TRUE(Near(PixelAt(target, c.point), c.expected, 0.05f));
  // Nothing but the sphere.
  EXPECT_TRUE(Near(target.At(2, 2), {0, 0, 0, 0}, 0.0f));
}

// The surface output is tone mapped with hdr_params, the curve of the transparent pass.
TEST_F(MeshShaders, OutputIsToneMappedWithExposureAndWhitePoint) {
  // Sets of light, exposure and white point, including lights above 1 and a white point below the
  // light.
  struct Case {
    float light, exposure, white;
  } cases[] = {{0.5f, 1, 1}, {2, 0.5f, 12}, {6, 0.5f, 12}, {1, 2, 4}, {3, 1, 3}};
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const Case& c : cases) {
    Lighting l = UniformLight({c.light, c.light, c.light, 1});
    l.hdr[0] = c.exposure;
    l.hdr[1] = c.white;
    target.BindAndClear();
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
    shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1), false);
    // For example, light 2 with exposure 0.5 gives x = 1, and white point 12 then gives 1 * (1 +
    // 1/144) / 2, about 0.503; the tolerance allows two 8-bit steps.
    const float x = c.light * c.exposure;
    const float expected = x * (1 + x / (c.white * c.white)) / (1 + x);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), {expected, expected, expected, 1}, 2.0f / 255))
        << c.light << " " << c.exposure << " " << c.white;
  }
}

// Tangent -Y, so the bitangent is +Z: a texel tilted 45 degrees towards +b turns the normal
// from -X half-way to +Z. The back face is lit with the flipped normal.
TEST_F(MeshShaders, NormalMapTurnsTheShadingNormal) {
  Lighting l;
  // With the flat normal facing -X the quad shows the -X face, blue; the other faces stay black.
  l.cube[0] = {0, 1, 0, 1};  // +X
  l.cube[1] = {0, 0, 1, 1};  // -X
  l.cube[4] = {1, 0, 0, 1};  // +Z
  const float t = 0.70710678f;
  // The texel (0.5, (t + 1)/2, (t + 1)/2) decodes to (0, 0.707, 0.707) in tangent space, 45
  // degrees from the surface normal towards the bitangent.
  GLuint tilted = shader_test::MakeSolidTexture({0.5f, (t + 1) / 2, (t + 1) / 2, 1});
  Target target(kSide, kSide, GL_RGBA8, true);
  struct Case {
    GLuint normal_map;
    bool back_face;
    Rgba expected;
  } cases[] = {
      {flat_normal, false, {0, 0, 1, 1}},
      {tilted, false, {0.5f, 0, 0.5f, 1}},
      {flat_normal, true, {0, 1, 0, 1}},
  };
  // Tilted, the normal is (-0.707, 0, 0.707), which weighs -X and +Z by 0.5 each: half blue, half
  // red.
  for (const Case& c : cases) {
    target.BindAndClear();
    BindMaterial(white, c.normal_map, mask, white);
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
    shader_test::Mesh quad = shader_test::FacingQuad(0, 0, 0, 1);
    // Reversed winding makes the quad back-facing, so the flipped normal +X shows the green face.
    if (c.back_face) quad.indices = {0, 2, 1, 0, 3, 2};
    shader_test::DrawMesh(quad, false);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), c.expected, 0.03f)) << c.back_face;
  }
  shader_test::DeleteTexture(tilted);
}

// Writes m, read as column-major, into slot i of the three palettes: columns 0, 1 and 2 of the 3 x
// 3 part go to the xyz of bones_x, bones_y and bones_z, and the translation x, y and z go to their
// w.
void SetBone(std::vector<float>& x, std::vector<float>& y, std::vector<float>& z, int i, const _mat4& m) {
  const float* e = m.m;
  const float bx[4] = {e[0], e[1], e[2], e[12]}, by[4] = {e[4], e[5], e[6], e[13]}, bz[4] = {e[8], e[9], e[10], e[14]};
  for (int k = 0; k < 4; ++k) {
    x[i * 4 + k] = bx[k];
    y[i * 4 + k] = by[k];
    z[i * 4 + k] = bz[k];
  }
}

// A thin bar from the origin along +Y, skinned by the palette: bone 1 turns it 90 degrees
// about X (so it points up, which its transpose would not) and moves it by (0, -1, 0.5).
TEST_F(MeshShaders, SkinningMovesVerticesByTheirBoneMatrices) {
  // Every slot starts as identity, so the index 0 used in the padding slots leaves a vertex in
  // place.
  std::vector<float> bx(255 * 4, 0), by(255 * 4, 0), bz(255 * 4, 0);
  for (int i = 0; i < 255; ++i) SetBone(bx, by, bz, i, kIdentity);
  // Column 1 is (0, 0, 1), so +Y turns to +Z, and the translation is (0, -1, 0.5). A bar point (0,
  // y, 0) lands at (0, -1, 0.5 + y), so the bar spans z 0.5 to 1.1 above y = -1.
  const _mat4 turn_and_move = {{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -1, 0.5f, 1}};
  // down and up move by -1 and +1 in z, so blended half and half they cancel and the bar stays at
  // rest.
  const _mat4 down = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1}};
  const _mat4 up = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}};
  // Moves by (0, 1, 0.5) and is stored at index 200, so the test needs the palette to reach high
  // indices.
  const _mat4 far_bone = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0.5f, 1}};
  SetBone(bx, by, bz, 1, turn_and_move);
  SetBone(bx, by, bz, 2, down);
  SetBone(bx, by, bz, 3, up);
  SetBone(bx, by, bz, 200, far_bone);

  // The covered point must be lit and the empty point must stay clear. A lone weight of 2 must act
  // like 1, and all-zero weights must leave the bar at rest, covering (0, 0.3, 0).
  struct Case {
    const char* what;
    uint8_t indices[4];
    float weights[4];
    _vec3 covered;
    _vec3 empty;
  } cases[] = {
      {"one bone", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, -1, 0.8f}, {0, 0.3f, 0}},
      {"not the transpose", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, -1, 0.8f}, {0, -1, 0.2f}},
      {"weights are normalised", {1, 0, 0, 0}, {2, 0, 0, 0}, {0, -1, 0.8f}, {0, 0.3f, 0}},
      {"two bones blend", {2, 3, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0.3f, 0}, {0, 0.3f, 1}},
      {"no weight keeps the vertex", {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.3f, 0}, {0, -1, 0.8f}},
      {"high bone index", {200, 0, 0, 0}, {1, 0, 0, 0}, {0, 1.3f, 0.5f}, {0, 0.3f, 0}},
  };
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const Case& c : cases) {
    shader_test::Mesh bar;
    // The bar's corners as (y, z): 0 to 0.6 along Y and 0.3 wide in Z, in the x = 0 plane.
    const float corners[4][2] = {{0.6f, -0.15f}, {0, -0.15f}, {0, 0.15f}, {0.6f, 0.15f}};
    for (const auto& corner : corners) {
      _mesh_vertex v = {};
      v.position[1] = corner[0];
      v.position[2] = corner[1];
      v.position[3] = 1;
      // Normal -X faces the camera, which sits at x = -4.
      v.normal[0] = -1;
      v.tangent[1] = -1;
      for (int k = 0; k < 4; ++k) {
        v.bone_indices[k] = c.indices[k];
        v.bone_weights[k] = c.weights[k];
      }
      bar.vertices.push_back(v);
    }
    bar.indices = {0, 1, 2, 0, 2, 3};
    target.BindAndClear();
    const _glsl_program* p = UseMesh(PROGRAM_SIMPLE2_SKELETAL, UniformLight({1, 1, 1, 1}));
    ASSERT_NE(p, nullptr);
    // All 255 entries of each palette are sent after UseMesh, so the skinned draw reads the
    // palette built above.
    glUniform4fv(p->bones_x, 255, bx.data());
    glUniform4fv(p->bones_y, 255, by.data());
    glUniform4fv(p->bones_z, 255, bz.data());
    shader_test::DrawMesh(bar, true);
    EXPECT_TRUE(Near(PixelAt(target, c.covered), {1, 1, 1, 1}, 0.02f)) << c.what;
    // The empty point must be exactly zero, so no part of the bar may be left behind there.
    EXPECT_TRUE(Near(PixelAt(target, c.empty), {0, 0, 0, 0}, 0.0f)) << c.what;
  }
}

// Three directional vertex lightmap colours in RGBE, each a third of the hemisphere scaled to a
// whole one: an unperturbed normal gets their mean, a normal tilted into one third mostly that
// third's colour.
TEST_F(MeshShaders, LightmappedVariantOutputsTheDecodedLightmapColours) {
  // a = sqrt(2/3) and b = 1/sqrt(3), so (a, 0, b) and (-a/2, a * sqrt(3)/2, b) are unit vectors
  // that rise b above the surface, leaning into the first and second thirds.
  const float a = 0.81649658f, b = 0.57735027f;
  // Stores each component c of a unit vector as (c + 1)/2, the normal-map encoding.
  auto texel = [](float x, float y, float z) { return Rgba{(x + 1) / 2, (y + 1) / 2, (z + 1) / 2, 1}; };
  GLuint towards_t = shader_test::MakeSolidTexture(texel(a, 0, b));
  GLuint towards_second = shader_test::MakeSolidTexture(texel(-0.5f * a, 0.8660254f * a, b));
  const Rgba red = {0.3f, 0, 0, 1}, green = {0, 0.3f, 0, 1}, blue = {0, 0, 0.3f, 1}, none = {};
  // With the flat normal the result is the mean: 0.6/3 = 0.2 for the first case alone and 0.3/3 =
  // 0.1 each for red, green and blue. Tilted fully into one third, the result is that third's
  // colour times b, 0.3 * 0.577 = 0.173.
  struct Case {
    const char* what;
    Rgba lumex[3];
    GLuint normal_map;
    Rgba expected;
  } cases[] = {
      {"first only", {{0.6f, 0.3f, 0.15f, 1}, none, none}, flat_normal, {0.2f, 0.1f, 0.05f, 1}},
      {"the same light from every third", {{0.5f, 0.25f, 0.125f, 1}, {0.5f, 0.25f, 0.125f, 1},
       {0.5f, 0.25f, 0.125f, 1}}, flat_normal, {0.5f, 0.25f, 0.125f, 1}},
      {"mean of three", {red, green, blue}, flat_normal, {0.1f, 0.1f, 0.1f, 1}},
      {"towards the tangent", {red, green, blue}, towards_t, {0.173f, 0, 0, 1}},
      {"towards the second direction", {red, green, blue}, towards_second, {0, 0.173f, 0, 1}},
  };
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const Case& c : cases) {
    shader_test::Mesh quad = shader_test::FacingQuad(0, 0, 0, 1);
    // Each vertex gets three RGBE colours appended in direction order.
    for (size_t v = 0; v < quad.vertices.size(); ++v)
      for (const Rgba& colour : c.lumex) AppendRgbe(quad.lumex, colour);
    target.BindAndClear();
    BindMaterial(white, c.normal_map, mask, white);
    // The ambient cube must not add to lightmapped surfaces.
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2_LIGHTMAPPED, UniformLight({1, 1, 1, 1})), nullptr);
    shader_test::DrawMesh(quad, false);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), c.expected, 0.03f)) << c.what;
  }
  shader_test::DeleteTexture(towards_t);
  shader_test::DeleteTexture(towards_second);
}

// Env reflection (REFLECTION, RGBE cube), the dominant-light highlight and refraction.
TEST_F(MeshShaders, EnvironmentReflectionHighlightAndRefraction) {
  // Faces in the order +X, -X, +Y, -Y, +Z, -Z; only +X and -X carry light.
  const Rgba faces[6] = {{0.1f, 0.6f, 0.1f, 1}, {0.5f, 0.25f, 0.125f, 1}, {0, 0, 0, 1},
                         {0, 0, 0, 1},          {0, 0, 0, 1},              {0, 0, 0, 1}};
  GLuint cube = shader_test::MakeSolidCube(faces, true);
  Bind(4, GL_TEXTURE_CUBE_MAP, cube);
  GLuint polished = shader_test::MakeSolidTexture({1, 0.7f, 0, 1});  // reflective, glossy
  BindMaterial(white, flat_normal, polished, white);
  // The highlight adds specular_color directly onto the reflection: (0.5 + 0.25, 0.25 + 0, 0.125 +
  // 0.5). With no reflection or refraction the ambient 0.2 on white albedo shows, and the
  // highlight colour given in that case does not appear.
  struct Case {
    const char* what;
    float reflection_a, refraction_a;
    float specular[3];
    Rgba expected;
  } cases[] = {
      // The camera looks along +X at a surface facing -X: the reflection looks back along -X.
      {"mirror-like surface reflects the -X face", 1, 0, {0, 0, 0}, {0.5f, 0.25f, 0.125f, 1}},
      {"highlight towards the light", 1, 0, {0.25f, 0, 0.5f}, {0.75f, 0.25f, 0.625f, 1}},
      {"see-through surface shows the +X face", 0, 1, {0, 0, 0}, {0.1f, 0.6f, 0.1f, 1}},
      {"no reflectance shows the albedo", 0, 0, {0.25f, 0, 0.5f}, {0.2f, 0.2f, 0.2f, 1}},
  };
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const Case& c : cases) {
    Lighting l = UniformLight({0.2f, 0.2f, 0.2f, 1});
    l.reflection[3] = c.reflection_a;
    // Refraction colour 1 and eta 1 let the view pass straight through to the +X face behind the
    // quad.
    l.refraction[0] = l.refraction[1] = l.refraction[2] = 1;
    l.refraction[3] = c.refraction_a;
    l.eta[0] = l.eta[1] = l.eta[2] = 1;
    for (int k = 0; k < 3; ++k) l.specular_color[k] = c.specular[k];
    // specular_dir -X points back towards the camera.
    l.specular_dir[0] = -1;
    l.specular_dir[2] = 0;
    target.BindAndClear();
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
    shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1), false);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), c.expected, 0.03f)) << c.what;
  }
  shader_test::DeleteTexture(polished);
  shader_test::DeleteTexture(cube);
}

// A loaded env map holds RGBE bytes, a fresh capture floats with alpha 1: both reflect the same.
TEST_F(MeshShaders, FloatAndRgbeEnvironmentCubesReflectAlike) {
  const Rgba faces[6] = {{0, 0, 0, 1}, {0.5f, 0.25f, 0.125f, 1}, {0, 0, 0, 1},
                         {0, 0, 0, 1}, {0, 0, 0, 1},              {0, 0, 0, 1}};
  GLuint polished = shader_test::MakeSolidTexture({1, 1, 0, 1});
  Target target(kSide, kSide, GL_RGBA8, true);
  // RGBE bytes and float storage with alpha 1 must both decode to (0.5, 0.25, 0.125) from the -X
  // face.
  for (bool rgbe : {true, false}) {
    GLuint cube = shader_test::MakeSolidCube(faces, rgbe);
    // No ambient light, so all of the colour comes from the reflection.
    Lighting l = UniformLight({0, 0, 0, 1});
    l.reflection[3] = 1;
    target.BindAndClear();
    Bind(4, GL_TEXTURE_CUBE_MAP, cube);
    BindMaterial(white, flat_normal, polished, white);
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
    shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1), false);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), {0.5f, 0.25f, 0.125f, 1}, 0.03f)) << (rgbe ? "RGBE" : "float");
    shader_test::DeleteTexture(cube);
  }
  shader_test::DeleteTexture(polished);
}

// With the host's EMAX (256), radiance decoded from RGBE env maps and vertex lightmaps is capped.
TEST_F(MeshShaders, RgbeRadianceIsCappedAtEmax) {
  // Only the -X face, which the reflection samples, carries light: red 1000 and green 100.
  const Rgba faces[6] = {{0, 0, 0, 1}, {1000, 100, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  GLuint cube = shader_test::MakeSolidCube(faces, true);
  GLuint polished = shader_test::MakeSolidTexture({1, 1, 0, 1});
  Target target(kSide, kSide, GL_RGBA8, true);
  Lighting l;
  l.hdr[0] = 1.0f / 512;  // white point 1: the curve is the identity below 1
  l.reflection[3] = 1;
  target.BindAndClear();
  Bind(4, GL_TEXTURE_CUBE_MAP, cube);
  BindMaterial(white, flat_normal, polished, white);
  ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
  shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1), false);
  // Red 1000 is capped at 256, and 256/512 = 0.5; green 100 is below the cap and stays 100/512.
  EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), {0.5f, 100.0f / 512, 0, 1}, 0.01f));

  shader_test::Mesh quad = shader_test::FacingQuad(0, 0, 0, 1);
  // The same over-bright colour goes into all three lightmap directions, so their mean equals it
  // and the cap shows directly.
  for (size_t v = 0; v < quad.vertices.size(); ++v)
    for (int k = 0; k < 3; ++k) AppendRgbe(quad.lumex, Rgba{1000, 100, 0, 1});
  l.reflection[3] = 0;
  target.BindAndClear();
  BindMaterial(white, flat_normal, mask, white);
  ASSERT_NE(UseMesh(PROGRAM_SIMPLE2_LIGHTMAPPED, l), nullptr);
  shader_test::DrawMesh(quad, false);
  EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), {0.5f, 100.0f / 512, 0, 1}, 0.01f));
  shader_test::DeleteTexture(polished);
  shader_test::DeleteTexture(cube);
}

// Emissive layer times emissive_color.rgb times its strength .a is added before tone mapping,
// as the bake and the capture count it.
TEST_F(MeshShaders, EmissiveIsAddedUnlitByColourAndStrength) {
  GLuint glow = shader_test::MakeSolidTexture({1, 0.5f, 0, 1});
  BindMaterial(white, flat_normal, mask, glow);
  // Ambient 0.1 plus glow (1, 0.5, 0) times 0.5 times the strength: strength 1 gives (0.6, 0.35,
  // 0.1), strength 0.5 gives (0.35, 0.225, 0.1) and strength 0 leaves only the ambient.
  const struct {
    float strength;
    Rgba expected;
  } cases[] = {{1, {0.6f, 0.35f, 0.1f, 1}}, {0.5f, {0.35f, 0.225f, 0.1f, 1}}, {0, {0.1f, 0.1f, 0.1f, 1}}};
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const auto& c : cases) {
    // With the default exposure and white point the tone curve is the identity, so these sums
    // appear unchanged.
    Lighting l = UniformLight({0.1f, 0.1f, 0.1f, 1});
    l.emissive[0] = l.emissive[1] = l.emissive[2] = 0.5f;
    l.emissive[3] = c.strength;
    target.BindAndClear();
    ASSERT_NE(UseMesh(PROGRAM_SIMPLE2, l), nullptr);
    shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1), false);
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), c.expected, 0.02f)) << c.strength;
  }
  shader_test::DeleteTexture(glow);
}

// The mirror variants show mirror_map at the fragment's own screen position, blended by
// mirror_parameters.x and displaced by the normal map times mirror_parameters.y.
TEST_F(MeshShaders, MirrorVariantsSampleTheMirrorViewAtTheScreenPosition) {
  // Each texel's colour is its own centre in texture coordinates, red (x + 0.5)/128 and green (y +
  // 0.5)/128, so a read-back colour tells which texel was sampled; float storage keeps these
  // values exact.
  std::vector<Rgba> picture(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) picture[y * kSide + x] = {(x + 0.5f) / kSide, (y + 0.5f) / kSide, 0.5f, 1};
  GLuint mirror = shader_test::MakeTexture(kSide, kSide, picture, GL_RGBA32F);
  Bind(8, GL_TEXTURE_2D, mirror);
  const float t = 0.70710678f;
  // This normal decodes to (0.707, 0, 0.707), leaning along the tangent x.
  GLuint tilted = shader_test::MakeSolidTexture({(t + 1) / 2, 0.5f, (t + 1) / 2, 1});
  const Rgba surface = {0.2f, 0.2f, 0.2f, 1};
  // A non-zero normal_map selects the tilted texture. Ripple 1 with that normal shifts the lookup
  // by 0.05 * 0.707, about 0.035 or 4.5 texels.
  struct Case {
    int32_t id;
    float blend, ripple;
    GLuint normal_map;
    float shift;  // expected shift of the lookup in texture coordinates along x
  } cases[] = {
      {PROGRAM_SIMPLE2_MIRROR, 1, 0, 0, 0},
      {PROGRAM_SIMPLE2_MIRROR, 0.5f, 0, 0, 0},
      {PROGRAM_SIMPLE2_MIRROR, 1, 1, 1, 0.05f * t},
      {PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR, 1, 0, 0, 0},
      {PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR, 0.5f, 0, 0, 0},
  };
  Target target(kSide, kSide, GL_RGBA8, true);
  for (const Case& c : cases) {
    Lighting l = UniformLight(surface);
    l.mirror_parameters[0] = c.blend;
    l.mirror_parameters[1] = c.ripple;
    // A quad of size 1.5, so all three sample points fall on it.
    shader_test::Mesh quad = shader_test::FacingQuad(0, 0, 0, 1.5f);
    if (c.id == PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR)
      for (size_t v = 0; v < quad.vertices.size(); ++v)
        for (int k = 0; k < 3; ++k) AppendRgbe(quad.lumex, surface);
    target.BindAndClear();
    BindMaterial(white, c.normal_map ? tilted : flat_normal, mask, white);
    ASSERT_NE(UseMesh(c.id, l), nullptr);
    shader_test::DrawMesh(quad, false);
    const int points[3][2] = {{40, 50}, {64, 64}, {80, 90}};
    for (const auto& xy : points) {
      // The expected lookup is the pixel's own texel centre plus the shift, blended towards the
      // surface colour. At (64, 64) with blend 0.5: seen red is 64.5/128 = 0.504, so 0.2 + 0.304 *
      // 0.5 = 0.352.
      const Rgba seen = {(xy[0] + 0.5f) / kSide + c.shift, (xy[1] + 0.5f) / kSide, 0.5f, 1};
      const Rgba expected = {surface.r + (seen.r - surface.r) * c.blend, surface.g + (seen.g - surface.g) * c.blend,
                             surface.b + (seen.b - surface.b) * c.blend, 1};
      // The tolerance is about three 8-bit steps.
      EXPECT_TRUE(Near(target.At(xy[0], xy[1]), expected, 0.012f))
          << "program " << c.id << " blend " << c.blend << " at " << xy[0] << ", " << xy[1];
    }
  }
  shader_test::DeleteTexture(tilted);
  shader_test::DeleteTexture(mirror);
}

// The room preview gets neither probes nor exposure: it must still show the surface, with
// grid lines where world coordinates cross integers (not along the axis the surface faces).
TEST_F(MeshShaders, EditorVariantShowsSurfacesWithoutProbesOrExposure) {
  Lighting dark;  // zero cube, as RenderRoomToMesh leaves it
  // Zero exposure and white point as well.
  dark.hdr[0] = dark.hdr[1] = 0;
  Target target(kSide, kSide, GL_RGBA8, true);
  target.BindAndClear();
  ASSERT_NE(UseMesh(PROGRAM_SIMPLE2_EDITOR, dark), nullptr);
  shader_test::DrawMesh(shader_test::FacingQuad(0, 0, 0, 1.5f), false);
  // A point away from every integer crossing in y and z shows the plain surface.
  const Rgba plain = PixelAt(target, {0, 0.5f, 0.5f});
  EXPECT_GT(plain.r, 0.6f);
  EXPECT_GT(plain.b, plain.r);  // the editor tint
  const Rgba line = PixelAt(target, {0, 0, 0.5f});
  EXPECT_GT(line.r, line.b + 0.2f);  // an orange grid line at y = 0
  const Rgba other_line = PixelAt(target, {0, -0.5f, 1.0f});
  EXPECT_GT(other_line.r, other_line.b + 0.2f);  // and at z = 1
}

// ---------------------------------------------------------------------------------------------
// Light-probe view (517).

// Looking at the unit sphere along each axis shows the cap facing the camera in the colour of
// that face of the ambient cube (+X, -X, +Y, -Y, +Z, -Z).
TEST_F(MeshShaders, LightProbeViewShowsTheAmbientCubeFaceTowardsTheCamera) {
  Lighting l;
  l.cube[0] = {1, 0, 0, 1};
  l.cube[1] = {0, 1, 0, 1};
  l.cube[2] = {0, 0, 1, 1};
  l.cube[3] = {1, 1, 0, 1};
  l.cube[4] = {0.2f, 0.4f, 0.6f, 1};
  l.cube[5] = {1, 0, 1, 1};
  const shader_test::Mesh sphere = shader_test::Sphere(1, 16, 16);
  Target target(kSide, kSide, GL_RGBA8, true);
  const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int face = 0; face < 6; ++face) {
    // A camera looking along axis `face` from 5 units back sees the cap facing -axis.
    _camera camera;
    camera.SetPerspective(60, 1, 0.1f, 100, -1);
    const float* d = axes[face];
    camera.SetCubeFace(face, -5 * d[0], -5 * d[1], -5 * d[2]);
    _mat4 vp;
    // Projection times view, used as mvp because the model is the identity.
    MultiplyMatrix4(camera.projection, camera.view, vp);
    target.BindAndClear();
    const _glsl_program* p = shader_test::Use(PROGRAM_RADIOSITY_LIGHTPROBE_TEST);
    ASSERT_NE(p, nullptr);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, vp.m);
    glUniform4fv(p->lightprobe_colors, 6, &l.cube[0].r);
    shader_test::DrawMesh(sphere, false);
    const int opposite = face ^ 1;  // the +Z cap (colour 4) is seen from above, looking along -Z
    // Opposite faces differ in the lowest bit, so face ^ 1 maps 0 to 1 and 4 to 5; the centre
    // pixel must show that face's colour.
    EXPECT_TRUE(Near(target.At(kSide / 2, kSide / 2), l.cube[opposite], 0.02f)) << "face " << face;
  }
}

}  // namespace
