/*
 * Probes the OpenGL and OpenAL drivers, and creates textures, renderbuffers and framebuffers.
 * ProbeGlCapabilities must run once a GL context is current and before the creators. It
 * initialises GLEW, fills the shared gl_limits and gl_capabilities, and logs them; the creators
 * then read gl_capabilities to choose clamp and mipmap parameters. Each creator binds its new
 * object, sets it up and unbinds it, leaving 0 bound on that target. Framebuffer helpers check the
 * loader's entry points first and log instead of calling missing ones. CheckGLError and
 * CheckFBOStatus turn GL status codes into log lines.
 */
#include "core/gl_utils.h"

#include <GL/glew.h>
#include <AL/al.h>
#include <AL/alc.h>

#include <cstring>

#include "core/log.h"

// Zero until ProbeGlCapabilities fills them, so every capability reads false before probing.
_gl_capabilities gl_capabilities = {};
_gl_limits gl_limits = {};

namespace {

// glGetString and alGetString return null on error, so logging gets an empty text instead.
const char* TextOrEmpty(const void* text) { return text ? static_cast<const char*>(text) : ""; }

const char* GlString(GLenum name) { return TextOrEmpty(glGetString(name)); }

const char* AlString(ALenum name) { return TextOrEmpty(alGetString(name)); }

GLint ReadLimit(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// glGenerateMipmap is a loader pointer, and it is null when the driver does not export it.
bool HasGenerateMipmap() { return glGenerateMipmap != nullptr; }

// The facade carries on without framebuffer objects; these helpers must not call through
// the loader's empty entries then.
bool HasFramebufferEntryPoints() {
  return glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D && glFramebufferRenderbuffer &&
         glCheckFramebufferStatus && glGenRenderbuffers && glBindRenderbuffer && glRenderbufferStorage;
}

void LogNoFramebuffers(const char* tag) { engine_log("!!!error: %s: no FBO support.\n", tag); }

// GL_CLAMP_TO_EDGE is used only when the edge_clamp word was found; otherwise the older GL_CLAMP
// is used.
GLint ClampMode() { return gl_capabilities.edge_clamp ? GL_CLAMP_TO_EDGE : GL_CLAMP; }

}  // namespace

// Returns whether an AL context is current; the strings are logged in either case, as empty texts
// if AL gives none.
bool LogAudioInfo() {
  const bool current = alcGetCurrentContext() != nullptr;
  engine_log("AL vendor: %s", AlString(AL_VENDOR));
  engine_log("AL renderer: %s", AlString(AL_RENDERER));
  engine_log("AL version: %s", AlString(AL_VERSION));
  engine_log("AL extensions: %s", AlString(AL_EXTENSIONS));
  return current;
}

bool ProbeGlCapabilities() {
  // glewExperimental must be set before glewInit; it makes GLEW load every entry point the driver
  // exports, not only those of listed extensions.
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  if (status != GLEW_OK) {
    // On failure nothing is probed, so limits and capabilities stay zero.
    engine_log("!!!error: glewInit: %s\n", TextOrEmpty(glewGetErrorString(status)));
    return false;
  }
  engine_log("GL vendor: %s", GlString(GL_VENDOR));
  engine_log("GL renderer: %s", GlString(GL_RENDERER));
  engine_log("GL version: %s", GlString(GL_VERSION));
  const char* extensions = GlString(GL_EXTENSIONS);
  engine_log("GL extensions: %s", extensions);

  // Asking for the anisotropy limit without the extension would leave a GL error behind for
  // the next unrelated check to report.
  gl_limits.max_anisotropy = (GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic)
                                 ? ReadLimit(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)
                                 : 0;
  gl_limits.max_texture_size = ReadLimit(GL_MAX_TEXTURE_SIZE);
  gl_limits.max_cube_texture_size = ReadLimit(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
  gl_limits.max_vertex_attribs = ReadLimit(GL_MAX_VERTEX_ATTRIBS);
  gl_limits.max_vertex_uniform_vectors = ReadLimit(GL_MAX_VERTEX_UNIFORM_VECTORS);
  gl_limits.max_vertex_texture_units = ReadLimit(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
  gl_limits.max_varying_vectors = ReadLimit(GL_MAX_VARYING_VECTORS);
  gl_limits.max_fragment_uniform_vectors = ReadLimit(GL_MAX_FRAGMENT_UNIFORM_VECTORS);
  gl_limits.max_texture_units = ReadLimit(GL_MAX_TEXTURE_IMAGE_UNITS);

  static constexpr struct {
    const char* word;
    bool _gl_capabilities::*flag;
  } kWords[] = {
      {"vertex_buffer_object", &_gl_capabilities::vertex_buffer_object},
      {"framebuffer_object", &_gl_capabilities::framebuffer_object},
      {"pixel_buffer_object", &_gl_capabilities::pixel_buffer_object},
      {"vertex_program", &_gl_capabilities::vertex_program},
      {"fragment_program", &_gl_capabilities::fragment_program},
      {"geometry_program", &_gl_capabilities::geometry_program},
      {"draw_buffers", &_gl_capabilities::draw_buffers},
      {"texture3D", &_gl_capabilities::texture3D},
      {"generate_mipmap", &_gl_capabilities::generate_mipmap},
      {"s3tc", &_gl_capabilities::s3tc},
      {"edge_clamp", &_gl_capabilities::edge_clamp},
      {"element_index_uint", &_gl_capabilities::element_index_uint},
      {"fragment_precision_high", &_gl_capabilities::fragment_precision_high},
      {"mapbuffer", &_gl_capabilities::mapbuffer},
      {"texture_npot", &_gl_capabilities::texture_npot},
      {"depth_texture", &_gl_capabilities::depth_texture},
      {"discard_framebuffer", &_gl_capabilities::discard_framebuffer},
      {"multisampled_render_to_texture", &_gl_capabilities::multisampled_render_to_texture},
      {"map_buffer_range", &_gl_capabilities::map_buffer_range},
  };
  // A flag is set when its word occurs anywhere in the extension string, so "framebuffer_object"
  // matches both the ARB and EXT names. Any extension name containing the word counts.
  for (const auto& entry : kWords) gl_capabilities.*entry.flag = std::strstr(extensions, entry.word) != nullptr;

  engine_log("GL max. aniso: %d", gl_limits.max_anisotropy);
  engine_log("GL max. 2D texture size: %d", gl_limits.max_texture_size);
  engine_log("GL max. cube texture size: %d", gl_limits.max_cube_texture_size);
  engine_log("GL max. vertex shader attribs: %d", gl_limits.max_vertex_attribs);
  engine_log("GL max. vertex shader uniforms: %d", gl_limits.max_vertex_uniform_vectors);
  engine_log("GL max. vertex shader images: %d", gl_limits.max_vertex_texture_units);
  engine_log("GL max. shader varyings: %d", gl_limits.max_varying_vectors);
  engine_log("GL max. fragment shader uniforms: %d", gl_limits.max_fragment_uniform_vectors);
  engine_log("GL max. fragment shader images: %d", gl_limits.max_texture_units);
  engine_log("GL_OES_element_index_uint: %d", static_cast<int>(gl_capabilities.element_index_uint));
  engine_log("GL_OES_fragment_precision_high: %d", static_cast<int>(gl_capabilities.fragment_precision_high));
  engine_log("GL_OES_mapbuffer: %d", static_cast<int>(gl_capabilities.mapbuffer));
  engine_log("GL_EXT_map_buffer_range: %d", static_cast<int>(gl_capabilities.map_buffer_range));
  engine_log("GL_OES_texture_npot: %d", static_cast<int>(gl_capabilities.texture_npot));
  engine_log("GL_OES_depth_texture: %d", static_cast<int>(gl_capabilities.depth_texture));
  engine_log("GL_EXT_discard_framebuffer: %d", static_cast<int>(gl_capabilities.discard_framebuffer));
  engine_log("GL_EXT_multisampled_render_to_texture: %d",
             static_cast<int>(gl_capabilities.multisampled_render_to_texture));
  return true;
}

void CreateTexture2D(unsigned int& texture, int width, int height, bool luminance_alpha, bool mipmap, bool linear,
                     bool clamp, int bits) {
  // The old texture is deleted first, so the same handle can be recreated at a new size.
  if (texture != 0) {
    glDeleteTextures(1, &texture);
    texture = 0;
  }
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);

  const bool has_generate = HasGenerateMipmap();
  // Mipmaps are used only when they can be generated: through glGenerateMipmap, or failing that,
  // the generate_mipmap texture parameter.
  const bool mipmaps = mipmap && (has_generate || gl_capabilities.generate_mipmap);
  GLint min_filter, mag_filter;
  if (linear) {
    min_filter = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    mag_filter = GL_LINEAR;
  } else {
    min_filter = mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    mag_filter = GL_NEAREST;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  const GLint wrap = clamp ? ClampMode() : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // The parameter path must be set before glTexImage2D, so the driver builds the levels when level
  // 0 is specified.
  if (mipmaps && !has_generate) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);

  // luminance_alpha takes precedence over bits. Then 16 and 32 give half- and full-float RGBA,
  // 4444 gives packed 16-bit RGBA, and any other value gives 8-bit RGBA. Only storage is reserved;
  // no pixels are uploaded.
  if (luminance_alpha) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, width, height, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                 nullptr);
  } else if (bits == 16) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  } else if (bits == 32) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  } else if (bits == 4444) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, nullptr);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  // glGenerateMipmap needs level 0 to exist, so it comes after glTexImage2D.
  if (mipmaps && has_generate) glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Unlike CreateTexture2D, this does not delete a texture already held in texture; the name is
