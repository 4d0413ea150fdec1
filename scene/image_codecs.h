// Image readers (over an image's encoded copy) and the PNG and Radiance writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class _image;
class _stream;

// Each reader accepts the encoded copy (kind, format, sizes and pixels set, true) or refuses
// it (false; the image may hold partial state that _image::Decode clears). Readers never log.
bool ReadPVR(_image& image);
bool ReadPNG(_image& image);
bool ReadTGA(_image& image);
bool ReadJPEG(_image& image);
bool ReadDDS(_image& image);
bool ReadRadiance(_image& image);
// Marks the image as refused for data that ends early; false, for a reader to return.
bool EndsEarly(_image& image);
// A pixel buffer of length bytes, not cleared, released with std::free; null when memory runs
// out.
uint8_t* AllocatePictureBytes(size_t length);

// Pictures the engine derives from others (normal maps, bakes) are written with zlib's run
// strategy (Z_RLE): deflate then looks only for runs of the byte before, which PNG's filters
// make of a picture's smooth stretches, and its work per byte has a small bound whatever the
// pixels, so writing one costs time in proportion to its pixels. Level 9 follows up to 4,096
// links of a hash chain per byte, which rows of a few repeating values reach. Over the
// OpenArena textures' normal maps the runs take 2.7% fewer bytes than level 9, in a
// seventeenth of the time; over gamedata's own, 7 to 18% more. The pixels are the same.
constexpr int kDerivedPngLevel = 1;
constexpr int kDerivedPngStrategy = 3;  // Z_RLE

// Top-down pixels of 3 (RGB) or 4 (RGBA) bytes as an 8-bit PNG at a zlib level (0..9) and
// strategy (zlib's numbers; 0 the default); flip writes the bottom row first. Built in
// memory, then written to the stream in one write.
bool WritePNG(uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels, _stream* stream,
              int level, bool flip, int strategy = 0);
// Encodes the image's pixels as RGB (grey pictures are spread over the three channels) into
// a new encoded copy; the pixel buffer becomes that RGB data and the image a one-level
// PF_RGB8 PNG image. What it makes (RGB pixels of another picture, the encoded copy at its
// largest) is charged to the load first; false, the image as it was, when the load refuses it.
bool WritePNGImage(_image& image, int level, bool flip, int strategy = 0);
// The PNG of an image's RGB pixels (3 channels) as a new memory stream, the image untouched, so
// that it can be made on another thread while the pixels are read elsewhere; null when the
// image is not RGB or the encoding fails. TakePNGImage then makes it the image's encoded copy
// as WritePNGImage does.
_stream* EncodePNGImage(const _image& image, int level, bool flip, int strategy = 0);
// The most bytes a PNG of these pixels may take, whatever the level: what the load is charged
// before an encoded copy is made (and given back, less what it took, after).
uint64_t EncodedPNGBound(uint32_t width, uint32_t height, uint32_t channels);
void TakePNGImage(_image& image, _stream* png);
// Radiance file from rows of float pixels (red, green, blue; stride floats apart), top row
// first.
bool WriteRGBE(uint32_t width, uint32_t height, uint32_t stride, const float* floats, _stream* stream);
void FloatToRGBE(uint8_t rgbe[4], float red, float green, float blue);

// Bounds-checked reads over a block of bytes; every read either fills all its bytes or
// fails and leaves the position at the end of the data.
struct _byte_cursor {
  const uint8_t* data;
  size_t size;
  size_t position;

  size_t Remaining() const { return position < size ? size - position : 0; }
  bool Eof() const { return position >= size; }
  bool Read(void* out, size_t bytes) {
    if (bytes > Remaining()) {
      position = size;
      return false;
    }
    if (bytes) std::memcpy(out, data + position, bytes);
    position += bytes;
    return true;
  }
  bool ReadU8(uint8_t& value) { return Read(&value, 1); }
  bool ReadU16(uint16_t& value) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool ReadU32(uint32_t& value) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
};

// Cursor over the whole encoded copy of an image, at its start.
_byte_cursor EncodedBytes(const _image& image);
