// Off-screen render targets: a framebuffer with a colour texture and an optional depth
// attachment. The engine keeps a fixed set (main scene, mirrors, ambient occlusion, glow)
// that Resize sizes.
#pragma once

#include <cstdint>

enum _pp_depth_kind : int32_t {
  PP_DEPTH_NONE = 0,
  PP_DEPTH_RENDERBUFFER = 1,  // 16-bit depth renderbuffer
  PP_DEPTH_TEXTURE = 2,       // 24-bit depth texture
};

struct _pp_buffer {
  int32_t width = 0;
  int32_t height = 0;
  unsigned int framebuffer = 0;
  unsigned int color_texture = 0;
  unsigned int depth_texture = 0;
  unsigned int depth_renderbuffer = 0;
  // An unusable target says so on its first Bind only.
  mutable bool bind_refusal_logged = false;

  _pp_buffer() = default;
  _pp_buffer(const _pp_buffer&) = delete;
  _pp_buffer& operator=(const _pp_buffer&) = delete;

  // Replaces the GL objects by new ones of the size. Non-positive sizes are refused (logged,
  // the buffer stays as it was). A framebuffer that is not complete is logged and released:
  // the buffer is then unusable until the next successful Init. True when complete.
  bool Init(int32_t new_width, int32_t new_height, int32_t depth_kind, bool mipmapped);
  // Binds the framebuffer and sets the viewport to the whole target. An unusable buffer binds
  // nothing and returns false (logged once).
  bool Bind() const;
  bool Usable() const { return framebuffer != 0; }
  // Deletes every GL object and zeroes the fields.
  void Release();
};

// Only this many mirror views can be rendered per frame; further visible mirrors have no
// target and must not be drawn into one.
constexpr uint32_t kMirrorTargetCount = 4;
constexpr uint32_t kSsaoTargetCount = 3;
constexpr uint32_t kGlowTargetCount = 12;  // four levels of three

extern _pp_buffer main_target;
extern _pp_buffer mirror_targets[kMirrorTargetCount];
extern _pp_buffer ssao_targets[kSsaoTargetCount];
extern _pp_buffer glow_filter_target;
extern _pp_buffer glow_targets[kGlowTargetCount];

// Mirror target i, or null for i at or beyond the last one.
_pp_buffer* MirrorTarget(uint32_t index);