// simply overwritten.
void CreateDepthTexture(unsigned int& texture, int width, int height, int bits, bool compare, bool linear) {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, ClampMode());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, ClampMode());
  // Compare mode makes sampling return the result of a depth test against the R coordinate.
  // GL_LESS passes when that reference is below the stored depth.
  if (compare) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
  }
  // bits 24 and 32 select those depth formats; any other value gives 16-bit depth.
  if (bits == 24) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
  } else if (bits == 32) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
                 nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void CreateCubeTexture(unsigned int& texture, int width, int height, bool hdr, bool mipmap) {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  // The six faces are GL_TEXTURE_CUBE_MAP_POSITIVE_X + 0..5, in GL's face order. hdr picks
  // half-float RGBA faces, otherwise 8-bit RGB.
  for (GLenum face = 0; face < 6; ++face) {
    if (hdr)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                   nullptr);
  }
  // The mipmapped min filter is set after all faces exist; levels are generated only when
  // glGenerateMipmap is available.
  if (mipmap) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    if (HasGenerateMipmap()) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

// Depth cube faces are always 16-bit with nearest filtering and edge clamping.
void CreateCubeDepthTexture(unsigned int& texture, int width, int height) {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  for (GLenum face = 0; face < 6; ++face)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_DEPTH_COMPONENT16, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_SHORT, nullptr);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

