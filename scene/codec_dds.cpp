// DDS reader: the top level of DXT1, DXT3 and DXT5 files decoded to 8-bit RGBA.
#include <cstring>

#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

constexpr size_t kDdsHeaderSize = 128;

struct _rgba {
  uint8_t c[4];
};

_rgba Expand565(uint16_t v) {
  const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  return {{static_cast<uint8_t>((r * 255 + 15) / 31), static_cast<uint8_t>((g * 255 + 31) / 63),
           static_cast<uint8_t>((b * 255 + 15) / 31), 255}};
}

// The four colours of a colour block. DXT3 and DXT5 colour blocks always use four colours.
void ColourTable(const uint8_t* block, bool allow_transparent, _rgba table[4]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | block[1] << 8);
  const uint16_t c1 = static_cast<uint16_t>(block[2] | block[3] << 8);
  table[0] = Expand565(c0);
  table[1] = Expand565(c1);
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = table[0].c[k], b = table[1].c[k];
    if (c0 > c1 || !allow_transparent) {
      table[2].c[k] = static_cast<uint8_t>((2 * a + b) / 3);
      table[3].c[k] = static_cast<uint8_t>((a + 2 * b) / 3);
    } else {
      table[2].c[k] = static_cast<uint8_t>((a + b) / 2);
      table[3].c[k] = 0;
    }
  }
  table[2].c[3] = 255;
  table[3].c[3] = c0 > c1 || !allow_transparent ? 255 : 0;
}

uint8_t ColourCode(const uint8_t* block, uint32_t x, uint32_t y) {
  return (block[4 + (y & 3)] >> (2 * (x & 3))) & 3;
}

// DXT3: 4 bits of alpha per pixel, rows of 16 bits.
uint8_t ExplicitAlpha(const uint8_t* block, uint32_t x, uint32_t y) {
  const uint32_t i = (y & 3) * 4 + (x & 3);
  const uint8_t nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
  return static_cast<uint8_t>(nibble * 17);
}

// DXT5: two alpha end points and 3-bit codes for the 16 pixels (48 bits, little-endian).
uint8_t InterpolatedAlpha(const uint8_t* block, uint32_t x, uint32_t y) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
  const uint32_t i = (y & 3) * 4 + (x & 3);
  const uint32_t code = (bits >> (3 * i)) & 7;
  if (code == 0) return static_cast<uint8_t>(a0);
  if (code == 1) return static_cast<uint8_t>(a1);
  if (a0 > a1) return static_cast<uint8_t>(((8 - code) * a0 + (code - 1) * a1) / 7);
  if (code == 6) return 0;
  if (code == 7) return 255;
  return static_cast<uint8_t>(((6 - code) * a0 + (code - 1) * a1) / 5);
}

}  // namespace

bool ReadDDS(_image& image) {
  _byte_cursor in = EncodedBytes(image);
  if (in.size < 4 || std::memcmp(in.data, "DDS ", 4) != 0) return false;
  if (in.size < kDdsHeaderSize) {
    image.refusal = IMAGE_ENDS_EARLY;
    return false;
  }
  // The pitch (offset 20) and the mip count (offset 28) are not needed: one level is decoded.
  uint32_t height, width;
  in.position = 12;
  in.ReadU32(height);
  in.ReadU32(width);
  uint32_t block_bytes;
  int alpha_mode;  // 0 none (DXT1), 1 explicit, 2 interpolated
  if (std::memcmp(in.data + 84, "DXT1", 4) == 0) {
    block_bytes = 8;
    alpha_mode = 0;
  } else if (std::memcmp(in.data + 84, "DXT3", 4) == 0) {
    block_bytes = 16;
    alpha_mode = 1;
  } else if (std::memcmp(in.data + 84, "DXT5", 4) == 0) {
    block_bytes = 16;
    alpha_mode = 2;
  } else {
    return false;
  }
  if (width == 0 || height == 0 || !image.WithinLimits(width, height, uint64_t{width} * height * 4)) return false;
  const uint64_t blocks_across = (static_cast<uint64_t>(width) + 3) / 4;
  const uint64_t blocks_down = (static_cast<uint64_t>(height) + 3) / 4;
  // Short files are refused: the whole top level must be there.
  if (blocks_across * blocks_down * block_bytes > in.size - kDdsHeaderSize) {
    image.refusal = IMAGE_ENDS_EARLY;
    return false;
  }

  // The decoded top level is plain RGBA and uploads as such.
  image.kind = IMAGE_DDS;
  image.format = PF_RGBA8;
  image.width = width;
  image.height = height;
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
  // Every pixel of the top level is decoded below.
  if (!image.Allocate(width, height, 4, false)) return false;
  const uint8_t* blocks = in.data + kDdsHeaderSize;
  const uint32_t colour_offset = alpha_mode ? 8 : 0;
  uint8_t* out = image.pixels.data;
  for (uint32_t by = 0; by < blocks_down; ++by) {
    for (uint32_t bx = 0; bx < blocks_across; ++bx) {
      const uint8_t* block = blocks + (by * blocks_across + bx) * block_bytes;
      _rgba table[4];
      ColourTable(block + colour_offset, alpha_mode == 0, table);
      for (uint32_t y = by * 4; y < by * 4 + 4 && y < height; ++y) {
        for (uint32_t x = bx * 4; x < bx * 4 + 4 && x < width; ++x) {
          uint8_t* p = out + (static_cast<size_t>(y) * width + x) * 4;
          std::memcpy(p, table[ColourCode(block + colour_offset, x, y)].c, 4);
          if (alpha_mode == 1) p[3] = ExplicitAlpha(block, x, y);
          if (alpha_mode == 2) p[3] = InterpolatedAlpha(block, x, y);
        }
      }
    }
  }
  return true;
}
