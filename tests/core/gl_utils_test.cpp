#include <gtest/gtest.h>

#include <GL/glew.h>
#include <AL/al.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/gl_utils.h"
#include "support/gl_readback.h"
#include "support/harness.h"

namespace {

class GlUtils : public tamber_test::GlTest {};

GLint TexLevel(GLenum target, GLint level, GLenum parameter) {
  GLint value = -1;
  glGetTexLevelParameteriv(target, level, parameter, &value);
  return value;
}

GLint TexParameter(GLenum target, GLenum parameter) {
  GLint value = -1;
  glGetTexParameteriv(target, parameter, &value);
  return value;
}

GLint Integer(GLenum name) {
  GLint value = -1;
  glGetIntegerv(name, &value);
  return value;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST_F(GlUtils, ProbeLogsStringsLimitsAndFlags) {
  tamber_test::LogCapture log;
  ASSERT_TRUE(ProbeGlCapabilities());
  const auto& lines = log.Lines();
  ASSERT_EQ(lines.size(), 21u) << log.All();
  const char* const string_prefixes[] = {"GL vendor: ", "GL renderer: ", "GL version: ", "GL extensions: "};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(StartsWith(lines[i], string_prefixes[i])) << lines[i];
  EXPECT_EQ(lines[2], std::string("GL version: ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)));

  const std::string expected[] = {
      "GL max. aniso: " + std::to_string(gl_limits.max_anisotropy),
      "GL max. 2D texture size: " + std::to_string(Integer(GL_MAX_TEXTURE_SIZE)),
      "GL max. cube texture size: " + std::to_string(Integer(GL_MAX_CUBE_MAP_TEXTURE_SIZE)),
      "GL max. vertex shader attribs: " + std::to_string(Integer(GL_MAX_VERTEX_ATTRIBS)),
      "GL max. vertex shader uniforms: " + std::to_string(Integer(GL_MAX_VERTEX_UNIFORM_VECTORS)),
      "GL max. vertex shader images: " + std::to_string(Integer(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS)),
      "GL max. shader varyings: " + std::to_string(Integer(GL_MAX_VARYING_VECTORS)),
      "GL max. fragment shader uniforms: " + std::to_string(Integer(GL_MAX_FRAGMENT_UNIFORM_VECTORS)),
      "GL max. fragment shader images: " + std::to_string(Integer(GL_MAX_TEXTURE_IMAGE_UNITS)),
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(lines[4 + i], expected[i]);
  const int32_t limits[] = {gl_limits.max_anisotropy,        gl_limits.max_texture_size,
                            gl_limits.max_cube_texture_size,   gl_limits.max_vertex_attribs,
                            gl_limits.max_vertex_uniform_vectors, gl_limits.max_vertex_texture_units,
                            gl_limits.max_varying_vectors,     gl_limits.max_fragment_uniform_vectors,
                            gl_limits.max_texture_units};
  for (int32_t limit : limits) EXPECT_GT(limit, 0);

  // The flag lines report plain substring matches of the whole extension string.
  const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const struct {
    const char* line;
    const char* word;
  } flags[] = {
      {"GL_OES_element_index_uint: ", "element_index_uint"},
      {"GL_OES_fragment_precision_high: ", "fragment_precision_high"},
      {"GL_OES_mapbuffer: ", "mapbuffer"},
      {"GL_EXT_map_buffer_range: ", "map_buffer_range"},
      {"GL_OES_texture_npot: ", "texture_npot"},
      {"GL_OES_depth_texture: ", "depth_texture"},
      {"GL_EXT_discard_framebuffer: ", "discard_framebuffer"},
      {"GL_EXT_multisampled_render_to_texture: ", "multisampled_render_to_texture"},
  };
  for (int i = 0; i < 8; ++i) {
    const bool present = extensions.find(flags[i].word) != std::string::npos;
    EXPECT_EQ(lines[13 + i], std::string(flags[i].line) + (present ? "1" : "0"));
  }
  // Desktop GL names these differently from the ES names above.
  EXPECT_TRUE(gl_capabilities.framebuffer_object);
  EXPECT_TRUE(gl_capabilities.vertex_buffer_object);
  EXPECT_TRUE(gl_capabilities.map_buffer_range);
  EXPECT_TRUE(gl_capabilities.depth_texture);
  EXPECT_EQ(gl_capabilities.texture_npot, extensions.find("texture_npot") != std::string::npos);
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(AudioInfo, LogsTheFourStringsOfTheNullDevice) {
  ASSERT_TRUE(tamber_test::EnsureAlContext());
  tamber_test::LogCapture log;
  EXPECT_TRUE(LogAudioInfo());
  const auto& lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string("AL vendor: ") + alGetString(AL_VENDOR));
  EXPECT_EQ(lines[1], std::string("AL renderer: ") + alGetString(AL_RENDERER));
  EXPECT_EQ(lines[2], std::string("AL version: ") + alGetString(AL_VERSION));
  EXPECT_EQ(lines[3], std::string("AL extensions: ") + alGetString(AL_EXTENSIONS));
  EXPECT_TRUE(StartsWith(lines[1], "AL renderer: OpenAL Soft"));
}

TEST_F(GlUtils, CreateTexture2DFormats) {
  struct Case {
    bool luminance_alpha;
    int bits;
    GLint internal_format;
    GLenum size_query;  // a component size to check
    GLint size;
  };
  const Case cases[] = {
      {false, 16, GL_RGBA16F, GL_TEXTURE_RED_SIZE, 16},
      {false, 32, GL_RGBA32F, GL_TEXTURE_ALPHA_SIZE, 32},
      {false, 4444, GL_RGBA, GL_TEXTURE_RED_SIZE, 4},
      {false, 8, GL_RGBA, GL_TEXTURE_GREEN_SIZE, 8},
      {true, 4444, GL_LUMINANCE_ALPHA, GL_TEXTURE_LUMINANCE_SIZE, 8},
      {true, 32, GL_LUMINANCE_ALPHA, GL_TEXTURE_ALPHA_SIZE, 8},
  };
  for (const Case& c : cases) {
    GLuint texture = 0;
    CreateTexture2D(texture, 64, 32, c.luminance_alpha, false, true, false, c.bits);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internal_format) << c.bits;
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 0, c.size_query), c.size) << c.bits;
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 64);
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT), 32);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
  }
}

