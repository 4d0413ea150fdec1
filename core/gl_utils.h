// OpenGL capability probe, OpenAL information lines, render-target creation helpers and the
// GL error checks. Everything runs on the thread that owns the current GL context.
#pragma once

#include <cstdint>

// Set by ProbeGlCapabilities when the extension string contains the word.
struct _gl_capabilities {
  bool vertex_buffer_object;
  bool framebuffer_object;
  bool pixel_buffer_object;
  bool vertex_program;
  bool fragment_program;
  bool geometry_program;
  bool draw_buffers;
  bool texture3D;
  bool generate_mipmap;
  bool s3tc;
  bool edge_clamp;
  bool element_index_uint;
  bool fragment_precision_high;
  bool mapbuffer;
  bool texture_npot;
  bool depth_texture;
  bool discard_framebuffer;
  bool multisampled_render_to_texture;
  bool map_buffer_range;
};

struct _gl_limits {
  int32_t max_anisotropy;
  int32_t max_texture_size;
  int32_t max_cube_texture_size;
  int32_t max_vertex_attribs;
  int32_t max_vertex_uniform_vectors;
  int32_t max_vertex_texture_units;
  int32_t max_varying_vectors;
  int32_t max_fragment_uniform_vectors;
  int32_t max_texture_units;
};

extern _gl_capabilities gl_capabilities;
extern _gl_limits gl_limits;

// Logs the vendor, renderer, version and extension strings of the current OpenAL context.
// false when no context is current (the lines are logged with empty strings).
bool LogAudioInfo();
// Initialises GLEW, logs the GL strings, reads gl_limits, sets gl_capabilities and logs them.
// false (with a log line) when GLEW cannot be initialised.
bool ProbeGlCapabilities();

// Each creation helper leaves nothing bound on its target.
// Deletes an existing texture name first. bits: 16 RGBA16F, 32 RGBA32F, 4444 RGBA 4-4-4-4,
// anything else RGBA bytes; ignored with luminance_alpha.
void CreateTexture2D(unsigned int& texture, int width, int height, bool luminance_alpha, bool mipmap, bool linear,
                     bool clamp, int bits);
// bits 24 or 32, else 16. compare sets GL_COMPARE_R_TO_TEXTURE with GL_LESS.
void CreateDepthTexture(unsigned int& texture, int width, int height, int bits, bool compare, bool linear);
void CreateCubeTexture(unsigned int& texture, int width, int height, bool hdr, bool mipmap);
void CreateCubeDepthTexture(unsigned int& texture, int width, int height);
void CreateDepthRenderbuffer(unsigned int& renderbuffer, int width, int height, int bits);

// One framebuffer attachment: the caller says whether the name is a texture or a
// renderbuffer. Name 0 attaches nothing.
struct _fbo_attachment {
  unsigned int name = 0;
  bool is_renderbuffer = false;

  static _fbo_attachment None() { return {}; }
  static _fbo_attachment Texture(unsigned int n) { return {n, false}; }
  static _fbo_attachment Renderbuffer(unsigned int n) { return {n, true}; }
};

// Makes a framebuffer with the colour object at GL_COLOR_ATTACHMENT0 and the depth object at
// GL_DEPTH_ATTACHMENT. The name is returned in every case; the result is true when the
// framebuffer is complete.
bool tbCreateFBO(unsigned int& framebuffer, _fbo_attachment colour, _fbo_attachment depth);

// One glGetError: false when there is none, else logs it with the line and tag.
bool CheckGLError(const char* tag, int line);
// Status of the bound GL_FRAMEBUFFER: false when complete, else logs it with line and tag.
bool CheckFBOStatus(const char* tag, int line);
