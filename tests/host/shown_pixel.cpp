// Kept apart from the test files: Xlib's macros clash with GoogleTest's names.
#include "shown_pixel.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace host_test {

uint32_t ShownPixel(SDL_Window* window, int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0xDEADu;
  // The libX11 that SDL already loaded; the test program does not link it.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return 0xDEADu;
  using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
  auto get_image = reinterpret_cast<GetImage>(dlsym(x11, "XGetImage"));
  XImage* image =
      get_image ? get_image(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
  uint32_t pixel = 0xDEADu;
  if (image) {
    pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFFu);
    XDestroyImage(image);
  }
  dlclose(x11);
  return pixel;
}

}  // namespace host_test