void CreateDepthRenderbuffer(unsigned int& renderbuffer, int width, int height, int bits) {
  // Without the entry points, renderbuffer is set to 0, so the caller holds no object.
  if (!HasFramebufferEntryPoints()) {
    renderbuffer = 0;
    LogNoFramebuffers("CreateDepthRenderbuffer");
    return;
  }
  // Uses the same bits rule as CreateDepthTexture: 24 and 32 are kept, and anything else gives 16.
  const GLenum format = bits == 24 ? GL_DEPTH_COMPONENT24 : bits == 32 ? GL_DEPTH_COMPONENT32 : GL_DEPTH_COMPONENT16;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

bool tbCreateFBO(unsigned int& framebuffer, _fbo_attachment colour, _fbo_attachment depth) {
  if (!HasFramebufferEntryPoints()) {
    framebuffer = 0;
    LogNoFramebuffers("tbCreateFBO");
    return false;
  }
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Colour goes to attachment 0 and depth to the depth point. An attachment whose name is 0 is
  // skipped, so either can be left out.
  const struct {
    _fbo_attachment object;
    GLenum point;
  } attachments[] = {{colour, GL_COLOR_ATTACHMENT0}, {depth, GL_DEPTH_ATTACHMENT}};
  for (const auto& a : attachments) {
    if (a.object.name == 0) continue;
    // is_renderbuffer decides whether the name is attached as a renderbuffer or as level 0 of a 2D
    // texture.
    if (a.object.is_renderbuffer)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, a.point, GL_RENDERBUFFER, a.object.name);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, a.point, GL_TEXTURE_2D, a.object.name, 0);
  }
  // The status must be checked while the new framebuffer is still bound. CheckFBOStatus returns
  // true when it is not complete, which also logs a warning here.
  const bool incomplete = CheckFBOStatus("tbCreateFBO", 613);
  if (incomplete) engine_log("!warning: rossz glIsRenderbuffer vizsgalat?");
  // The default framebuffer is restored even on failure. The incomplete object is not deleted, and
  // its name stays in framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return !incomplete;
}

// Reads and clears one pending error flag, so further queued errors are left for later checks.
// Returns true when an error was logged; tag and line only label the log line.
bool CheckGLError(const char* tag, int line) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return false;
  const char* name;
  switch (error) {
    case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
    case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
    case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
    case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
    case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
    case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
    case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
    default: name = "unknown GL error"; break;
  }
  engine_log("glGetError: %s - %d, %s", name, line, tag ? tag : "");
  return true;
}

bool CheckFBOStatus(const char* tag, int line) {
  // Without glCheckFramebufferStatus the status is 0, which is never complete, so the
  // unknown-error line is logged and true is returned.
  const GLenum status = glCheckFramebufferStatus ? glCheckFramebufferStatus(GL_FRAMEBUFFER) : 0;
  if (status == GL_FRAMEBUFFER_COMPLETE) return false;
  const char* name;
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT: name = "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS"; break;
    case GL_FRAMEBUFFER_UNSUPPORTED: name = "GL_FRAMEBUFFER_UNSUPPORTED"; break;
    default: name = "unknown FBO GL error"; break;
  }
  engine_log("glCheckFramebufferStatus: %s - %d, %s", name, line, tag ? tag : "");
  return true;
}
