/*
 * Reads a PNG file into memory and decodes it with libpng's simplified API into 8-bit RGBA. It
 * also copies the file's own bit depth and colour type straight out of the IHDR bytes.
 * DifferingPixels then compares two such pictures over a box clipped to both, counting pixels
 * whose red, green or blue differ by more than 24; alpha is ignored.
 */
#include "support/picture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tamber_test {

bool ReadPicture(const std::string& path, Picture& picture) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The signature and the whole IHDR chunk: width, height, bit depth and colour type.
  if (bytes.size() < 33) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // Fixed IHDR offsets: 8 signature bytes, 8 chunk length and type bytes, 4 width and 4 height
  // bytes, so the depth is byte 24 and the colour type byte 25.
  picture.bit_depth = static_cast<uint8_t>(bytes[24]);
  picture.colour_type = static_cast<uint8_t>(bytes[25]);
  // PNG_IMAGE_SIZE reads image.format, so the RGBA format has to be set first, or the buffer is
  // sized for the file's own layout.
  picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

int DifferingPixels(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min({x1, a.width, b.width});
  y1 = std::min({y1, a.height, b.height});
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - q[c]) > 24) {
          ++count;
          break;
        }
    }
  return count;
}

}  // namespace tamber_test
