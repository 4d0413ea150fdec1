// Radiance RGBE reader and writer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

constexpr size_t kSizeLineBuffer = 200;
constexpr uint32_t kMinRunLengthWidth = 8;
constexpr uint32_t kMaxRunLengthWidth = 32767;
constexpr int kMaxRepeatShift = 56;  // keeps 255 << shift inside 64 bits

// One decimal number as "%ld" reads it (leading white space, optional sign); saturates.
bool ParseLong(const char*& p, int64_t& value) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    magnitude = magnitude > (int64_t{1} << 40) ? magnitude : magnitude * 10 + (*p - '0');
  value = negative ? -magnitude : magnitude;
  return true;
}

// "-Y %ld +X %ld"
bool ParseSizeLine(const char* line, int64_t& height, int64_t& width) {
  const char* p = line;
  if (std::strncmp(p, "-Y", 2) != 0) return false;
  p += 2;
  if (!ParseLong(p, height)) return false;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  if (std::strncmp(p, "+X", 2) != 0) return false;
  p += 2;
  return ParseLong(p, width);
}

// Flat pixels from index `first` of a scanline that starts at pixel `line_start` of the
// image. A repeat pixel (1, 1, 1, k) copies the pixel before it k << shift times, clamped to
// the end of the scanline. complete tells whether all n pixels were stored.
bool ReadFlatPixels(_byte_cursor& in, uint8_t* image_pixels, size_t line_start, uint32_t first, uint32_t n,
                    bool& complete) {
  complete = false;
  int shift = 0;
  uint32_t i = first;
  while (i < n) {
    uint8_t* out = image_pixels + (line_start + i) * 4;
    if (!in.Read(out, 4)) return false;
    if (out[0] == 1 && out[1] == 1 && out[2] == 1) {
      // Nothing to repeat at the very start of the picture.
      if (line_start + i == 0) {
        std::memset(out, 0, 4);
        return false;
      }
      const uint64_t count = static_cast<uint64_t>(out[3]) << shift;
      uint8_t previous[4];
      std::memcpy(previous, out - 4, 4);
      const uint64_t fit = std::min<uint64_t>(count, n - i);
      for (uint64_t k = 0; k < fit; ++k, ++i) std::memcpy(image_pixels + (line_start + i) * 4, previous, 4);
      shift = std::min(shift + 8, kMaxRepeatShift);
    } else {
      ++i;
      shift = 0;
    }
    if (in.Eof()) {
      complete = i >= n;
      return false;
    }
  }
  complete = true;
  return true;
}

bool ReadScanline(_byte_cursor& in, uint8_t* image_pixels, size_t line_start, uint32_t n, bool& complete) {
  complete = false;
  if (n < kMinRunLengthWidth || n > kMaxRunLengthWidth)
    return ReadFlatPixels(in, image_pixels, line_start, 0, n, complete);
  uint8_t head[4];
  if (!in.ReadU8(head[0])) return false;
  if (head[0] != 2) {
    --in.position;
    return ReadFlatPixels(in, image_pixels, line_start, 0, n, complete);
  }
  if (!in.Read(head + 1, 3)) return false;
  uint8_t* line = image_pixels + line_start * 4;
  if (head[1] != 2 || head[2] >= 128) {
    std::memcpy(line, head, 4);
    if (in.Eof()) return false;
    return ReadFlatPixels(in, image_pixels, line_start, 1, n, complete);
  }
  for (int plane = 0; plane < 4; ++plane) {
    uint32_t j = 0;
    while (j < n) {
      uint8_t count;
      if (!in.ReadU8(count)) return false;
      if (count > 128) {
        uint8_t value;
        if (!in.ReadU8(value)) return false;
        // Runs are clamped to the end of the scanline.
        const uint32_t run = std::min<uint32_t>(count - 128u, n - j);
        for (uint32_t k = 0; k < run; ++k, ++j) line[j * 4 + plane] = value;
      } else {
        for (uint32_t k = 0; k < count; ++k) {
          uint8_t value;
          if (!in.ReadU8(value)) return false;
          if (j < n) line[j++ * 4 + plane] = value;
        }
      }
    }
  }
  complete = true;
  return !in.Eof();
}

bool WriteAll(_stream* stream, const void* data, size_t bytes) {
  return bytes == 0 || stream->Write(data, bytes, 1) == 1;
}

}  // namespace

