// PNG pictures the game and the engine write (screenshots, save pictures), read back whole for
// checks on what they show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamber_test {

struct Picture {
  int width = 0;
  int height = 0;
  int bit_depth = 0;     // as stored in the file
  int colour_type = -1;  // PNG_COLOR_TYPE_*, as stored in the file
  std::vector<uint8_t> rgba;  // 8-bit RGBA, top row first

  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Reads a whole PNG file; false while it is missing or not complete yet (a writer may still be
// at it), or when it is no PNG.
bool ReadPicture(const std::string& path, Picture& picture);

// Pixels of the box [x0, x1) x [y0, y1) whose colour differs between two pictures by more than
// a little in some channel. The box is cut to what both pictures hold.
int DifferingPixels(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1);

}  // namespace tamber_test
