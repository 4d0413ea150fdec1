// TGA reader: uncompressed and run-length true colour, and 8-bit colour-mapped pictures with
// a 256-entry 24-bit palette.
#include <cstring>

#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

// All 12 bytes must match exactly, so a file with an ID field or any other colour-map settings is
// refused.
const uint8_t kUncompressedSignature[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kRunLengthSignature[12] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// This header declares a 256-entry colour map of 24-bit entries, which ReadColourMapped reads just
// after the header.
const uint8_t kColourMappedSignature[12] = {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0};

constexpr size_t kPaletteBytes = 256 * 3;

// Zero sides are refused; the limit check is given the decoded byte count, for example 640 × 480 ×
// 3 = 921600.
bool SizesFit(_image& image, uint32_t width, uint32_t height, uint32_t channels) {
  return width != 0 && height != 0 && image.WithinLimits(width, height, uint64_t{width} * height * channels);
}

bool TrueColourChannels(uint8_t bits, uint32_t& channels) {
  if (bits == 24) channels = 3;
  else if (bits == 32) channels = 4;
  else return false;
  return true;
}

bool ReadUncompressed(_byte_cursor& in, _image& image, uint32_t width, uint32_t height, uint8_t bits) {
  uint32_t channels;
  if (!TrueColourChannels(bits, channels) || !SizesFit(image, width, height, channels)) return false;
  const uint64_t row_bytes = static_cast<uint64_t>(width) * channels;
  // All rows are checked to be present before allocating, so a short file costs no buffer.
  if (row_bytes * height > in.Remaining()) return EndsEarly(image);
  image.format = channels == 3 ? PF_RGB8 : PF_RGBA8;
  // Every byte is written below, and the data was checked to hold them all.
  if (!image.Allocate(width, height, channels, false)) return false;
  // File rows run bottom-up; files store blue, green, red (alpha).
  const uint8_t* file_row = in.data + in.position;
  for (uint32_t row = 0; row < height; ++row, file_row += row_bytes) {
    // File row 0 is the bottom row, so it lands at row height - 1 of the picture.
    uint8_t* out = image.pixels.data + (height - 1 - row) * row_bytes;
    for (uint64_t i = 0; i < row_bytes; i += channels) {
      out[i] = file_row[i + 2];
      out[i + 1] = file_row[i + 1];
      out[i + 2] = file_row[i];
      if (channels == 4) out[i + 3] = file_row[i + 3];
    }
  }
  in.position += static_cast<size_t>(row_bytes * height);
  return true;
}

bool ReadRunLength(_byte_cursor& in, _image& image, uint32_t width, uint32_t height, uint8_t bits) {
  uint32_t channels;
  if (!TrueColourChannels(bits, channels) || !SizesFit(image, width, height, channels)) return false;
  const uint64_t pixel_count = static_cast<uint64_t>(width) * height;
  // A packet covers at most 128 pixels: refuse data that cannot fill the picture before
  // allocating for it.
  if ((pixel_count + 127) / 128 * (1 + channels) > in.Remaining()) return EndsEarly(image);
  image.format = channels == 3 ? PF_RGB8 : PF_RGBA8;
  // The picture is accepted only once every pixel is stored.
  if (!image.Allocate(width, height, channels, false)) return false;
  uint8_t* out = image.pixels.data;
  uint64_t stored = 0;
  while (stored < pixel_count) {
    uint8_t header;
    if (!in.ReadU8(header)) return EndsEarly(image);
    const bool run = header & 0x80;
    // With the high bit set, a run of header - 127 pixels follows (0x80 gives 1 and 0xFF gives
    // 128); otherwise header + 1 raw pixels follow, from 1 to 128.
    const uint32_t count = run ? header - 127u : header + 1u;
    // A packet that would pass the last pixel refuses the picture rather than writing past the
    // buffer.
    if (count > pixel_count - stored) return false;
    uint8_t pixel[4] = {};
    for (uint32_t i = 0; i < count; ++i) {
      // A run reads its pixel once, at i == 0, and repeats it; a raw packet reads each pixel.
      // Bytes are stored as blue, green, red, so they are swapped to RGB.
      if ((!run || i == 0) && !in.Read(pixel, channels)) return EndsEarly(image);
      out[0] = pixel[2];
      out[1] = pixel[1];
      out[2] = pixel[0];
      if (channels == 4) out[3] = pixel[3];
      out += channels;
    }
    stored += count;
  }
  return true;
}

bool ReadColourMapped(_byte_cursor& in, _image& image, uint32_t width, uint32_t height, uint8_t bits) {
  // One index byte per pixel; other index sizes are not read.
  if (bits != 8 || !SizesFit(image, width, height, 3)) return false;
  const uint64_t pixel_count = static_cast<uint64_t>(width) * height;
  // The palette and one index byte per pixel must all be present before the palette is read or
  // anything is allocated.
  if (kPaletteBytes + pixel_count > in.Remaining()) return EndsEarly(image);
  uint8_t palette[kPaletteBytes];
  if (!in.Read(palette, sizeof palette)) return false;
  image.format = PF_RGB8;
  if (!image.Allocate(width, height, 3, false)) return false;
  const uint8_t* index = in.data + in.position;
  uint8_t* out = image.pixels.data;
  for (uint64_t i = 0; i < pixel_count; ++i, out += 3) {
    // An index of at most 255 gives an offset of at most 765, so every entry lies inside the
    // 768-byte palette.
    const uint8_t* entry = palette + index[i] * 3;
    out[0] = entry[2];
    out[1] = entry[1];
    out[2] = entry[0];
  }
  // The index bytes are read directly from the data, so the cursor is advanced past them here.
  in.position += static_cast<size_t>(pixel_count);
  return true;
}

}  // namespace

bool ReadTGA(_image& image) {
  _byte_cursor in = EncodedBytes(image);
  // Kind and counts are set before any check, so a refused file still leaves them set.
  image.kind = IMAGE_TGA;
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
  uint8_t signature[12];
  uint16_t width, height;
  uint8_t bits, descriptor;
  // The header takes 18 bytes: the 12-byte signature, then 16-bit width and height, the bit depth
  // and the descriptor.
  if (!in.Read(signature, 12) || !in.ReadU16(width) || !in.ReadU16(height) || !in.ReadU8(bits) ||
      !in.ReadU8(descriptor))
    return false;
  image.width = width;
  image.height = height;
  if (std::memcmp(signature, kUncompressedSignature, 12) == 0) return ReadUncompressed(in, image, width, height, bits);
  if (std::memcmp(signature, kRunLengthSignature, 12) == 0) return ReadRunLength(in, image, width, height, bits);
  if (std::memcmp(signature, kColourMappedSignature, 12) == 0) return ReadColourMapped(in, image, width, height, bits);
  return false;
}
