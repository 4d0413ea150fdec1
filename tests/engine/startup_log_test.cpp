/*
 * Checks the engine's start-up log and its shader builds. The first test rebuilds, in order, the
 * lines the log must begin with: warnings for absent option keys, the option values, then the
 * sound and GL device strings, limits and extension flags, all queried live from the current
 * devices so any machine's values match. It then pins the devices to one software renderer and
 * sound library. The second test scans the whole start-up log for build warnings or failures,
 * rebuilds every program with extra defines while capturing only the new lines, and checks those
 * too.
 */
#include <gtest/gtest.h>

#include <AL/al.h>
#include <GL/glew.h>

#include <string>
#include <vector>

#include "core/glsl_programs.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// Turns a GL string query into text, giving an empty string when the driver returns null so the
// concatenations below stay defined.
std::string GlText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::string AlText(ALenum name) {
  const ALchar* text = alGetString(name);
  return text ? text : "";
}

// The value starts at 0, so a query the context rejects produces "label0" instead of reading an
// unset integer.
std::string Limit(const char* label, GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return std::string(label) + std::to_string(value);
}

// Options, sound device, GL device with its limits and flags: the first lines of the start-up,
// in this order, with the values the devices report.
TEST(StartupLog, DevicesAreDescribed) {
  const std::vector<std::string>& lines = tamber_test::StartupLog();
  const std::string extensions = GlText(GL_EXTENSIONS);
  // Tests for a substring, so an extension name with any prefix, such as "GL_ARB_" or "GL_OES_",
  // sets the flag to 1.
  auto flag = [&](const char* label, const char* word) {
    return std::string(label) + (extensions.find(word) != std::string::npos ? "1" : "0");
  };
  // Queried only when the anisotropic extension is listed, because its limit enum is meaningless
  // otherwise; without it the log shows 0.
  std::string anisotropy = "GL max. aniso: 0";
  if (extensions.find("texture_filter_anisotropic") != std::string::npos)
    anisotropy = Limit("GL max. aniso: ", GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT);
  // The harness's options give the data path, width 640 and height 480.
  const std::vector<std::string> expected = {
      "!warning: global key width2 not found",
      "!warning: global key height2 not found",
      "!warning: global key num_threads not found",
      "!warning: global key shader_defines not found",
      ".info: datapath=" + tamber_test::DataRoot(),
      ".info: width=640",
      ".info: height=480",
      ".info: width2=320",
      ".info: height2=320",
      ".info: num_threads=1",
      "AL vendor: " + AlText(AL_VENDOR),
      "AL renderer: " + AlText(AL_RENDERER),
      "AL version: " + AlText(AL_VERSION),
      "AL extensions: " + AlText(AL_EXTENSIONS),
      "GL vendor: " + GlText(GL_VENDOR),
      "GL renderer: " + GlText(GL_RENDERER),
      "GL version: " + GlText(GL_VERSION),
      "GL extensions: " + extensions,
      anisotropy,
      Limit("GL max. 2D texture size: ", GL_MAX_TEXTURE_SIZE),
      Limit("GL max. cube texture size: ", GL_MAX_CUBE_MAP_TEXTURE_SIZE),
      Limit("GL max. vertex shader attribs: ", GL_MAX_VERTEX_ATTRIBS),
      Limit("GL max. vertex shader uniforms: ", GL_MAX_VERTEX_UNIFORM_VECTORS),
      Limit("GL max. vertex shader images: ", GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS),
      Limit("GL max. shader varyings: ", GL_MAX_VARYING_VECTORS),
      Limit("GL max. fragment shader uniforms: ", GL_MAX_FRAGMENT_UNIFORM_VECTORS),
      Limit("GL max. fragment shader images: ", GL_MAX_TEXTURE_IMAGE_UNITS),
      flag("GL_OES_element_index_uint: ", "element_index_uint"),
      flag("GL_OES_fragment_precision_high: ", "fragment_precision_high"),
      flag("GL_OES_mapbuffer: ", "mapbuffer"),
      flag("GL_EXT_map_buffer_range: ", "map_buffer_range"),
      flag("GL_OES_texture_npot: ", "texture_npot"),
      flag("GL_OES_depth_texture: ", "depth_texture"),
      flag("GL_EXT_discard_framebuffer: ", "discard_framebuffer"),
      flag("GL_EXT_multisampled_render_to_texture: ", "multisampled_render_to_texture"),
  };
  // Stops before indexing past the end; the log may hold more lines than are compared.
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // The devices are the ones this machine's tests run on.
  EXPECT_EQ(GlText(GL_RENDERER).rfind("llvmpipe", 0), 0u);
  // rfind with position 0 only matches at the start, so these checks test for a prefix.
  EXPECT_EQ(GlText(GL_VERSION).rfind("4.5 (Compatibility Profile)", 0), 0u);
  EXPECT_EQ(AlText(AL_RENDERER), "OpenAL Soft");
}

TEST(StartupLog, ProgramsWithSourcesBuildCleanlyAndAgainWithNewDefines) {
  const std::vector<std::string>& lines = tamber_test::StartupLog();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);

  // Collects only lines logged while it lives, so the rebuild's output is checked apart from the
  // start-up lines.
  tamber_test::LogCapture log;
  BuildAllGlslPrograms("#define REFLECTION\n#define EMAX 256.0\n#define RGBE\n");
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  // A zero length shows that no build error was recorded during either build.
  EXPECT_EQ(glsl_error_summary.length, 0);
}

}  // namespace