TEST_F(GlUtils, CreateTexture2DFiltersWrapAndMipmaps) {
  struct Case {
    bool mipmap, linear, clamp;
    GLint min_filter, mag_filter, wrap;
  };
  const Case cases[] = {
      {true, true, false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
      {false, true, true, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
      {true, false, true, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
      {false, false, false, GL_NEAREST, GL_NEAREST, GL_REPEAT},
  };
  ASSERT_TRUE(gl_capabilities.edge_clamp);
  GLuint texture = 0;
  for (const Case& c : cases) {
    // The same name variable is reused: the previous texture is replaced.
    const GLuint previous = texture;
    CreateTexture2D(texture, 16, 8, false, c.mipmap, c.linear, c.clamp, 0);
    if (previous != 0 && previous != texture) {
      EXPECT_FALSE(glIsTexture(previous));
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), c.min_filter);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), c.mag_filter);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), c.wrap);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), c.wrap);
    // Generated mipmaps: the last level (1 x 1) exists.
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 4, GL_TEXTURE_WIDTH), c.mipmap ? 1 : 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glDeleteTextures(1, &texture);
}

TEST_F(GlUtils, DepthCubeAndRenderbufferFormats) {
  for (const auto& [bits, format] : {std::pair{16, GL_DEPTH_COMPONENT16}, std::pair{24, GL_DEPTH_COMPONENT24},
                                     std::pair{32, GL_DEPTH_COMPONENT32}, std::pair{8, GL_DEPTH_COMPONENT16}}) {
    GLuint texture = 0;
    CreateDepthTexture(texture, 32, 32, bits, true, false);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(TexLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(format)) << bits;
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE), GL_COMPARE_R_TO_TEXTURE);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC), GL_LESS);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);

    GLuint renderbuffer = 0;
    CreateDepthRenderbuffer(renderbuffer, 32, 16, bits);
    EXPECT_EQ(Integer(GL_RENDERBUFFER_BINDING), 0);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    GLint value = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &value);
    EXPECT_EQ(value, static_cast<GLint>(format)) << bits;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &value);
    EXPECT_EQ(value, 32);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &renderbuffer);
  }
  GLuint plain_depth = 0;
  CreateDepthTexture(plain_depth, 8, 8, 24, false, true);
  glBindTexture(GL_TEXTURE_2D, plain_depth);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE), GL_NONE);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &plain_depth);

  struct CubeCase {
    bool hdr, mipmap;
    GLint format, min_filter;
  };
  for (const CubeCase& c : {CubeCase{true, false, GL_RGBA16F, GL_LINEAR}, CubeCase{false, true, GL_RGB,
                                                                                  GL_LINEAR_MIPMAP_LINEAR}}) {
    GLuint cube = 0;
    CreateCubeTexture(cube, 32, 32, c.hdr, c.mipmap);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_CUBE_MAP), 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (GLenum face = 0; face < 6; ++face)
      EXPECT_EQ(TexLevel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_INTERNAL_FORMAT), c.format);
    EXPECT_EQ(TexLevel(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 5, GL_TEXTURE_WIDTH), c.mipmap ? 1 : 0);
    EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), c.min_filter);
    EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &cube);
  }

  GLuint cube_depth = 0;
  CreateCubeDepthTexture(cube_depth, 16, 16);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube_depth);
  for (GLenum face = 0; face < 6; ++face)
    EXPECT_EQ(TexLevel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH_COMPONENT16);
  EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glDeleteTextures(1, &cube_depth);
}

