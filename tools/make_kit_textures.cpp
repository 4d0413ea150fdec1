// Writes the images of the room and prop kits into gamedata/textures/ (folder given as the
// first argument, default "gamedata/textures"):
// - kit/<name>.png: 64 x 64 RGB colour of a kit surface: a base colour with a grid of grooves
//   (tiles, planks or panels) and a little fixed noise;
// - kit/<name>_normal.png: the tangent-space normal map of the same grooves (flat = 128, 128, 255);
// - kit/<name>_emissive.png: black with the light strips of the glowing surfaces;
// - placeholders/crate_large_trim_felirat0.png to 3: 128 x 32 sign faces (emissive), each a
//   different pattern of bars;
// - colors/white.png (white) and colors/up.png (the flat normal 128, 128, 255), 4 x 4.
// Every run writes the same bytes (fixed noise generator, no time chunk).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

constexpr int kSide = 64;

struct _surface {
  const char* name;
  int r, g, b;        // base colour
  int cells_x, cells_y;  // groove grid
  bool emissive;      // also writes <name>_emissive.png
};

const _surface kSurfaces[] = {
    {"floor1", 120, 116, 108, 4, 4, false},  {"floor2", 96, 90, 84, 2, 2, false},
    {"floor3", 140, 128, 100, 8, 8, false},  {"wall1", 150, 150, 156, 2, 4, false},
    {"wall2", 110, 120, 130, 1, 4, false},   {"wall3", 90, 96, 110, 2, 2, true},
    {"wall4", 160, 140, 120, 4, 2, false},   {"wall5", 80, 84, 92, 4, 8, false},
    {"wood1", 130, 90, 50, 1, 8, false},     {"borton_padlo", 70, 66, 60, 4, 4, false},
    {"borton_plafon", 60, 60, 64, 2, 2, false}, {"borton_fal", 76, 72, 70, 2, 4, false},
    {"padlo", 112, 108, 100, 4, 4, false},   {"fal", 140, 144, 150, 2, 2, false},
    {"plafon", 170, 170, 176, 2, 2, true},   {"hangar_padlo", 90, 92, 96, 2, 2, true},
    {"hangar_plafon", 120, 124, 130, 4, 4, true}, {"ajto", 100, 110, 120, 1, 2, false},
    {"ajto_panel", 60, 70, 80, 1, 1, true},  {"vbek", 150, 120, 40, 2, 2, false},
    {"kulcs", 200, 170, 60, 1, 1, false},    {"hangar_ajto", 110, 100, 80, 1, 4, true},
    {"felirat_tabla", 40, 44, 50, 1, 1, false},
};

uint32_t noise_state = 1;
double Noise() {
  noise_state = noise_state * 16807u;
  return static_cast<double>(noise_state >> 8) / 16777216.0;
}

unsigned char Byte(double v) { return static_cast<unsigned char>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); }

// Groove depth at a texel: 1 on the tile, falling to 0 in a groove two texels wide.
double Height(const _surface& s, int x, int y) {
  const int cw = kSide / s.cells_x, ch = kSide / s.cells_y;
  const int dx = std::min(x % cw, cw - 1 - x % cw), dy = std::min(y % ch, ch - 1 - y % ch);
  const int d = std::min(dx, dy);
  return d >= 2 ? 1.0 : d * 0.5;
}

bool Write(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
  return tool_png::WritePng("make_kit_textures", path, w, h, 3, rgb);
}

bool WriteSurface(const std::string& folder, const _surface& s) {
  std::vector<unsigned char> colour(kSide * kSide * 3), normal(kSide * kSide * 3), glow(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double h = Height(s, x, y);
      const double shade = (0.7 + 0.3 * h) * (0.92 + 0.16 * Noise());
      unsigned char* c = &colour[(y * kSide + x) * 3];
      c[0] = Byte(s.r * shade);
      c[1] = Byte(s.g * shade);
      c[2] = Byte(s.b * shade);
      // Central differences of the height (wrapping), as a tangent-space normal.
      const double hx = Height(s, (x + 1) % kSide, y) - Height(s, (x + kSide - 1) % kSide, y);
      const double hy = Height(s, x, (y + 1) % kSide) - Height(s, x, (y + kSide - 1) % kSide);
      double nx = -hx, ny = -hy, nz = 1.0;
      const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= length, ny /= length, nz /= length;
      unsigned char* n = &normal[(y * kSide + x) * 3];
      n[0] = Byte(127.5 + 127.5 * nx);
      n[1] = Byte(127.5 + 127.5 * ny);
      n[2] = Byte(127.5 + 127.5 * nz);
      // A light strip along the middle of every tile row.
      const int ch = kSide / s.cells_y;
      const bool strip = std::abs(y % ch - ch / 2) < 2 && h >= 1.0;
      unsigned char* g = &glow[(y * kSide + x) * 3];
      g[0] = g[1] = g[2] = strip ? 255 : 0;
    }
  }
  const std::string base = folder + "/kit/" + s.name;
  if (!Write(base + ".png", kSide, kSide, colour) || !Write(base + "_normal.png", kSide, kSide, normal)) return false;
  return !s.emissive || Write(base + "_emissive.png", kSide, kSide, glow);
}

bool WriteSigns(const std::string& folder) {
  constexpr int w = 128, h = 32;
  for (int sign = 0; sign < 4; ++sign) {
    std::vector<unsigned char> rgb(w * h * 3, 0);
    for (int y = 4; y < h - 4; ++y) {
      for (int x = 8; x < w - 8; ++x) {
        // Bars whose width tells the signs apart.
        const int period = 6 + 4 * sign;
        if ((x - 8) % period < period / 2) {
          unsigned char* p = &rgb[(y * w + x) * 3];
          p[0] = 255;
          p[1] = static_cast<unsigned char>(160 + 30 * sign);
          p[2] = 40;
        }
      }
    }
    if (!Write(folder + "/placeholders/crate_large_trim_felirat" + std::to_string(sign) + ".png", w, h, rgb))
      return false;
  }
  return true;
}

bool WriteColors(const std::string& folder) {
  std::vector<unsigned char> white(4 * 4 * 3, 255), up(4 * 4 * 3);
  for (int i = 0; i < 16; ++i) up[i * 3] = 128, up[i * 3 + 1] = 128, up[i * 3 + 2] = 255;
  return Write(folder + "/colors/white.png", 4, 4, white) && Write(folder + "/colors/up.png", 4, 4, up);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "gamedata/textures";
  for (const char* sub : {"/kit", "/placeholders", "/colors"}) mkdir((folder + sub).c_str(), 0755);
  for (const _surface& s : kSurfaces)
    if (!WriteSurface(folder, s)) return 1;
  return WriteSigns(folder) && WriteColors(folder) ? 0 : 1;
}
