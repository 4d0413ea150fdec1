// Small image files made in the tests: PNG and JPEG through libpng and libjpeg, TGA, DDS, PVR
// and Radiance bytes by hand, the tables of broken files every reader must refuse, and checks of
// decoded pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/image.h"

namespace image_samples {

// A string literal with its embedded NUL bytes.
template <size_t N>
std::string S(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string U16(uint32_t v);
std::string U32(uint32_t v);

// An image over a copy of the bytes, decoded through every reader (like a loaded file).
std::unique_ptr<_image> Decode(const std::string& bytes);
// An image whose encoded copy holds the bytes, run through one reader only.
std::unique_ptr<_image> ReadWith(bool (*reader)(_image&), const std::string& bytes, bool* accepted);

// The pixel bytes an image holds.
std::vector<uint8_t> PixelBytes(const _image& image);
// Kind, format and size of a plain picture: one level, one face, one surface, depth 1.
void ExpectOneLevel(const _image& image, int32_t kind, int32_t format, uint32_t width, uint32_t height);

// PNG through libpng: rows of packed samples as libpng takes them.
struct PngSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> trns;     // palette alpha entries, or the grey/RGB key as 16-bit values
  std::string rows;              // height rows of packed samples
};
std::string Png(const PngSpec& spec);
// Rewrites the IHDR width and height (and its CRC).
std::string PatchPngSize(std::string png, uint32_t width, uint32_t height);

// JPEG through libjpeg at quality 100: 1 (grey), 3 (RGB) or 4 (CMYK) components; progressive
// ones of several scans keep the colour at full resolution. bands > 0 sends an RGB progressive
// file's AC coefficients of each component in that many scans (after one DC scan of all).
std::string Jpeg(uint32_t width, uint32_t height, int components, const std::string& samples,
                 bool progressive = false, int bands = 0);
// Rewrites the frame header's height and width.
std::string PatchJpegSize(std::string jpeg, uint16_t width, uint16_t height);

// type 2 uncompressed, 10 run-length, 1 colour-mapped.
std::string Tga(int type, uint32_t width, uint32_t height, uint32_t bits, const std::string& body);
std::string Dds(const char fourcc[4], uint32_t width, uint32_t height, const std::string& blocks);
struct PvrSpec {
  uint32_t format = 7;
  uint32_t format_high = 0;
  uint32_t width = 4;
  uint32_t height = 4;
  uint32_t depth = 1;
  uint32_t surfaces = 1;
  uint32_t faces = 1;
  uint32_t mip_count = 1;
  std::string metadata;
  std::string data;
};
std::string Pvr(const PvrSpec& spec);
// "#?RADIANCE" header with the size line, then the body bytes.
std::string Radiance(const std::string& size_line, const std::string& body);

struct BrokenCase {
  const char* reader;  // "PNG", "JPEG", "TGA", "DDS", "PVR", "RGBE"
  std::string name;
  std::string bytes;
  uint8_t refusal = IMAGE_ACCEPTED;  // the cause the image reports; none for a malformed file
};
// Files each reader must refuse; no other reader accepts them either. Pictures over a limit
// claim their size in a small header: they are refused before their pixels are allocated.
std::vector<BrokenCase> BrokenFiles();

}  // namespace image_samples