// Clears the framebuffer and reads one colour pixel and one depth value back.
void ClearAndRead(GLuint framebuffer, unsigned char rgba[4], float& depth) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, 16, 16);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClearDepth(0.25);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearDepth(1.0);
}

TEST_F(GlUtils, CompleteFramebuffersFollowTheStatedAttachmentKinds) {
  // Texture colour + renderbuffer depth, renderbuffer colour + texture depth, and a texture
  // and a renderbuffer that share one name number, which only the stated kind can tell apart.
  GLuint colour_texture = 0, depth_renderbuffer = 0, colour_renderbuffer = 0, depth_texture = 0;
  CreateTexture2D(colour_texture, 16, 16, false, false, false, true, 0);
  CreateDepthRenderbuffer(depth_renderbuffer, 16, 16, 24);
  glGenRenderbuffers(1, &colour_renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  CreateDepthTexture(depth_texture, 16, 16, 24, false, false);

  const GLuint shared_name = 4242;
  ASSERT_FALSE(glIsTexture(shared_name));
  ASSERT_FALSE(glIsRenderbuffer(shared_name));
  glBindTexture(GL_TEXTURE_2D, shared_name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, shared_name);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 16, 16);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const std::pair<_fbo_attachment, _fbo_attachment> cases[] = {
      {_fbo_attachment::Texture(colour_texture), _fbo_attachment::Renderbuffer(depth_renderbuffer)},
      {_fbo_attachment::Renderbuffer(colour_renderbuffer), _fbo_attachment::Texture(depth_texture)},
      {_fbo_attachment::Texture(shared_name), _fbo_attachment::Renderbuffer(shared_name)},
  };
  for (const auto& [colour, depth] : cases) {
    tamber_test::LogCapture log;
    GLuint framebuffer = 0;
    EXPECT_TRUE(tbCreateFBO(framebuffer, colour, depth));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
    ASSERT_NE(framebuffer, 0u);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
    unsigned char rgba[4] = {};
    float depth_value = -1.0f;
    ClearAndRead(framebuffer, rgba, depth_value);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[3], 255);
    EXPECT_NEAR(depth_value, 0.25f, 1e-3f);
    glDeleteFramebuffers(1, &framebuffer);
  }
  glDeleteTextures(1, &colour_texture);
  glDeleteTextures(1, &depth_texture);
  glDeleteRenderbuffers(1, &depth_renderbuffer);
  glDeleteRenderbuffers(1, &colour_renderbuffer);
  GLuint shared = shared_name;
  glDeleteTextures(1, &shared);
  glDeleteRenderbuffers(1, &shared);
}

