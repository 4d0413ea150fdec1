// PNG writing shared by the generator tools: 8-bit RGB or RGBA, top row first, strongest
// compression, no time chunk, so the same pixels always give the same bytes.
#pragma once

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tool_png {

struct _png_job {
  png_structp png;
  png_infop info;
  FILE* file;
  int width;
  int height;
  int colour_type;
  png_bytep* rows;
};

// Kept apart from WritePng so that no C++ object lives across the setjmp.
inline bool WriteRows(_png_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_init_io(job->png, job->file);
  png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), 8,
               job->colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(job->png, 9);
  png_write_info(job->png, job->info);
  png_write_image(job->png, job->rows);
  png_write_end(job->png, nullptr);
  return true;
}

// `channels` is 3 (RGB) or 4 (RGBA); `pixels` holds width * height * channels bytes. Failures
// are printed on stderr after the tool's name.
inline bool WritePng(const char* tool, const std::string& path, int width, int height, int channels,
                     const std::vector<unsigned char>& pixels) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), std::strerror(errno));
    return false;
  }
  // libpng takes non-const rows but only reads them when writing.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * width * channels]);
  _png_job job = {};
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  job.info = job.png ? png_create_info_struct(job.png) : nullptr;
  job.file = file;
  job.width = width;
  job.height = height;
  job.colour_type = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  job.rows = rows.data();
  const bool ok = job.info && WriteRows(&job);
  png_destroy_write_struct(&job.png, &job.info);
  const bool closed = std::fclose(file) == 0;
  if (!ok) std::fprintf(stderr, "%s: libpng failed on %s\n", tool, path.c_str());
  else if (!closed) std::fprintf(stderr, "%s: cannot finish %s\n", tool, path.c_str());
  return ok && closed;
}

}  // namespace tool_png
