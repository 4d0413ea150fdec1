// tamberSDK::RenderStereo (both eyes side by side in main_target, shown as an anaglyph or as
// two lens-corrected halves) and tamberSDK::Resize (window size and every render target).
#include <GL/glew.h>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "engine/render.h"
#include "engine/tamber_sdk.h"
#include "scene/camera.h"
#include "scene/pp_buffer.h"
#include "scene/render_list.h"
#include "scene/text_queue.h"
#include "scene/trail_renderer.h"

namespace {

char stereo_report;

// Sets the viewport to one half of the target, with eye 1 starting at x = half_width. It also sets
// the inverse resolution to that half's size: a 1280-pixel-wide target gives 1/640.
void EyeViewport(int eye, int32_t half_width, int32_t height) {
  glViewport(eye * half_width, 0, half_width, height);
  inverse_resolution[0] = 1.0f / static_cast<float>(half_width);
  inverse_resolution[1] = 1.0f / static_cast<float>(height);
}

// Draws one full-screen strip of four client-side corners with the anaglyph program, which reads
// texture unit 0. The back buffer is cleared even when the program is missing, so the window shows
// the clear colour.
void ShowAnaglyph() {
  const _glsl_program* p = GetGlslProgram(PROGRAM_ANAGLYPH);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!p) return;
  static const float corners[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  glUseProgram(p->program);
  if (p->color_map >= 0) glUniform1i(p->color_map, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, corners);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Draws each eye's quad over its half of the screen (x from -1 to 0, then 0 to 1). Both quads use
// texture coordinates 0..1, so the third component, 0 or 0.5, is the only attribute that differs
// between the halves.
void ShowLensHalves() {
  const _glsl_program* p = GetGlslProgram(PROGRAM_BARREL_DISTORTION);
  if (!p) return;
  glUseProgram(p->program);
  if (p->color_map >= 0) glUniform1i(p->color_map, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
  for (int eye = 0; eye < 2; ++eye) {
    const float x0 = eye == 0 ? -1.0f : 0.0f, x1 = x0 + 1.0f;
    const float offset = eye == 0 ? 0.0f : 0.5f;
    const float corners[12] = {x0, -1, 0, x1, -1, 0, x0, 1, 0, x1, 1, 0};
    const float texcoords[12] = {0, 0, offset, 1, 0, offset, 0, 1, offset, 1, 1, offset};
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, corners);
    glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 3, GL_FLOAT, GL_FALSE, 0, texcoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
}

}  // namespace

// Draws the scene once per half of main_target in each of two loops, runs SSAO once between those
// loops over the whole target, and then composites the result into the window.
void tamberSDK::RenderStereo(int mode) {
  if (!main_target.Usable()) {
    // Both eyes live in the main target; without it the frame is drawn once.
    if (ReportOnce(&stereo_report, "no main target"))
      engine_log("!!!error: stereo frames need the main render target; drawing plain frames instead.\n");
    Render();
    return;
  }
  const float* f = global_parameters.f;
  const uint32_t* u = global_parameters.u;
  BeginFrame();

  // This is at least 1, so a target only one pixel wide still gives a viewport and a finite
  // inverse resolution.
  const int32_t half_width = main_target.width / 2 > 0 ? main_target.width / 2 : 1;
  const int32_t height = main_target.height;
  const _render_list& list = main_render_list;

  for (int eye = 0; eye < 2; ++eye) {
    main_target.Bind();
    EyeViewport(eye, half_width, height);
    // glClear ignores the viewport, so the whole target is cleared once, before eye 0; clearing
    // again for eye 1 would wipe out eye 0's half. The projection uses one half's aspect: 1280 x
    // 720 gives 640 / 720, about 0.89.
    if (eye == 0) {
      glDepthMask(GL_TRUE);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      const float aspect = screen_size.height > 0
                               ? static_cast<float>(screen_size.width) * 0.5f / static_cast<float>(screen_size.height)
                               : 1.0f;
      main_camera.SetPerspective(f[24] * 0.5f, aspect, f[25], f[26], -1);
      main_camera.SetStereo(f[40], f[41]);
    }
    // Only the per-eye view changes between the two eyes.
    main_camera.LoadEye(eye);
    if (u[0]) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glLineWidth(2.0f);
    }
    RenderBSPPass(list, main_camera, false, true);
    DrawMeshList(list.meshes, main_camera);
    if (u[0]) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glLineWidth(1.0f);
    }
  }

