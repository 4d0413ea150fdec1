#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace host_test {

// What the X server shows at a point of the window (Mesa cannot read a window's front buffer
// back), as 0xRRGGBB; 0xDEAD when it cannot be read.
uint32_t ShownPixel(SDL_Window* window, int x, int y);

}  // namespace host_test
