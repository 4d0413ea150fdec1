/*
 * Tests the GLSL program registry against a live GL context. Each test writes shader text into a
 * test data folder, registers it into a numbered slot, builds it, and inspects the result through
 * GL queries, pixel reads or compute buffer readback. Builds go through RebuildGlslProgram for one
 * slot or BuildAllGlslPrograms for every registered slot. Results are observed through
 * GetGlslProgram, the captured log and glsl_error_summary. The fixture makes sure the engine and a
 * context exist and drains pending GL errors first; afterwards it empties the three test slots and
 * expects no GL error left behind.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/glsl_programs.h"
#include "core/stream.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// Precision preamble the tests expect at the head of vertex and compute stages. The GL_ES guard
// makes the precision line vanish on desktop GLSL, so it only has to appear in the attached source
// text.
const char kHigh[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
// Fragment stages are expected to carry mediump instead, as PreludeOrderAndGlobalDefines checks.
const char kMedium[] = "#ifdef GL_ES\nprecision mediump float;\n#endif\n";

// Test slots sit high in the table, away from the engine's ids.
constexpr int32_t kSlotA = 1010;
constexpr int32_t kSlotB = 1011;
constexpr int32_t kSlotC = 1012;

// Minimal pair that compiles and links, used wherever a stage has to work but is not under test.
// in_position is the name bound to attribute 0.
const char kPlainVertex[] =
    "attribute vec4 in_position;\n"
    "void main() { gl_Position = in_position; }\n";
const char kPlainFragment[] = "void main() { gl_FragColor = vec4(1.0); }\n";

// Path form the registry is given; WriteShader returns the same string, so registered paths and
// summary headings compare equal.
std::string ShaderPath(const std::string& name) { return "data://glsl_shaders/test/" + name; }

// Writes text under DataRoot()/glsl_shaders/test, creating the folders first. Truncation lets a
// later write fully replace a file, as FailedRebuildDropsThePreviousProgram does. Binary mode
// keeps the line endings exactly as given, so attached sources match byte for byte.
std::string WriteShader(const std::string& name, const std::string& text) {
  std::filesystem::path folder = std::filesystem::path(tamber_test::DataRoot()) / "glsl_shaders" / "test";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
  return ShaderPath(name);
}

// Reads the shipped math include through the engine's stream. It yields an empty string when the
// file cannot be opened, which PreludeOrderAndGlobalDefines asserts against.
std::string MathText() {
  _stream in("data://glsl_shaders/glsl_math.h", IO_READ);
  return in.is_open ? std::string(in.Text(), in.size) : std::string();
}

// One attached stage as GL reports it: its shader type and its full source.
struct _attached {
  GLenum type;
  std::string source;
};

// Queries at most eight attached shaders, enough for the five-stage case. GL_SHADER_SOURCE_LENGTH
// counts the terminator, and the zero-filled buffer is one byte longer still, so the text stays
// terminated even when a shader reports length 0.
std::vector<_attached> AttachedShaders(GLuint program) {
  GLuint shaders[8] = {};
  GLsizei count = 0;
  glGetAttachedShaders(program, 8, &count, shaders);
  std::vector<_attached> out;
  for (GLsizei i = 0; i < count; ++i) {
    GLint type = 0, length = 0;
    glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
    glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    glGetShaderSource(shaders[i], length + 1, nullptr, text.data());
    // Building the string from text.data() stops at the first NUL, dropping the spare terminator
    // bytes.
    out.push_back({static_cast<GLenum>(type), text.data()});
  }
  return out;
}

// Returns the first stage of the given type, or nullptr when the program has none.
const _attached* FindStage(const std::vector<_attached>& stages, GLenum type) {
  for (const _attached& s : stages)
    if (s.type == type) return &s;
  return nullptr;
}

// Live shader and program objects: names up to a fresh name cover every name in use.
int CountLiveGlslObjects() {
  GLuint probe = glCreateShader(GL_VERTEX_SHADER);
  glDeleteShader(probe);
  int live = 0;
  // Shader and program names share one GL name space, so each name is tested as both. The scan
  // runs 255 names past the freshly freed probe as a margin.
  for (GLuint n = 1; n < probe + 256; ++n) live += (glIsShader(n) ? 1 : 0) + (glIsProgram(n) ? 1 : 0);
  return live;
}

// Empties a slot by registering empty paths and rebuilding it; TearDown relies on this so no test
// program survives into the next test.
void ForgetSlot(int32_t id) {
  RegisterGlslProgram(id, "", "", "", "");
  RebuildGlslProgram(id, "");
}

class GlslPrograms : public ::testing::Test {
protected:
  // Engine() is called for its start-up side effect. The ASSERT ends the test when no context can
  // be made. glGetError returns one queued flag per call, so the loop drains all of them and
  // TearDown's check sees only errors raised during the test.
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  // Resets the three test slots and the current program, then requires that nothing in the test
  // left a GL error queued.
  void TearDown() override {
    for (int32_t id : {kSlotA, kSlotB, kSlotC}) ForgetSlot(id);
    glUseProgram(0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
};

// Builds the engine's simple pair from shipped data. A uniform location of -1 means the name is
// not active in this program, so mvp and color must be used and time and color_map must not.
TEST_F(GlslPrograms, SimpleProgramFromGamedata) {
  RegisterEngineGlslPrograms();
  tamber_test::LogCapture log;
  _glsl_program* p = RebuildGlslProgram(PROGRAM_SIMPLE, "");
  ASSERT_NE(p, nullptr) << log.All();
  EXPECT_EQ(GetGlslProgram(PROGRAM_SIMPLE), p);
  GLint linked = GL_FALSE;
  glGetProgramiv(p->program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_NE(p->mvp, -1);
  EXPECT_NE(p->color, -1);
  EXPECT_EQ(p->time, -1);
  EXPECT_EQ(p->color_map, -1);
  // Locations 0 and 4 match the positions of in_position and in_color in the fixed attribute list
  // that AttributeLocationsAreFixed checks.
  EXPECT_EQ(glGetAttribLocation(p->program, "in_position"), 0);
  EXPECT_EQ(glGetAttribLocation(p->program, "in_color"), 4);
  // The log is compared whole and in order, so a clean build may log exactly these three lines and
  // nothing else.
  std::vector<std::string> expected = {".info(simple.vs): compiled.\n", ".info(simple.fs): compiled.\n",
                                       ".info(program): linked.\n"};
  EXPECT_EQ(log.Lines(), expected);
  EXPECT_EQ(std::string(glsl_error_summary.text), "");
  // Built again it counts as another build, whatever GL name the driver gives it.
  const uint32_t build = p->build;
  _glsl_program* again = RebuildGlslProgram(PROGRAM_SIMPLE, "");
  ASSERT_NE(again, nullptr);
  EXPECT_GT(again->build, build);
  EXPECT_EQ(again->build, glsl_program_builds);
}

// Passes a define set like the host's and expects program 0 to still build with them in front of
// the math include.
TEST_F(GlslPrograms, HostShaderDefinesKeepProgramZeroBuilding) {
  // The host's own option text passes these; they sit in front of glsl_math.h.
  std::string saved_defines = glsl_global_defines.text;
  RegisterEngineGlslPrograms();
  BuildAllGlslPrograms("#define REFLECTION\n#define EMAX 256.0\n#define RGBE\n");
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr) << glsl_error_summary.text;
  // The saved defines are restored before the empty-argument build, because an empty argument
  // keeps whatever defines are current.
  glsl_global_defines.Assign(saved_defines.c_str());
  BuildAllGlslPrograms("");
}

// Pixel-space orthographic projection, y upward, column-major.
void PixelOrtho(float m[16], float width, float height) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[0] = 2.0f / width;
  m[5] = 2.0f / height;
  m[10] = -1.0f;
  m[12] = -1.0f;
  m[13] = -1.0f;
  m[15] = 1.0f;
}

// Reads one byte-RGBA pixel from the current read buffer. Window y starts at the bottom, matching
// the upward y of PixelOrtho.
void ReadPixel(int x, int y, unsigned char rgba[4]) { glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba); }

// Compares only RGB, with a tolerance of one step so that 0.5 may land on 127 or 128. Alpha is
// ignored.
void ExpectPixel(int x, int y, int r, int g, int b, const char* what) {
  unsigned char p[4] = {};
  ReadPixel(x, y, p);
  EXPECT_NEAR(p[0], r, 1) << what << " at " << x << "," << y;
  EXPECT_NEAR(p[1], g, 1) << what << " at " << x << "," << y;
  EXPECT_NEAR(p[2], b, 1) << what << " at " << x << "," << y;
}

// Puts back the state the draw tests assume, whatever the engine or earlier tests left: default
// framebuffer, no depth, blend, cull or scissor, a 640 by 480 viewport and a black clear.
void PrepareDefaultFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  // With VAO 0 and no array buffer bound, glVertexAttribPointer takes its last argument as a
  // client memory pointer, which is how the draw tests pass vertices.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  glViewport(0, 0, 640, 480);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Each case draws the triangle (10,10), (110,10), (10,110). Pixel 30,30 lies inside it; 100,100
// has x + y = 200, past the hypotenuse at 120; 5,5 is outside both legs. The cases expect the
// attribute colour when the uniform is zero, and the uniform colour when the attribute is zero.
TEST_F(GlslPrograms, SimpleProgramDrawsInItsColour) {
  RegisterEngineGlslPrograms();
  _glsl_program* p = RebuildGlslProgram(PROGRAM_SIMPLE, "");
  ASSERT_NE(p, nullptr);

  struct _case {
    const char* what;
    int position_size;       // 2 (overlays, text backgrounds) or 3 (world lines)
    bool colour_array;       // per-vertex colours on attribute 4
    float constant[4];       // the constant attribute 4
    float uniform[4];        // the "color" uniform
    int expected[3];
  };
  // In the colour array case the constant is red but the array is blue. An enabled array replaces
  // the constant attribute value, so blue is expected.
  const _case cases[] = {
      {"constant attribute", 3, false, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 255, 0}},
      {"two-float positions", 2, false, {1, 0, 1, 1}, {0, 0, 0, 0}, {255, 0, 255}},
      {"colour array", 3, true, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 255}},
      {"uniform colour", 2, false, {0, 0, 0, 0}, {1, 0.5f, 0, 1}, {255, 128, 0}},
  };
  const float positions3[] = {10, 10, 0, 110, 10, 0, 10, 110, 0};
  const float positions2[] = {10, 10, 110, 10, 10, 110};
  const unsigned char blue[] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  float mvp[16];
  PixelOrtho(mvp, 640, 480);

  for (const _case& c : cases) {
    PrepareDefaultFramebuffer();
    glUseProgram(p->program);
    glUniformMatrix4fv(p->mvp, 1, GL_FALSE, mvp);
    glUniform4fv(p->color, 1, c.uniform);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttribPointer(ATTRIBUTE_POSITION, c.position_size, GL_FLOAT, GL_FALSE, 0,
                          c.position_size == 2 ? positions2 : positions3);
    // Set in every case, because it is the value the shader reads whenever the colour array is
    // disabled.
    glVertexAttrib4fv(ATTRIBUTE_COLOR, c.constant);
    if (c.colour_array) {
      glEnableVertexAttribArray(ATTRIBUTE_COLOR);
      glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, blue);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Uniform values persist in the program object across glUseProgram, so both arrays are
    // disabled and color is zeroed before the next case starts.
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
    const float zero[4] = {0, 0, 0, 0};
    glUniform4fv(p->color, 1, zero);
    glUseProgram(0);

    ExpectPixel(30, 30, c.expected[0], c.expected[1], c.expected[2], c.what);
    ExpectPixel(100, 100, 0, 0, 0, c.what);  // beyond the hypotenuse
    ExpectPixel(5, 5, 0, 0, 0, c.what);
  }
  // The current value of a generic attribute is context state that outlives the test, so it is put
  // back to opaque black.
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0, 0, 0, 1);
}

// A point at pixel 200,200 with size 16 covers window pixels 192 to 207 on each axis. So 205 and
// 194 must be lit and 212 must stay black.
TEST_F(GlslPrograms, SimpleProgramHonoursPointSize) {
  RegisterEngineGlslPrograms();
  _glsl_program* p = RebuildGlslProgram(PROGRAM_SIMPLE, "");
  ASSERT_NE(p, nullptr);
  PrepareDefaultFramebuffer();
  // With GL_PROGRAM_POINT_SIZE on, the size comes from the program's gl_PointSize rather than from
  // glPointSize.
  glEnable(GL_PROGRAM_POINT_SIZE);
  glPointSize(16.0f);
  float mvp[16];
  PixelOrtho(mvp, 640, 480);
  glUseProgram(p->program);
  glUniformMatrix4fv(p->mvp, 1, GL_FALSE, mvp);
  const float point[] = {200.0f, 200.0f};
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, point);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1, 1, 1, 1);
  glDrawArrays(GL_POINTS, 0, 1);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glUseProgram(0);
  // Point size and the constant colour are restored before the reads; the draw has already been
  // issued, so this does not change what is read.
  glPointSize(1.0f);
  glVertexAttrib4f(ATTRIBUTE_COLOR, 0, 0, 0, 1);
  ExpectPixel(205, 205, 255, 255, 255, "inside a 16-pixel point");
  ExpectPixel(194, 194, 255, 255, 255, "inside a 16-pixel point");
  ExpectPixel(212, 200, 0, 0, 0, "outside a 16-pixel point");
}

// Member pointers pair each GLSL name with the _glsl_program field that should hold its location,
// so one loop checks every field.
TEST_F(GlslPrograms, EveryUniformLandsInItsOwnField) {
  // Written apart from the registry's table so that a swapped name shows.
  struct _u {
    const char* name;
    int32_t _glsl_program::*field;
  };
  const _u uniforms[] = {
      {"mvp", &_glsl_program::mvp}, {"view_pos", &_glsl_program::view_pos},
      {"forward_vector", &_glsl_program::forward_vector}, {"model", &_glsl_program::model},
      {"inv_model", &_glsl_program::inv_model}, {"mv", &_glsl_program::mv},
      {"shadow_matrix", &_glsl_program::shadow_matrix}, {"time", &_glsl_program::time},
      {"offset_2d", &_glsl_program::offset_2d}, {"hdr_params", &_glsl_program::hdr_params},
      {"specular_color", &_glsl_program::specular_color}, {"specular_dir", &_glsl_program::specular_dir},
      {"inv_mvp", &_glsl_program::inv_mvp}, {"proj", &_glsl_program::proj},
      {"ldr_scale", &_glsl_program::ldr_scale}, {"instance_positions", &_glsl_program::instance_positions},
      {"instance_parameters", &_glsl_program::instance_parameters}, {"view_matrix", &_glsl_program::view_matrix},
      {"lightprobe_colors", &_glsl_program::lightprobe_colors}, {"color", &_glsl_program::color},
      {"light_color", &_glsl_program::light_color}, {"light_position", &_glsl_program::light_position},
      {"depth_parameters", &_glsl_program::depth_parameters}, {"mask_parameters", &_glsl_program::mask_parameters},
      {"attenuation_parameter", &_glsl_program::attenuation_parameter}, {"light_x", &_glsl_program::light_x},
      {"light_y", &_glsl_program::light_y}, {"light_z", &_glsl_program::light_z},
      {"spot_cos", &_glsl_program::spot_cos}, {"inv_resolution", &_glsl_program::inv_resolution},
      {"translate_scale", &_glsl_program::translate_scale}, {"reflection", &_glsl_program::reflection},
      {"refraction", &_glsl_program::refraction}, {"refraction_eta", &_glsl_program::refraction_eta},
      {"reflection_fresnel", &_glsl_program::reflection_fresnel},
      {"refraction_fresnel", &_glsl_program::refraction_fresnel},
      {"emissive_color", &_glsl_program::emissive_color}, {"mirror_parameters", &_glsl_program::mirror_parameters},
      {"ssao_radius", &_glsl_program::ssao_radius}, {"aspect_ratio", &_glsl_program::aspect_ratio},
      {"corners", &_glsl_program::corners}, {"focus_distance", &_glsl_program::focus_distance},
      {"lumel_normal", &_glsl_program::lumel_normal}, {"lumel_plane0", &_glsl_program::lumel_plane0},
      {"lumel_plane1", &_glsl_program::lumel_plane1}, {"lumel_plane2", &_glsl_program::lumel_plane2},
      {"tessellation_factor", &_glsl_program::tessellation_factor},
  };
  const _u samplers[] = {
      {"color_map", &_glsl_program::color_map}, {"normal_map", &_glsl_program::normal_map},
      {"mask_map", &_glsl_program::mask_map}, {"env_map", &_glsl_program::env_map},
      {"depth_map", &_glsl_program::depth_map}, {"bones_x", &_glsl_program::bones_x},
      {"bones_y", &_glsl_program::bones_y}, {"bones_z", &_glsl_program::bones_z},
      {"shadow_map", &_glsl_program::shadow_map}, {"light_map0", &_glsl_program::light_map0},
      {"light_map1", &_glsl_program::light_map1}, {"light_map2", &_glsl_program::light_map2},
      {"emissive_map", &_glsl_program::emissive_map}, {"glow_map0", &_glsl_program::glow_map0},
      {"glow_map1", &_glsl_program::glow_map1}, {"glow_map2", &_glsl_program::glow_map2},
      {"glow_map3", &_glsl_program::glow_map3}, {"mirror_map", &_glsl_program::mirror_map},
      {"ssao_map", &_glsl_program::ssao_map},
  };
  // Pins the tables at 47 value uniforms plus 19 samplers, so an entry dropped from either list is
  // noticed.
  ASSERT_EQ(std::size(uniforms) + std::size(samplers), 66u);

  // Every value uniform is a vec4 summed in the vertex stage, every sampler read in the
  // fragment stage, so none is optimised away.
  std::string text = "#ifdef vertex_main\nattribute vec4 in_position;\n";
  for (const _u& u : uniforms) text += std::string("uniform vec4 ") + u.name + ";\n";
  text += "void main() {\n  vec4 sum = in_position;\n";
  for (const _u& u : uniforms) text += std::string("  sum += ") + u.name + ";\n";
  text += "  gl_Position = sum;\n}\n#endif\n#ifdef fragment_main\n";
  for (const _u& u : samplers) text += std::string("uniform sampler2D ") + u.name + ";\n";
  text += "void main() {\n  vec4 sum = vec4(0.0);\n";
  for (const _u& u : samplers) text += std::string("  sum += texture2D(") + u.name + ", vec2(0.5));\n";
  text += "  gl_FragColor = sum;\n}\n#endif\n";
  // Registered as a shader file with no slot defines, so kSlotA builds both stages from this one
  // text.
  RegisterGlslShaderFile(kSlotA, WriteShader("all_uniforms.shader", text).c_str(), "");
  tamber_test::LogCapture log;
  _glsl_program* p = RebuildGlslProgram(kSlotA, "");
  ASSERT_NE(p, nullptr) << log.All();
  for (const _u& u : uniforms) {
    GLint location = glGetUniformLocation(p->program, u.name);
    EXPECT_NE(location, -1) << u.name;
    // Both sides could be -1 and still be equal, which is why the check above first requires the
    // uniform to be active.
    EXPECT_EQ(p->*u.field, location) << u.name;
  }
  for (const _u& u : samplers) {
    GLint location = glGetUniformLocation(p->program, u.name);
    EXPECT_NE(location, -1) << u.name;
    EXPECT_EQ(p->*u.field, location) << u.name;
  }
}

// Expects location i for the name at index i, and expects that same order in glsl_attribute_names.
// The fixed binding must override the driver's own assignment.
TEST_F(GlslPrograms, AttributeLocationsAreFixed) {
  // Declared in reverse so the driver's own choice would differ.
  const char* names[] = {"in_position", "in_texcoord", "in_normal", "in_tangent", "in_color",
                         "in_bone_indices", "in_bone_weights", "in_lumex0", "in_lumex1", "in_lumex2"};
  std::string vertex;
  // Declared from index 9 down to 0, so the driver's own assignment would not give the expected
  // order.
  for (int i = 9; i >= 0; --i) vertex += std::string("attribute vec4 ") + names[i] + ";\n";
  vertex += "void main() {\n  gl_Position = vec4(0.0)";
  // Every attribute feeds gl_Position; an unused attribute would be inactive and report location
  // -1.
  for (int i = 9; i >= 0; --i) vertex += std::string(" + ") + names[i];
  vertex += ";\n}\n";
  RegisterGlslProgram(kSlotA, WriteShader("attributes.vs", vertex).c_str(),
                      WriteShader("plain.fs", kPlainFragment).c_str(), "", "");
  _glsl_program* p = RebuildGlslProgram(kSlotA, "");
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(glGetAttribLocation(p->program, names[i]), i) << names[i];
    EXPECT_STREQ(glsl_attribute_names[i], names[i]);
  }
}

// Expected pair stage layout: precision line, global defines, glsl_math.h text, slot defines, then
// the file. Shader-file stages put "#version 400 compatibility" first and add their stage define
// just before the file text.
TEST_F(GlslPrograms, PreludeOrderAndGlobalDefines) {
  std::string saved_defines = glsl_global_defines.text;
  // Each stage depends on the global and the slot define, so the sources must carry them.
  std::string vs = std::string("#ifndef REFLECTION\n#error no global defines\n#endif\n") + kPlainVertex;
  std::string fs = std::string("#ifndef SLOT_DEFINE\n#error no slot defines\n#endif\n") + kPlainFragment;
  std::string vs_path = WriteShader("prelude.vs", vs);
  std::string fs_path = WriteShader("prelude.fs", fs);
  RegisterGlslProgram(kSlotA, vs_path.c_str(), fs_path.c_str(), "", "#define SLOT_DEFINE\n");
  std::string shader = "#ifdef vertex_main\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n"
                       "#ifdef fragment_main\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";
  RegisterGlslShaderFile(kSlotB, WriteShader("prelude.shader", shader).c_str(), "#define SLOT_DEFINE\n");
  const std::string math = MathText();
  ASSERT_FALSE(math.empty());

  // An ASSERT inside the lambda returns only from the lambda; the label names the build phase that
  // failed.
  auto check = [&](const char* when) {
    _glsl_program* pair = GetGlslProgram(kSlotA);
    _glsl_program* file = GetGlslProgram(kSlotB);
    ASSERT_NE(pair, nullptr) << when;
    ASSERT_NE(file, nullptr) << when;
    std::vector<_attached> stages = AttachedShaders(pair->program);
    ASSERT_EQ(stages.size(), 2u) << when;
    // Global defines, then the math include, then slot defines, with nothing in between.
    const std::string prefix = "#define REFLECTION\n" + math + "#define SLOT_DEFINE\n";
    EXPECT_EQ(FindStage(stages, GL_VERTEX_SHADER)->source, kHigh + prefix + vs) << when;
    EXPECT_EQ(FindStage(stages, GL_FRAGMENT_SHADER)->source, kMedium + prefix + fs) << when;
    stages = AttachedShaders(file->program);
    ASSERT_EQ(stages.size(), 2u) << when;
    EXPECT_EQ(FindStage(stages, GL_VERTEX_SHADER)->source,
              "#version 400 compatibility\n" + (kHigh + prefix) + "#define vertex_main\n" + shader)
        << when;
    EXPECT_EQ(FindStage(stages, GL_FRAGMENT_SHADER)->source,
              "#version 400 compatibility\n" + (kMedium + prefix) + "#define fragment_main\n" + shader)
        << when;
  };

  {
    tamber_test::LogCapture log;
    // Rebuilds every registered slot with the given global defines and stores them in
    // glsl_global_defines.
    BuildAllGlslPrograms("#define REFLECTION\n");
    EXPECT_TRUE(log.Contains("ReloadRegisteredShaders")) << log.All();
    EXPECT_STREQ(glsl_global_defines.text, "#define REFLECTION\n");
    check("first build");
  }
  {
    // An empty argument keeps the previous defines.
    BuildAllGlslPrograms("");
    EXPECT_STREQ(glsl_global_defines.text, "#define REFLECTION\n");
    check("rebuild with empty defines");
  }
  // Restored before the empty-argument build, because an empty argument would keep REFLECTION.
  glsl_global_defines.Assign(saved_defines.c_str());
  BuildAllGlslPrograms("");
  // Without the global define the pair no longer compiles: the registry really used them.
  EXPECT_EQ(GetGlslProgram(kSlotA), nullptr);
}

// For each case, one "compiled" log line and one attached shader are expected per stage. Every
// stage gets the same file text; only the stage define in front of it differs.
TEST_F(GlslPrograms, ShaderFileIsCompiledOncePerNamedStage) {
  struct _case {
    const char* what;
    std::string text;
    std::vector<GLenum> stages;
  };
  const std::string vertex_part = "#ifdef vertex_main\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n";
  const std::string fragment_part = "#ifdef fragment_main\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";
  // Each stage compiles only under its own define: a wrong define breaks the build.
  const std::string tess_parts =
      "#ifdef tess_control_main\nlayout(vertices = 3) out;\nvoid main() {\n"
      "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
      "  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
      "  gl_TessLevelInner[0] = 1.0;\n}\n#endif\n"
      "#ifdef tess_eval_main\nlayout(triangles) in;\nvoid main() {\n"
      "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position"
      " + gl_TessCoord.z * gl_in[2].gl_Position;\n}\n#endif\n"
      "#ifdef geometry_main\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
      "void main() {\n  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
      "  EndPrimitive();\n}\n#endif\n";
  const _case cases[] = {
      {"vertex and fragment", vertex_part + fragment_part, {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}},
      {"all five stages", vertex_part + tess_parts + fragment_part,
       {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER, GL_TESS_CONTROL_SHADER,
        GL_TESS_EVALUATION_SHADER}},
  };
  // Stage type to the define that selects its section of the file.
  const std::pair<GLenum, const char*> defines[] = {
      {GL_VERTEX_SHADER, "#define vertex_main\n"},
      {GL_FRAGMENT_SHADER, "#define fragment_main\n"},
      {GL_GEOMETRY_SHADER, "#define geometry_main\n"},
      {GL_TESS_CONTROL_SHADER, "#define tess_control_main\n"},
      {GL_TESS_EVALUATION_SHADER, "#define tess_eval_main\n"},
  };
  for (const _case& c : cases) {
    RegisterGlslShaderFile(kSlotA, WriteShader("stages.shader", c.text).c_str(), "#define SLOT\n");
    tamber_test::LogCapture log;
    _glsl_program* p = RebuildGlslProgram(kSlotA, "");
    ASSERT_NE(p, nullptr) << c.what << "\n" << log.All();
    // One compile per named stage: a stage whose section is absent must not be compiled.
    EXPECT_EQ(log.Count(".info(stages.shader): compiled.\n"), c.stages.size()) << c.what;
    std::vector<_attached> stages = AttachedShaders(p->program);
    ASSERT_EQ(stages.size(), c.stages.size()) << c.what;
    for (GLenum type : c.stages) {
      const _attached* stage = FindStage(stages, type);
      ASSERT_NE(stage, nullptr) << c.what << " stage " << type;
      EXPECT_EQ(stage->source.rfind("#version 400 compatibility\n", 0), 0u) << c.what;
      for (const auto& [define_type, define] : defines) {
        // The source must end with the slot defines, then this stage's define, then the whole
        // file. The tail built with any other stage's define must not match.
        std::string expected_tail = std::string("#define SLOT\n") + define + c.text;
        // The size check comes first, because std::string::compare throws out_of_range when the
        // start position lies past the end.
        bool has = stage->source.size() >= expected_tail.size() &&
                   stage->source.compare(stage->source.size() - expected_tail.size(), std::string::npos,
                                         expected_tail) == 0;
        EXPECT_EQ(has, define_type == type) << c.what << " stage " << type << " define " << define;
      }
    }
  }
}

// One failing build: the files to write, the paths to register under kind, the defines, and the
// log lines and summary heading the failure must produce.
struct _broken_case {
  const char* what;
  int32_t kind;
  std::vector<std::pair<std::string, std::string>> files;  // written before the build
  std::vector<std::string> paths;                           // registered paths (test folder names)
  const char* defines;
  std::vector<std::string> log_lines;  // each must be logged
  std::string summary_head;            // expected start of glsl_error_summary ("" = empty)
};

// Heading format, going by the cases: "<black>", each non-empty path on its own line, then the
// defines plus any shader-file stage define and a blank line if there are defines, then "<white>".
// Missing files and files without stages fail before compiling and leave the summary empty.
TEST_F(GlslPrograms, BrokenBuildsLeaveTheSlotEmpty) {
  const std::string bad_vertex = "void main() { gl_Position = undefined_thing; }\n";
  const std::string bad_fragment = "void main() { gl_FragColor = vec4(1.0) }\n";
  // The fragment reads a varying that kPlainVertex never declares, so both stages compile and only
  // the link fails.
  const std::string link_fragment = "varying vec4 never_written;\nvoid main() { gl_FragColor = never_written; }\n";
  const std::string vertex_only_shader = "#ifdef vertex_main\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n";
  // The vertex section compiles and the fragment section does not, hence one "compiled" line
  // before the warning.
  const std::string bad_stage_shader = vertex_only_shader + "#ifdef fragment_main\nvoid main() { oops }\n#endif\n";
  const std::string bad_compute = "layout(local_size_x = 1) in;\nvoid main() { nothing(); }\n";
  const std::string p = "data://glsl_shaders/test/";
  const _broken_case cases[] = {
      {"vertex compile error", GLSL_KIND_PAIR, {{"bad.vs", bad_vertex}, {"ok.fs", kPlainFragment}},
       {"bad.vs", "ok.fs"}, "", {"!warning (bad.vs): "},
       "<black>" + p + "bad.vs\n" + p + "ok.fs\n<white>"},
      {"fragment compile error with defines", GLSL_KIND_PAIR, {{"ok.vs", kPlainVertex}, {"bad.fs", bad_fragment}},
       {"ok.vs", "bad.fs"}, "#define X 1\n", {"!warning (bad.fs): "},
       "<black>" + p + "ok.vs\n" + p + "bad.fs\n#define X 1\n\n<white>"},
      {"link error", GLSL_KIND_PAIR, {{"ok.vs", kPlainVertex}, {"link.fs", link_fragment}},
       {"ok.vs", "link.fs"}, "", {".info(link.fs): compiled.\n", "!warning (program): "},
       "<black>" + p + "ok.vs\n" + p + "link.fs\n<white>"},
      {"missing vertex file", GLSL_KIND_PAIR, {{"ok.fs", kPlainFragment}}, {"none.vs", "ok.fs"}, "",
       {"!warning: shader source " + p + "none.vs not found.\n"}, ""},
      {"missing fragment file", GLSL_KIND_PAIR, {{"ok.vs", kPlainVertex}}, {"ok.vs", "none.fs"}, "",
       {"!warning: shader source " + p + "none.fs not found.\n"}, ""},
      {"missing geometry file", GLSL_KIND_PAIR, {{"ok.vs", kPlainVertex}, {"ok.fs", kPlainFragment}},
       {"ok.vs", "ok.fs", "none.gs"}, "", {"!warning: shader source " + p + "none.gs not found.\n"}, ""},
      {"missing shader file", GLSL_KIND_SHADER_FILE, {}, {"none.shader"}, "",
       {"!warning: shader source " + p + "none.shader not found.\n"}, ""},
      {"shader file stage error", GLSL_KIND_SHADER_FILE, {{"bad.shader", bad_stage_shader}}, {"bad.shader"},
       "#define Y\n", {".info(bad.shader): compiled.\n", "!warning (bad.shader): "},
       "<black>" + p + "bad.shader\n#define Y\n#define fragment_main\n\n<white>"},
      {"shader file without stages", GLSL_KIND_SHADER_FILE, {{"empty.shader", "// nothing\n"}}, {"empty.shader"},
       "", {"!warning (empty.shader): no stage entry"}, ""},
      {"compute compile error", GLSL_KIND_COMPUTE, {{"bad_compute.shader", bad_compute}},
       {"bad_compute.shader"}, "#define Z\n", {"!warning (bad_compute.shader): "},
       "<black>" + p + "bad_compute.shader\n#define Z\n\n<white>"},
  };
  for (const _broken_case& c : cases) {
    for (const auto& [name, text] : c.files) WriteShader(name, text);
    std::vector<std::string> full;
    for (const std::string& name : c.paths) full.push_back(ShaderPath(name));
    while (full.size() < 3) full.push_back("");
    if (c.kind == GLSL_KIND_PAIR)
      RegisterGlslProgram(kSlotA, full[0].c_str(), full[1].c_str(), full[2].c_str(), c.defines);
    else if (c.kind == GLSL_KIND_SHADER_FILE)
      RegisterGlslShaderFile(kSlotA, full[0].c_str(), c.defines);
    else
      RegisterGlslComputeShader(kSlotA, full[0].c_str(), c.defines);

    // Counted before and after the failed build: every shader and program it created must be
    // deleted again.
    int live_before = CountLiveGlslObjects();
    tamber_test::LogCapture log;
    EXPECT_EQ(RebuildGlslProgram(kSlotA, ""), nullptr) << c.what;
    EXPECT_EQ(GetGlslProgram(kSlotA), nullptr) << c.what;
    EXPECT_EQ(CountLiveGlslObjects(), live_before) << c.what << ": GL objects leaked";
    for (const std::string& line : c.log_lines) EXPECT_TRUE(log.Contains(line)) << c.what << ": " << line << "\n" << log.All();
    std::string summary = glsl_error_summary.text;
    if (c.summary_head.empty()) {
      EXPECT_EQ(summary, "") << c.what;
    } else {
      // rfind with start 0 returns 0 only when the summary begins with the heading.
      EXPECT_EQ(summary.rfind(c.summary_head, 0), 0u) << c.what << "\n" << summary;
      // The driver's log must follow the heading, so the summary is longer than the heading alone.
      EXPECT_GT(summary.size(), c.summary_head.size()) << c.what << ": no driver log after the heading";
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
  }
}

// The old program was never made current, so once deleted glIsProgram reports false at once. A
// program still in use would only be flagged for deletion.
TEST_F(GlslPrograms, FailedRebuildDropsThePreviousProgram) {
  std::string vs = WriteShader("flip.vs", kPlainVertex);
  std::string fs = WriteShader("flip.fs", kPlainFragment);
  RegisterGlslProgram(kSlotA, vs.c_str(), fs.c_str(), "", "");
  _glsl_program* good = RebuildGlslProgram(kSlotA, "");
  ASSERT_NE(good, nullptr);
  GLuint old_name = good->program;
  // Only the file on disk changes: the rebuild reads its source again from the registered path.
  WriteShader("flip.fs", "void main() { broken }\n");
  EXPECT_EQ(RebuildGlslProgram(kSlotA, ""), nullptr);
  EXPECT_EQ(GetGlslProgram(kSlotA), nullptr);
  EXPECT_FALSE(glIsProgram(old_name));
  // Mended source, same slot: back again.
  WriteShader("flip.fs", kPlainFragment);
  EXPECT_NE(RebuildGlslProgram(kSlotA, ""), nullptr);
}

// Slots A and C fail and B builds. Their headings must appear in slot order, 1010 before 1012, and
// nothing about B may appear.
TEST_F(GlslPrograms, ErrorSummaryCollectsEveryFailedProgram) {
  // sum.fs is written once here and reused by the other two slots through ShaderPath.
  RegisterGlslProgram(kSlotA, WriteShader("sum_a.vs", "void main() { a }\n").c_str(),
                      WriteShader("sum.fs", kPlainFragment).c_str(), "", "");
  RegisterGlslProgram(kSlotB, WriteShader("sum_ok.vs", kPlainVertex).c_str(), ShaderPath("sum.fs").c_str(), "", "");
  RegisterGlslProgram(kSlotC, WriteShader("sum_c.vs", "void main() { c }\n").c_str(), ShaderPath("sum.fs").c_str(),
                      "", "");
  BuildAllGlslPrograms("");
  std::string summary = glsl_error_summary.text;
  size_t a = summary.find("<black>" + ShaderPath("sum_a.vs") + "\n");
  size_t c = summary.find("<black>" + ShaderPath("sum_c.vs") + "\n");
  EXPECT_NE(a, std::string::npos) << summary;
  EXPECT_NE(c, std::string::npos) << summary;
  EXPECT_LT(a, c);  // slot order
  EXPECT_EQ(summary.find("sum_ok.vs"), std::string::npos);
  EXPECT_NE(GetGlslProgram(kSlotB), nullptr);

  // A single rebuild starts a new summary.
  RebuildGlslProgram(kSlotB, "");
  EXPECT_STREQ(glsl_error_summary.text, "");
}

// With an empty build log nothing is appended. Otherwise a heading for the paths and defines is
// put in front of the build log, and the result is appended to the summary.
TEST_F(GlslPrograms, AppendErrorSummaryHeadsTheLog) {
  std::string saved_summary = glsl_error_summary.text;
  glsl_error_summary.Assign("before|");
  glsl_build_log.Assign("");
  AppendGlslErrorSummary("a.vs", "b.fs", "", "#define D\n");
  EXPECT_STREQ(glsl_error_summary.text, "before|");  // nothing logged, nothing added
  glsl_build_log.Assign("0:1(1): error\n");
  // The empty path and the nullptr path both produce no heading line.
  AppendGlslErrorSummary("a.vs", "", nullptr, "#define D\n");
  EXPECT_STREQ(glsl_build_log.text, "<black>a.vs\n#define D\n\n<white>0:1(1): error\n");
  EXPECT_STREQ(glsl_error_summary.text, "before|<black>a.vs\n#define D\n\n<white>0:1(1): error\n");
  glsl_build_log.Assign("");
  // The build log and the previous summary are put back so later tests start from them.
  glsl_error_summary.Assign(saved_summary.c_str());
}

// FILL_FACTOR comes only from the slot defines. A local size of 8 and two work groups give 16
// invocations, indices 0 to 15, each writing 7 times its index.
TEST_F(GlslPrograms, ComputeShaderBuildsAndRuns) {
  const char* text =
      "layout(local_size_x = 8) in;\n"
      "layout(std430, binding = 0) buffer Output { uint values[]; };\n"
      "void main() { uint i = gl_GlobalInvocationID.x; values[i] = FILL_FACTOR * i; }\n";
  RegisterGlslComputeShader(kSlotA, WriteShader("fill.shader", text).c_str(), "#define FILL_FACTOR 7u\n");
  tamber_test::LogCapture log;
  _glsl_program* p = RebuildGlslProgram(kSlotA, "");
  ASSERT_NE(p, nullptr) << log.All();
  std::vector<_attached> stages = AttachedShaders(p->program);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].type, static_cast<GLenum>(GL_COMPUTE_SHADER));
  // Compute stages begin with the 430 version line followed directly by the high-precision
  // preamble.
  EXPECT_EQ(stages[0].source.rfind(std::string("#version 430 compatibility\n") + kHigh, 0), 0u);

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // Room for 16 uints with no initial data; every element is written by the dispatch.
  glBufferData(GL_SHADER_STORAGE_BUFFER, 16 * sizeof(uint32_t), nullptr, GL_DYNAMIC_READ);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
  glUseProgram(p->program);
  glDispatchCompute(2, 1, 1);
  // The barrier orders the shader's storage writes before the glGetBufferSubData read.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  uint32_t values[16] = {};
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(values[i], 7 * i) << i;
  glUseProgram(0);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
}

// The engine's own float-to-RGBE rule, as the image codecs write it.
void ReferenceRGBE(const float c[3], unsigned char out[4]) {
  float m = std::max(c[0], std::max(c[1], c[2]));
  if (m < 1e-32f) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int e = 0;
  float f = std::frexp(m, &e) * 256.0f / m;
  // The cast truncates toward zero, so 0.02 becomes 0 rather than being rounded.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<unsigned char>(c[i] * f);
  out[3] = static_cast<unsigned char>(e + 128);
}

// Buffer layout in vec4 slots, n = 8: inputs in 0 to 7, EncodeRGBE results in 8 to 15, decoded RGB
// plus luminance in 16 to 23, and the sRGB values in slot 24. Every invocation writes slot 24 with
// the same values.
TEST_F(GlslPrograms, MathIncludeHelpersMatchTheEngine) {
  const float inputs[][3] = {{1, 1, 1},      {0.5f, 0.25f, 0},   {3, 100, 0.01f}, {0.001f, 0.002f, 0.004f},
                             {65535, 1, 0},  {2, 4, 0.25f},      {0, 0, 0},       {0.75f, 0.7f, 1.9999f}};
  const int n = static_cast<int>(std::size(inputs));
  std::string text =
      "layout(local_size_x = 1) in;\n"
      "layout(std430, binding = 0) buffer Data { vec4 items[]; };\n"
      "void main() {\n"
      "  uint i = gl_GlobalInvocationID.x;\n"
      "  vec4 rgbe = EncodeRGBE(items[i].rgb);\n"
      "  items[" + std::to_string(n) + "u + i] = rgbe;\n"
      "  items[" + std::to_string(2 * n) + "u + i] = vec4(DecodeRGBE(rgbe), Luminance(items[i].rgb));\n"
      "  items[" + std::to_string(3 * n) + "u + i] = vec4(SrgbToLinear(vec3(0.0, 0.5, 1.0)), "
      "LinearToSrgb(SrgbToLinear(vec3(0.3))).r);\n"
      "}\n";
  RegisterGlslComputeShader(kSlotA, WriteShader("math.shader", text).c_str(), "");
  tamber_test::LogCapture log;
  _glsl_program* p = RebuildGlslProgram(kSlotA, "");
  ASSERT_NE(p, nullptr) << log.All();

  // 4n vec4 slots, 128 floats for eight inputs; the unused tail stays zero.
  std::vector<float> data(static_cast<size_t>(4 * n) * 4, 0.0f);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) data[static_cast<size_t>(i) * 4 + k] = inputs[i][k];
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
               GL_DYNAMIC_READ);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
  glUseProgram(p->program);
  // With a local size of 1, n work groups give exactly one invocation per input.
  glDispatchCompute(static_cast<GLuint>(n), 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(data.size() * sizeof(float)),
                     data.data());
  glUseProgram(0);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glDeleteBuffers(1, &buffer);

  for (int i = 0; i < n; ++i) {
    unsigned char expected[4];
    ReferenceRGBE(inputs[i], expected);
    const float* rgbe = &data[static_cast<size_t>(n + i) * 4];
    const float* decoded = &data[static_cast<size_t>(2 * n + i) * 4];
    float m = std::max(inputs[i][0], std::max(inputs[i][1], inputs[i][2]));
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(static_cast<int>(std::lround(rgbe[k] * 255.0f)), expected[k]) << "input " << i << " byte " << k;
    // Truncation loses less than one mantissa step, 2^(e-8), which is at most m/128 because m is
    // at least 2^(e-1). The 1e-30 keeps the tolerance above zero for the all-zero input.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(decoded[k], inputs[i][k], m / 128.0f + 1e-30f) << "input " << i;
    // Rec. 709 luminance weights; the tolerance grows with the value once it passes 1.
    float luminance = 0.2126f * inputs[i][0] + 0.7152f * inputs[i][1] + 0.0722f * inputs[i][2];
    EXPECT_NEAR(decoded[3], luminance, 1e-4f * std::max(1.0f, luminance)) << "input " << i;
  }
  // Slot 24 holds SrgbToLinear of 0, 0.5 and 1, checked against the standard sRGB curve, plus 0.3
  // sent through both conversions and back.
  const float* srgb = &data[static_cast<size_t>(3 * n) * 4];
  EXPECT_NEAR(srgb[0], 0.0f, 1e-6f);
  EXPECT_NEAR(srgb[1], 0.21404f, 1e-4f);
  EXPECT_NEAR(srgb[2], 1.0f, 1e-5f);
  EXPECT_NEAR(srgb[3], 0.3f, 1e-4f);
}

// Each out-of-range id must be refused by all three registration calls, each logging once, and
// must yield no program and a "not rebuilt" log line from RebuildGlslProgram.
TEST_F(GlslPrograms, IdsOutsideTheTableAreRefused) {
  const int32_t ids[] = {-1, kGlslProgramSlots, 5000, INT32_MIN};
  for (int32_t id : ids) {
    tamber_test::LogCapture log;
    EXPECT_FALSE(RegisterGlslProgram(id, "data://glsl_shaders/simple.vs", "data://glsl_shaders/simple.fs", "", ""));
    EXPECT_FALSE(RegisterGlslShaderFile(id, "data://x.shader", ""));
    EXPECT_FALSE(RegisterGlslComputeShader(id, "data://x.shader", ""));
    EXPECT_EQ(log.Count("registration of"), 3u) << log.All();
    EXPECT_EQ(GetGlslProgram(id), nullptr);
    EXPECT_EQ(RebuildGlslProgram(id, ""), nullptr);
    EXPECT_TRUE(log.Contains("not rebuilt")) << log.All();
  }
  // The last valid id and id 0 are both accepted, so the valid range is 0 up to kGlslProgramSlots
  // - 1; empty paths do not make registration fail.
  EXPECT_TRUE(RegisterGlslProgram(kGlslProgramSlots - 1, "", "", "", ""));
  EXPECT_TRUE(RegisterGlslProgram(0, "data://glsl_shaders/simple.vs", "data://glsl_shaders/simple.fs", "", ""));
}

// DeleteAllGlslPrograms first, so no program built by an earlier test can hide whether registering
// builds anything.
TEST_F(GlslPrograms, EngineTableRegistersWithoutBuilding) {
  DeleteAllGlslPrograms();
  RegisterEngineGlslPrograms();
  EXPECT_EQ(GetGlslProgram(PROGRAM_SIMPLE), nullptr);  // registration builds nothing
  const _glsl_program_slot& simple = glsl_program_registry[PROGRAM_SIMPLE];
  EXPECT_EQ(simple.kind, GLSL_KIND_PAIR);
  EXPECT_STREQ(simple.path0.text, "data://glsl_shaders/simple.vs");
  EXPECT_STREQ(simple.path1.text, "data://glsl_shaders/simple.fs");
  EXPECT_STREQ(simple.path2.text, "");
  const _glsl_program_slot& mirror = glsl_program_registry[PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR];
  EXPECT_STREQ(mirror.defines.text, "#define LIGHTMAPPED\n#define MIRROR\n#undef REFLECTION\n");
  const _glsl_program_slot& light = glsl_program_registry[PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT];
  EXPECT_EQ(light.kind, GLSL_KIND_SHADER_FILE);
  EXPECT_STREQ(light.path0.text, "data://glsl_shaders/radiosity_lightprobe.shader");
  EXPECT_STREQ(light.defines.text, "#define LIGHT\n");
  // Every id of the start-up table is registered; the level programs (70 to 72) are the level
  // module's, with its defines.
  const int32_t table[] = {0, 1, 44, 45, 48, 47, 46, 43, 49, 50, 51, 4, 7,
                           3, 6, 5, 8, 9, 91, 92, 515, 516, 517, 518, 519, 300, 301, 128};
  // Each start-up id must be marked registered.
  for (int32_t id : table) EXPECT_EQ(glsl_program_registry[id].registered, 1) << id;
  // Pins the table above at 28 ids.
  EXPECT_EQ(std::size(table), 28u);

  // A full build makes program 0 from the shipped sources.
  tamber_test::LogCapture log;
  BuildAllGlslPrograms("");
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  // The shipped simple.vs must be found during a full build.
  EXPECT_EQ(log.Count("!warning: shader source data://glsl_shaders/simple.vs not found.\n"), 0u);
}

// Programs of engine slots and test slots must both be deleted. Registrations survive, since the
// later BuildAllGlslPrograms rebuilds program 0 without registering again.
TEST_F(GlslPrograms, DeleteAllReleasesThePrograms) {
  RegisterEngineGlslPrograms();
  RegisterGlslProgram(kSlotA, WriteShader("del.vs", kPlainVertex).c_str(), WriteShader("del.fs", kPlainFragment).c_str(),
                      "", "");
  BuildAllGlslPrograms("");
  _glsl_program* a = GetGlslProgram(kSlotA);
  ASSERT_NE(a, nullptr);
  GLuint names[2] = {GetGlslProgram(PROGRAM_SIMPLE)->program, a->program};
  DeleteAllGlslPrograms();
  EXPECT_EQ(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  EXPECT_EQ(GetGlslProgram(kSlotA), nullptr);
  for (GLuint n : names) EXPECT_FALSE(glIsProgram(n));
  BuildAllGlslPrograms("");
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
}

// Nulls GLEW's glCreateShader entry point to stand for missing GLSL. BuildAllGlslPrograms and
// RebuildGlslProgram must each log the error once and build nothing.
TEST_F(GlslPrograms, WithoutGlslNothingIsCalled) {
  RegisterEngineGlslPrograms();
  PFNGLCREATESHADERPROC saved = glCreateShader;
  glCreateShader = nullptr;
  tamber_test::LogCapture log;
  BuildAllGlslPrograms("");
  EXPECT_EQ(RebuildGlslProgram(PROGRAM_SIMPLE, ""), nullptr);
  // Restored right after the two calls, before any check, so later code and TearDown get the real
  // entry point.
  glCreateShader = saved;
  EXPECT_EQ(log.Count("!!!error: no GLSL support, programs not built.\n"), 2u) << log.All();
  EXPECT_EQ(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  BuildAllGlslPrograms("");
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
}

}  // namespace