  glDisable(GL_CULL_FACE);
  RenderSsao();

  for (int eye = 0; eye < 2; ++eye) {
    glEnable(GL_DEPTH_TEST);
    main_target.Bind();
    EyeViewport(eye, half_width, height);
    main_camera.LoadEye(eye);
    if (list.sky_id >= 0) {
      glDisable(GL_CULL_FACE);
      DrawSkyPass(list.sky_id, main_camera);
    }
    if (u[0]) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glLineWidth(1.0f);
    }
    RenderBSPPass(list, main_camera, true, false);
    trail_renderer.Draw(main_camera);
    if (u[0]) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glLineWidth(1.0f);
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    DrawTextQueue();
  }
  frame_statistics.triangles += trail_renderer.triangles;
  frame_statistics.draw_calls += trail_renderer.draw_calls;

  // Only modes 0 and 1 draw into the window; any other mode just restores the default framebuffer.
  if (mode == 0 || mode == 1) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, screen_size.width, screen_size.height);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, main_target.color_texture);
    // Both composites minify parts of the target: its mip levels must be this frame's.
    glGenerateMipmap(GL_TEXTURE_2D);
    // The composites pass client-side arrays, which GL reads from memory only while no array
    // buffer is bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (mode == 0)
      ShowAnaglyph();
    else
      ShowLensHalves();
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glUseProgram(0);
  // The text queue is drawn for each eye and emptied only here, so both eyes show the same text.
  ClearTextQueue();
}

void tamberSDK::Resize(int width, int height, int width2, int height2) {
  if (width <= 0 || height <= 0 || width2 <= 0 || height2 <= 0) {
    // A minimised window reports zero sizes: the targets keep what they have.
    engine_log("!warning: Resize(%d, %d, %d, %d) ignored, sizes must be positive.\n", width, height, width2, height2);
    return;
  }
  uint32_t* u = global_parameters.u;
  screen_size.width = width;
  screen_size.height = height;

  const bool main_made = main_target.Init(width2, height2, PP_DEPTH_TEXTURE, true);
  bool mirrors_made = true;
  // Init comes before && so that every target is still made after an earlier one fails.
  for (_pp_buffer& target : mirror_targets)
    mirrors_made = target.Init(width2, height2, PP_DEPTH_RENDERBUFFER, false) && mirrors_made;

  if (main_made) {
    bool ssao_made = true;
    for (_pp_buffer& target : ssao_targets)
      ssao_made = target.Init(width2 / 2, width2 / 2, PP_DEPTH_NONE, false) && ssao_made;
    bool glow_made = glow_filter_target.Init(width2, height2, PP_DEPTH_NONE, false);
    int32_t w = width2, h = height2;
    // Four levels of three targets each, with every level halving the previous size: 1920 x 1080
    // gives 960 x 540, 480 x 270, 240 x 135 and 120 x 67.
    for (int level = 0; level < 4; ++level) {
      w /= 2;
      h /= 2;
      for (int k = 0; k < 3; ++k)
        glow_made = glow_targets[3 * level + k].Init(w, h, PP_DEPTH_NONE, false) && glow_made;
    }
    if (!ssao_made) u[18] = 0;
    if (!glow_made) u[13] = 0;
  } else {
    // Glow and ambient occlusion both read the main target.
    u[13] = 0;
    u[18] = 0;
  }
  if (!mirrors_made) u[16] = 1;
}
