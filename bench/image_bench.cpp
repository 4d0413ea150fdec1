// Decoding a 2048 x 2048 PNG and JPEG through _image, next to a plain libpng / libjpeg decode
// of the same bytes, so the engine's own overhead shows.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

constexpr uint32_t kSide = 2048;

// Smooth gradients with a little grain: compresses like a texture, not like noise or flat
// colour.
std::vector<uint8_t> TexturePixels() {
  // 2048 * 2048 * 3 = 12,582,912 bytes of packed RGB.
  std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
  uint32_t state = 1;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      // Linear congruential step. The top three bits give 0..7, and subtracting 4 gives grain in
      // -4..3.
      state = state * 1664525u + 1013904223u;
      const int grain = int(state >> 29) - 4;
      uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
      // x / 8 climbs from 0 to 255 across the 2048 columns. The clamp keeps grain from pushing the
      // ends below 0 or above 255, and the blue term (x ^ y) / 16 reaches at most 127.
      p[0] = uint8_t(std::clamp(int(x / 8) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(y / 8) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int((x ^ y) / 16) + grain, 0, 255));
    }
  }
  return rgb;
}

const std::string& PngBytes() {
  // Built once on first call and shared by the engine and libpng benchmarks, so both decode
  // identical bytes.
  static const std::string bytes = [] {
    const std::vector<uint8_t> rgb = TexturePixels();
    // The output stream starts with no buffer; after WritePNG its data and size hold the encoded
    // file.
    _stream out(static_cast<const void*>(nullptr), 0u);
    // An empty string marks a failed encode, which DecodeWithEngine reports as an error.
    if (!WritePNG(kSide, kSide, 3, rgb.data(), &out, 6, false)) return std::string();
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
  }();
  return bytes;
}

const std::string& JpegBytes() {
  static const std::string bytes = [] {
    const std::vector<uint8_t> rgb = TexturePixels();
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself. Its bytes are copied into the string and
    // then freed with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality 90 with TRUE forcing baseline-compatible quantisation tables.
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      // JSAMPROW is non-const; the compressor only reads the row.
      JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(info.next_scanline) * kSide * 3]);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
  }();
  return bytes;
}

// The engine path: an _image over an open stream (copying the file into the encoded copy,
// then trying the readers in order).
void DecodeWithEngine(benchmark::State& state, const std::string& bytes, int32_t kind) {
  if (bytes.empty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  // One stream over the bytes, reused by every _image built in the loop.
  _stream file(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  for (auto _ : state) {
    _image image(&file, true);
    // A wrong kind or width means a reader other than the expected one took the file, or none did.
    if (image.kind != kind || image.width != kSide) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.data);
  }
  // Counts decoded RGB bytes rather than file bytes, so PNG and JPEG rates compare per pixel; the
  // compressed size is reported separately as file_kb.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
  state.counters["file_kb"] = double(bytes.size()) / 1024;
}

void BM_PngDecodeEngine(benchmark::State& state) { DecodeWithEngine(state, PngBytes(), IMAGE_PNG); }

void BM_JpegDecodeEngine(benchmark::State& state) { DecodeWithEngine(state, JpegBytes(), IMAGE_JPEG); }

// Both plain decodes write into a freshly allocated picture each time, as the engine does.
// libpng's simplified API, straight from memory into one RGB buffer.
void BM_PngDecodeLibpng(benchmark::State& state) {
  const std::string& bytes = PngBytes();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kSide) * kSide * 3]);
    png_image image;
    // The simplified API needs a zeroed png_image with version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
      state.SkipWithError("png_image_begin_read_from_memory failed");
      break;
    }
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 means packed rows derived from the width and PNG_FORMAT_RGB.
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
      state.SkipWithError("png_image_finish_read failed");
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// libjpeg from memory, several scanlines a call, into one RGB buffer.
void BM_JpegDecodeLibjpeg(benchmark::State& state) {
  const std::string& bytes = JpegBytes();
  // The row table is allocated once and pointed at each iteration's new buffer.
  std::vector<JSAMPROW> rows(kSide);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kSide) * kSide * 3]);
    for (uint32_t y = 0; y < kSide; ++y) rows[y] = &pixels[size_t(y) * kSide * 3];
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
      jpeg_read_scanlines(&info, &rows[info.output_scanline], info.output_height - info.output_scanline);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// Each format's engine decode is registered next to its plain library decode, so they run side by
// side.
BENCHMARK(BM_PngDecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeLibjpeg)->Unit(benchmark::kMillisecond);

}  // namespace
