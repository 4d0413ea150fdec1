/*
 * Defines the engine's fixed render targets and manages the life of one. Init checks the size and
 * depth kind, drops the old GL objects, and builds a colour texture, an optional depth attachment
 * and the framebuffer. It then binds the framebuffer once to test that it is complete, and
 * releases everything if it is not. Bind refuses a target that has no framebuffer, and logs this
 * only once until the next Init. Release returns a target to its zeroed state, so Usable reports
 * false.
 */
#include "scene/pp_buffer.h"

#include <GL/glew.h>

#include "core/gl_utils.h"
#include "core/log.h"

_pp_buffer main_target;
_pp_buffer mirror_targets[kMirrorTargetCount];
_pp_buffer ssao_targets[kSsaoTargetCount];
_pp_buffer glow_filter_target;
_pp_buffer glow_targets[kGlowTargetCount];

namespace {

constexpr char kInitTag[] = "_pp_buffer::Init";

}  // namespace

// Bounds-checked: with four targets, index 3 gives the last one and index 4 gives null, so callers
// must test the result before drawing.
_pp_buffer* MirrorTarget(uint32_t index) { return index < kMirrorTargetCount ? &mirror_targets[index] : nullptr; }

void _pp_buffer::Release() {
  // The framebuffer and renderbuffer entry points are loaded by GLEW at run time, so they are
  // called only when loaded; glDeleteTextures is core GL and is called directly.
  if (framebuffer && glDeleteFramebuffers) glDeleteFramebuffers(1, &framebuffer);
  if (color_texture) glDeleteTextures(1, &color_texture);
  if (depth_renderbuffer && glDeleteRenderbuffers) glDeleteRenderbuffers(1, &depth_renderbuffer);
  if (depth_texture) glDeleteTextures(1, &depth_texture);
  // With every name zero, a second Release deletes nothing.
  framebuffer = color_texture = depth_texture = depth_renderbuffer = 0;
  width = height = 0;
}

bool _pp_buffer::Init(int32_t new_width, int32_t new_height, int32_t depth_kind, bool mipmapped) {
  if (new_width <= 0 || new_height <= 0) {
    engine_log("!!!error: %s: size %d x %d refused.\n", kInitTag, new_width, new_height);
    return false;
  }
  // Only the three _pp_depth_kind values 0 to 2 are accepted, so a depth kind of 3 is refused
  // before anything is released.
  if (depth_kind < PP_DEPTH_NONE || depth_kind > PP_DEPTH_TEXTURE) {
    engine_log("!!!error: %s: depth kind %d refused.\n", kInitTag, depth_kind);
    return false;
  }
  // From here on, a failure leaves the buffer released rather than as it was. A re-Init at a new
  // size does not keep the old objects.
  Release();
  // Resets the flag so that the next Bind on this target logs again if the new target turns out to
  // be unusable.
  bind_refusal_logged = false;
  width = new_width;
  height = new_height;

  // Eight bits per channel: 4-4-4-4 texels posterize the whole picture to 16 levels per
  // channel whenever it passes through a target (glow, ambient occlusion, mirrors, stereo).
  CreateTexture2D(color_texture, width, height, false, mipmapped, true, true, 8);
  CheckGLError(kInitTag, __LINE__);

  // For PP_DEPTH_NONE the attachment stays default-constructed and is passed to tbCreateFBO as is.
  _fbo_attachment depth;
  if (depth_kind == PP_DEPTH_RENDERBUFFER) {
    CreateDepthRenderbuffer(depth_renderbuffer, width, height, 16);
    depth = _fbo_attachment::Renderbuffer(depth_renderbuffer);
  } else if (depth_kind == PP_DEPTH_TEXTURE) {
    CreateDepthTexture(depth_texture, width, height, 24, false, true);
    depth = _fbo_attachment::Texture(depth_texture);
  }
  CheckGLError(kInitTag, __LINE__);

  tbCreateFBO(framebuffer, _fbo_attachment::Texture(color_texture), depth);
  CheckGLError(kInitTag, __LINE__);

  bool complete = false;
  if (framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // A nonzero result from CheckFBOStatus counts as a failure here, so complete is its negation.
    complete = !CheckFBOStatus(kInitTag, __LINE__);
    // Restores the default framebuffer, so the completeness test does not leave later drawing
    // aimed at this target.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  if (!complete) {
    // Drawing into an incomplete framebuffer fails silently every frame; nobody may use it.
    engine_log("!!!error: %s: render target %d x %d is not complete and is not used.\n", kInitTag, width, height);
    Release();
  }
  return complete;
}

bool _pp_buffer::Bind() const {
  if (!Usable()) {
    if (!bind_refusal_logged) engine_log("!!!error: _pp_buffer::Bind: target is not usable.\n");
    bind_refusal_logged = true;
    return false;
  }
  // The viewport must follow the target's own size, which can differ from the window and from
  // other targets, such as the smaller glow levels.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  return true;
}