TEST_F(GlUtils, IncompleteFramebufferLogsStatusAndWarning) {
  GLuint empty_texture = 0, depth_texture = 0, colour_texture = 0, small_depth = 0;
  CreateTexture2D(empty_texture, 0, 0, false, false, false, false, 0);
  CreateDepthTexture(depth_texture, 16, 16, 16, false, false);
  CreateTexture2D(colour_texture, 16, 16, false, false, false, false, 0);
  CreateDepthRenderbuffer(small_depth, 0, 0, 24);
  struct Case {
    _fbo_attachment colour, depth;
    const char* status;
  };
  const Case cases[] = {
      {{}, {}, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
      {_fbo_attachment::Texture(empty_texture), {}, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
      {_fbo_attachment::Texture(depth_texture), {}, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
      {_fbo_attachment::Texture(colour_texture), _fbo_attachment::Renderbuffer(small_depth),
       "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
  };
  for (const Case& c : cases) {
    tamber_test::LogCapture log;
    GLuint framebuffer = 0;
    EXPECT_FALSE(tbCreateFBO(framebuffer, c.colour, c.depth));
    EXPECT_NE(framebuffer, 0u);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
    ASSERT_EQ(log.Lines().size(), 2u) << log.All();
    EXPECT_EQ(log.Lines()[0], std::string("glCheckFramebufferStatus: ") + c.status + " - 613, tbCreateFBO");
    EXPECT_EQ(log.Lines()[1], "!warning: rossz glIsRenderbuffer vizsgalat?");
    glDeleteFramebuffers(1, &framebuffer);
  }
  glDeleteTextures(1, &empty_texture);
  glDeleteTextures(1, &depth_texture);
  glDeleteTextures(1, &colour_texture);
  glDeleteRenderbuffers(1, &small_depth);
}

TEST_F(GlUtils, CheckGLErrorNamesTheErrorWithLineAndTag) {
  {
    tamber_test::LogCapture log;
    EXPECT_FALSE(CheckGLError("quiet", 1));
    EXPECT_FALSE(CheckFBOStatus("quiet", 2));  // the window's framebuffer is complete
    EXPECT_TRUE(log.Lines().empty());
  }
  GLuint incomplete = 0;
  glGenFramebuffers(1, &incomplete);
  struct Case {
    const char* name;
    std::function<void()> provoke;
  };
  const Case cases[] = {
      {"GL_INVALID_ENUM", [] { glEnable(0xFFFF); }},
      {"GL_INVALID_VALUE", [] { glViewport(0, 0, -1, 4); }},
      {"GL_INVALID_OPERATION", [] { glEnd(); }},
      {"GL_STACK_UNDERFLOW",
       [] {
         glMatrixMode(GL_MODELVIEW);
         glPopMatrix();
       }},
      {"GL_INVALID_FRAMEBUFFER_OPERATION",
       [&] {
         glBindFramebuffer(GL_FRAMEBUFFER, incomplete);
         glClear(GL_COLOR_BUFFER_BIT);
         glBindFramebuffer(GL_FRAMEBUFFER, 0);
       }},
  };
  int line = 100;
  for (const Case& c : cases) {
    tamber_test::LogCapture log;
    c.provoke();
    EXPECT_TRUE(CheckGLError("tamberSDK::Render", line));
    ASSERT_EQ(log.Lines().size(), 1u) << c.name;
    EXPECT_EQ(log.Lines()[0], std::string("glGetError: ") + c.name + " - " + std::to_string(line) + ", tamberSDK::Render");
    // One error per call: the flag is cleared.
    EXPECT_FALSE(CheckGLError("tamberSDK::Render", line));
    EXPECT_EQ(log.Lines().size(), 1u);
    ++line;
  }

  tamber_test::LogCapture log;
  glBindFramebuffer(GL_FRAMEBUFFER, incomplete);
  EXPECT_TRUE(CheckFBOStatus("_room_graph::CaptureEnvironment", 461));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0],
            "glCheckFramebufferStatus: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT - 461, "
            "_room_graph::CaptureEnvironment");
  glDeleteFramebuffers(1, &incomplete);
}

}  // namespace
