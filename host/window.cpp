/*
 * Creates and tears down the SDL2 render window with its OpenGL context, and handles its events,
 * buffer swaps, pointer and focus. CreateRenderWindow takes one reference on SDL's video subsystem
 * and sets the GL attributes before making the window. On any failing step it hands the partial
 * record to DestroyRenderWindow, which undoes only what the record's fields say was made.
 * RenderWindowProc keeps `focused` current from the event pump, and PollFocusChange compares it
 * with the value seen at its previous call.
 */
#include "host/platform.h"

#include <cstdio>

// RenderWindowProc skips size changes while this is null, so events after the engine is gone reach
// nothing.
ResizeFunction resize_callback = nullptr;

namespace {

// The step's own line on standard output (the host's log); SDL's reason on standard error.
void ReportFailure(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
}

bool SetPixelFormat(const _window_settings& settings) {
  // Resetting first keeps attributes from an earlier window from carrying over; they must be set
  // before SDL_CreateWindow to take effect.
  SDL_GL_ResetAttributes();
  // A request of 16 depth bits becomes 24; a stencil count of -8 becomes 0.
  const int depth = settings.depth_bits < 24 ? 24 : settings.depth_bits;
  const int stencil = settings.stencil_bits < 0 ? 0 : settings.stencil_bits;
  // The && chain stops at the first attribute SDL refuses, and the caller reports the failure.
  return SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY) == 0 &&
         SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8) == 0 && SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8) == 0 &&
         SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8) == 0 && SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8) == 0 &&
         SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth) == 0 &&
         SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil) == 0 &&
         SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) == 0;
}

}  // namespace

_render_window CreateRenderWindow(_window_settings& settings, bool& ok) {
  ok = false;
  _render_window result;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    ReportFailure("RegisterClass failed.\n");
    return result;
  }
  // Set at once so that every later failure releases the subsystem through DestroyRenderWindow.
  result.video_started = true;

  if (!SetPixelFormat(settings)) {
    ReportFailure("ChoosePixelFormat failed.\n");
    // DestroyRenderWindow also empties the record, which is what the caller receives.
    DestroyRenderWindow(result);
    return result;
  }

  // The desktop's own mode in fullscreen: no mode switch to undo and nothing to fail there.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  flags |= settings.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
  result.window = SDL_CreateWindow("tamber game", 0, 0, settings.width, settings.height, flags);
  if (!result.window) {
    ReportFailure("CreateWindow failed.\n");
    DestroyRenderWindow(result);
    return result;
  }
  result.window_id = SDL_GetWindowID(result.window);
  if (settings.fullscreen) SDL_ShowCursor(SDL_DISABLE);

  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(result.window);
  // refresh_rate keeps its earlier value when the display index or the mode query fails.
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0)
    settings.refresh_rate = static_cast<float>(mode.refresh_rate);
  SDL_RaiseWindow(result.window);

  result.context = SDL_GL_CreateContext(result.window);
  if (!result.context) {
    ReportFailure("wglCreateContext failed.\n");
    DestroyRenderWindow(result);
    return result;
  }
  if (SDL_GL_MakeCurrent(result.window, result.context) != 0) {
    ReportFailure("wglMakeCurrent failed.\n");
    DestroyRenderWindow(result);
    return result;
  }
  // focus_seen stays false, so a window created with focus makes the first PollFocusChange return
  // +1.
  result.focused = (SDL_GetWindowFlags(result.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  ok = true;
  return result;
}

void RenderWindowProc(_render_window& window, const SDL_Event& event) {
  // Events of other windows, and any event after the window is gone, are ignored.
  if (event.type != SDL_WINDOWEVENT || !window.window || event.window.windowID != window.window_id) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (resize_callback)
        resize_callback(event.window.data1, event.window.data2, event.window.data1, event.window.data2);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      window.focused = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      window.focused = false;
      break;
    default:
      break;
  }
}

void SwapRenderWindow(const _render_window& window) {
  if (window.window) SDL_GL_SwapWindow(window.window);
}

void RecenterCursor(const _render_window& window) {
  if (!window.window) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(window.window, &width, &height);
  SDL_WarpMouseInWindow(window.window, width / 2, height / 2);
}

int PollFocusChange(_render_window& window) {
  int change = 0;
  // With focused true and focus_seen false the result is +1, and the next call returns 0 until
  // focus changes again.
  if (window.focused && !window.focus_seen) change = 1;
  if (!window.focused && window.focus_seen) change = -1;
  window.focus_seen = window.focused;
  return change;
}

void ShowCursor(bool show) {
  // Without the video subsystem there is no pointer to change, so the call does nothing.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (show) {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
  } else {
    SDL_ShowCursor(SDL_DISABLE);
    SDL_SetRelativeMouseMode(SDL_TRUE);
  }
}

void DestroyRenderWindow(_render_window& window) {
  // Destroying the window also closes the console, even after a failed CreateRenderWindow.
  CloseConsole(console);
  // The pointer is restored while video still runs, and the context is deleted before its window.
  if (window.video_started) ShowCursor(true);
  if (window.context) SDL_GL_DeleteContext(window.context);
  if (window.window) SDL_DestroyWindow(window.window);
  if (window.video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The emptied record makes a second call do nothing.
  window = _render_window{};
}