bool ReadRadiance(_image& image) {
  _byte_cursor in = EncodedBytes(image);
  char magic[10];
  if (!in.Read(magic, sizeof magic) || std::memcmp(magic, "#?RADIANCE", sizeof magic) != 0) return false;
  uint8_t previous;
  if (!in.ReadU8(previous)) return EndsEarly(image);
  // Header lines up to and including the first empty line.
  for (;;) {
    uint8_t c;
    if (!in.ReadU8(c)) return EndsEarly(image);
    if (c == '\n' && previous == '\n') break;
    previous = c;
  }
  if (in.Eof()) return EndsEarly(image);
  char line[kSizeLineBuffer];
  size_t length = 0;
  while (length + 1 < sizeof line && !in.Eof()) {
    const char c = static_cast<char>(in.data[in.position++]);
    line[length++] = c;
    if (c == '\n') break;
  }
  line[length] = 0;
  // A size line longer than the buffer would leave its tail to be read as pixels.
  if (length + 1 == sizeof line && line[length - 1] != '\n') return false;
  int64_t height, width;
  if (!ParseSizeLine(line, height, width)) return false;
  if (width < 0 || height < 0) return false;
  if (!image.WithinLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                          static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4))
    return false;
  // Every scanline takes 4 bytes at least.
  if (width > 0 && static_cast<uint64_t>(height) * 4 > in.Remaining()) return EndsEarly(image);

  image.kind = IMAGE_RGBE;
  image.format = PF_RGBE8;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
  if (!image.Allocate(image.width, image.height, 4)) return false;
  if (image.pixels.length == 0) return true;
  for (uint32_t y = 0; y < image.height; ++y) {
    bool complete = false;
    // The last scanline of a whole file also ends with the data; a repeat with nothing
    // before it stops a scanline too.
    if (!ReadScanline(in, image.pixels.data, static_cast<size_t>(y) * image.width, image.width, complete) &&
        (!complete || y + 1 < image.height))
      return in.Eof() ? EndsEarly(image) : false;
  }
  return true;
}

void FloatToRGBE(uint8_t rgbe[4], float red, float green, float blue) {
  // Negative and NaN components count as 0, infinite ones as the largest float.
  double c[3] = {red, green, blue};
  for (double& v : c) {
    if (!(v > 0.0)) v = 0.0;
    if (v > std::numeric_limits<float>::max()) v = std::numeric_limits<float>::max();
  }
  const double m = std::max(c[0], std::max(c[1], c[2]));
  if (m < 1e-32) {
    rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
    return;
  }
  int e;
  double f = std::frexp(m, &e) * 256.0 / m;
  if (e > 127) {
    // Beyond the exponent byte: the brightest value that fits.
    e = 127;
    f = 256.0 / std::ldexp(1.0, 127);
  }
  for (int k = 0; k < 3; ++k) rgbe[k] = static_cast<uint8_t>(std::min(255.0, c[k] * f));
  rgbe[3] = static_cast<uint8_t>(e + 128);
}

bool WriteRGBE(uint32_t width, uint32_t height, uint32_t stride, const float* floats, _stream* stream) {
  if (!stream || !stream->is_open) return false;
  char text[64];
  bool ok = WriteAll(stream, "#?RADIANCE\n", 11);
  const int n = std::snprintf(text, sizeof text, "# export by tamber( r%s)\n", "n.a.");
  ok = ok && WriteAll(stream, text, static_cast<size_t>(n));
  ok = ok && WriteAll(stream, "FORMAT=32-bit_rle_rgbe\n\n", 24);
  const int m = std::snprintf(text, sizeof text, "-Y %u +X %u\n", height, width);
  ok = ok && WriteAll(stream, text, static_cast<size_t>(m));
  if (!ok || height == 0 || width == 0) return ok;
  if (!floats) return false;

  const bool run_length = width >= kMinRunLengthWidth && width <= kMaxRunLengthWidth;
  // Pixels (or planes) first, then the encoded row: at worst 2 bytes per plane byte + 4.
  const size_t pixel_bytes = static_cast<size_t>(width) * 4;
  uint8_t* row = new (std::nothrow) uint8_t[pixel_bytes * 3 + 4];
  if (!row) return false;
  for (uint32_t y = 0; y < height && ok; ++y) {
    const float* source = floats + static_cast<size_t>(y) * width * stride;
    if (!run_length) {
      for (uint32_t x = 0; x < width; ++x) {
        const float* f = source + static_cast<size_t>(x) * stride;
        uint8_t* p = row + x * 4;
        FloatToRGBE(p, f[0], f[1], f[2]);
        // (1, 1, 1, e) would read back as a repeat marker.
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) p[0] = p[1] = p[2] = 2;
      }
      ok = WriteAll(stream, row, pixel_bytes);
      continue;
    }
    uint8_t* planes = row;
    for (uint32_t x = 0; x < width; ++x) {
      const float* f = source + static_cast<size_t>(x) * stride;
      uint8_t rgbe[4];
      FloatToRGBE(rgbe, f[0], f[1], f[2]);
      for (int k = 0; k < 4; ++k) planes[k * width + x] = rgbe[k];
    }
    uint8_t* encoded = row + pixel_bytes;
    size_t length = 0;
    encoded[length++] = 2;
    encoded[length++] = 2;
    encoded[length++] = static_cast<uint8_t>(width >> 8);
    encoded[length++] = static_cast<uint8_t>(width & 255);
    // Runs only, never literal packets.
    for (int k = 0; k < 4; ++k) {
      const uint8_t* plane = planes + k * width;
      for (uint32_t x = 0; x < width;) {
        uint32_t run = 1;
        while (x + run < width && run < 127 && plane[x + run] == plane[x]) ++run;
        encoded[length++] = static_cast<uint8_t>(128 + run);
        encoded[length++] = plane[x];
        x += run;
      }
    }
    ok = WriteAll(stream, encoded, length);
  }
  delete[] row;
  return ok;
}
