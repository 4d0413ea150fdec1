// Writes the generated textures of gamedata/textures/ (folder given as the first argument,
// default "gamedata/textures"):
// - sm_vignette.png: the mask_map of the glow composite, stretched over the whole screen with
//   clamped linear filtering and no mipmaps. 256 x 256 RGBA, every channel the same mask value:
//   1 inside the middle half, falling smoothly to 0.4 in the corners (0.7 at the middle of
//   each edge), so whichever channel the shader reads it gets the mask.
// The output is deterministic (no time chunk).
#include <cmath>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

constexpr int kVignetteSide = 256;
constexpr double kInner = 0.5;     // radius where darkening starts (edge middle = 1)
constexpr double kOuter = 1.5;     // radius of full darkening (beyond the corners at 1.414)
constexpr double kStrength = 0.6;  // darkening at full strength

double SmoothStep(double a, double b, double x) {
  double t = (x - a) / (b - a);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "gamedata/textures";
  std::vector<unsigned char> rgba(static_cast<size_t>(kVignetteSide) * kVignetteSide * 4);
  for (int y = 0; y < kVignetteSide; ++y) {
    for (int x = 0; x < kVignetteSide; ++x) {
      // Texel centres mapped to -1..1 across the picture.
      const double u = (x + 0.5) / kVignetteSide * 2 - 1;
      const double v = (y + 0.5) / kVignetteSide * 2 - 1;
      const double mask = 1.0 - kStrength * SmoothStep(kInner, kOuter, std::sqrt(u * u + v * v));
      const unsigned char value = static_cast<unsigned char>(std::lround(mask * 255));
      unsigned char* p = &rgba[(static_cast<size_t>(y) * kVignetteSide + x) * 4];
      p[0] = p[1] = p[2] = p[3] = value;
    }
  }
  const std::string path = folder + "/sm_vignette.png";
  return tool_png::WritePng("make_textures", path, kVignetteSide, kVignetteSide, 4, rgba) ? 0 : 1;
}
