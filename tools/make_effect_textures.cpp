// Writes the layer textures of the trail renderer into gamedata/textures/ (folder given as the
// first argument, default "gamedata/textures"):
// - line.png: 64 x 64 RGBA, a soft line profile across the rows (v), the same along the
//   columns (u); white, premultiplied (colour = alpha = profile).
// - trail1_5.jpg: 128 x 32 RGB, the same soft profile across, fading along u from full at the
//   head (u = 0) to nothing at the tail (u = 1) with power 1.5.
// - whiteflare.jpg: 64 x 64 RGB, a radial flare: hot core, soft glow, black before the edge so
//   clamped additive billboards leave no square.
// - smoke.png: 64 x 64 RGBA, a grey smoke puff: value noise (four octaves, fixed seed) inside
//   a soft round mask, premultiplied.
// Pixel values are rounded from doubles and the noise comes from a fixed generator, so every
// run writes the same bytes.
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

double SmoothStep(double a, double b, double x) {
  const double t = Clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}

unsigned char Byte(double x) { return static_cast<unsigned char>(std::lround(Clamp01(x) * 255.0)); }

// Across a line: 1 on the axis, a gaussian core over a wider soft skirt, 0 at both borders.
double LineProfile(double v) {
  const double d = std::fabs(v * 2 - 1);  // 0 on the axis, 1 at the border
  const double core = std::exp(-d * d * 12.0);
  const double skirt = 1 - SmoothStep(0.0, 1.0, d);
  return Clamp01((0.7 * core + 0.3 * skirt) * (1 - SmoothStep(0.85, 1.0, d)));
}

// ---- JPEG ----

// libjpeg reports fatal errors through error_exit, which must not return: jump back.
struct _jpeg_error {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  std::fprintf(stderr, "make_effect_textures: libjpeg: %s\n", text);
  std::longjmp(reinterpret_cast<_jpeg_error*>(info->err)->jump, 1);
}

bool CompressJpeg(jpeg_compress_struct* info, _jpeg_error* error, FILE* file, int width, int height,
                  std::vector<unsigned char>& rgb) {
  if (setjmp(error->jump)) return false;
  jpeg_create_compress(info);
  jpeg_stdio_dest(info, file);
  info->image_width = static_cast<JDIMENSION>(width);
  info->image_height = static_cast<JDIMENSION>(height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, 95, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(info->next_scanline) * width * 3];
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

bool WriteJpeg(const std::string& path, int width, int height, std::vector<unsigned char>& rgb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "make_effect_textures: cannot write %s\n", path.c_str());
    return false;
  }
  jpeg_compress_struct info = {};
  _jpeg_error error = {};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  const bool ok = CompressJpeg(&info, &error, file, width, height, rgb);
  jpeg_destroy_compress(&info);
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) std::fprintf(stderr, "make_effect_textures: writing %s failed\n", path.c_str());
  return ok && closed;
}

// ---- the four pictures ----

bool MakeLine(const std::string& folder) {
  constexpr int kSide = 64;
  std::vector<unsigned char> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    const unsigned char value = Byte(LineProfile((y + 0.5) / kSide));
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < 4; ++c) rgba[(y * kSide + x) * 4 + c] = value;
  }
  return tool_png::WritePng("make_effect_textures", folder + "/line.png", kSide, kSide, 4, rgba);
}

bool MakeTrail(const std::string& folder) {
  constexpr int kWidth = 128, kHeight = 32;
  std::vector<unsigned char> rgb(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    const double across = LineProfile((y + 0.5) / kHeight);
    for (int x = 0; x < kWidth; ++x) {
      const double along = std::pow(1 - (x + 0.5) / kWidth, 1.5);
      const unsigned char value = Byte(across * along);
      for (int c = 0; c < 3; ++c) rgb[(y * kWidth + x) * 3 + c] = value;
    }
  }
  return WriteJpeg(folder + "/trail1_5.jpg", kWidth, kHeight, rgb);
}

bool MakeFlare(const std::string& folder) {
  constexpr int kSide = 64;
  std::vector<unsigned char> rgb(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double u = (x + 0.5) / kSide * 2 - 1, v = (y + 0.5) / kSide * 2 - 1;
      const double r = std::sqrt(u * u + v * v);  // 1 at the middle of each edge
      const double core = std::exp(-r * r * 40.0);
      const double glow = std::exp(-r * 5.0);
      const double fade = 1 - SmoothStep(0.6, 0.95, r);
      const unsigned char value = Byte((core + 0.8 * glow) * fade);
      for (int c = 0; c < 3; ++c) rgb[(y * kSide + x) * 3 + c] = value;
    }
  }
  return WriteJpeg(folder + "/whiteflare.jpg", kSide, kSide, rgb);
}

// Value noise on a wrapping lattice, smooth-stepped between lattice points.
struct _value_noise {
  static constexpr int kLattice = 64;
  double values[kLattice * kLattice];

  explicit _value_noise(uint32_t seed) {
    uint32_t state = seed;
    for (double& value : values) {
      state = state * 1664525u + 1013904223u;
      value = (state >> 8) / 16777216.0;
    }
  }
  double At(int x, int y) const { return values[((y & (kLattice - 1)) * kLattice) + (x & (kLattice - 1))]; }
  double Sample(double x, double y) const {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = SmoothStep(0, 1, x - x0), fy = SmoothStep(0, 1, y - y0);
    const double top = At(x0, y0) + (At(x0 + 1, y0) - At(x0, y0)) * fx;
    const double bottom = At(x0, y0 + 1) + (At(x0 + 1, y0 + 1) - At(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
  }
  double Fractal(double x, double y) const {
    double sum = 0, amplitude = 0.5, frequency = 1, total = 0;
    for (int octave = 0; octave < 4; ++octave) {
      sum += amplitude * Sample(x * frequency, y * frequency);
      total += amplitude;
      amplitude *= 0.5;
      frequency *= 2;
    }
    return sum / total;
  }
};

bool MakeSmoke(const std::string& folder) {
  constexpr int kSide = 64;
  const _value_noise noise(12345u);
  std::vector<unsigned char> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double u = (x + 0.5) / kSide * 2 - 1, v = (y + 0.5) / kSide * 2 - 1;
      const double r = std::sqrt(u * u + v * v);
      const double n = noise.Fractal(x / 8.0, y / 8.0);
      // Noise pushes the rim in and out so the puff is not a disc.
      const double mask = 1 - SmoothStep(0.3 + 0.3 * n, 0.95, r);
      const double alpha = Clamp01(mask * (0.35 + 0.65 * n));
      const double grey = 0.55 + 0.35 * n;
      unsigned char* texel = &rgba[(y * kSide + x) * 4];
      texel[0] = texel[1] = texel[2] = Byte(grey * alpha);
      texel[3] = Byte(alpha);
    }
  }
  return tool_png::WritePng("make_effect_textures", folder + "/smoke.png", kSide, kSide, 4, rgba);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "gamedata/textures";
  bool ok = MakeLine(folder);
  ok = MakeTrail(folder) && ok;
  ok = MakeFlare(folder) && ok;
  ok = MakeSmoke(folder) && ok;
  return ok ? 0 : 1;
}
