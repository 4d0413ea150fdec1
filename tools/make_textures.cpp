// Writes the generated textures of gamedata/textures/ (folder given as the first argument,
// default "gamedata/textures"):
// - sm_vignette.png: the mask_map of the glow composite, stretched over the whole screen with
//   clamped linear filtering and no mipmaps. 256 x 256 RGBA, every channel the same mask value:
//   1 inside the middle half, falling smoothly to 0.4 in the corners (0.7 at the middle of
//   each edge), so whichever channel the shader reads it gets the mask.
// The output is deterministic (no time chunk).
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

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

struct _png_job {
  png_structp png;
  png_infop info;
  FILE* file;
  int width;
  int height;
  png_bytep* rows;
};

bool WriteRows(_png_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_init_io(job->png, job->file);
  png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(job->png, 9);
  png_write_info(job->png, job->info);
  png_write_image(job->png, job->rows);
  png_write_end(job->png, nullptr);
  return true;
}

bool WritePng(const std::string& path, int width, int height, std::vector<unsigned char>& rgba) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "make_textures: cannot write %s\n", path.c_str());
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = &rgba[static_cast<size_t>(y) * width * 4];
  _png_job job = {};
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  job.info = job.png ? png_create_info_struct(job.png) : nullptr;
  job.file = file;
  job.width = width;
  job.height = height;
  job.rows = rows.data();
  const bool ok = job.info && WriteRows(&job);
  png_destroy_write_struct(&job.png, &job.info);
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) std::fprintf(stderr, "make_textures: libpng failed on %s\n", path.c_str());
  return ok && closed;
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
  return WritePng(folder + "/sm_vignette.png", kVignetteSide, kVignetteSide, rgba) ? 0 : 1;
}
