// The PNG reader must not allocate what a chunk length claims before the bytes are there.
// A process of its own: malloc is wrapped here to see the largest single request.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "support/malloc_wrapped.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

}  // namespace

#if TAMBER_MALLOC_WRAPPED
extern "C" void* __libc_malloc(size_t size);

// AddressSanitizer owns malloc in its builds; the sizes are only watched without it.
extern "C" void* malloc(size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  return __libc_malloc(size);
}
#endif

namespace {

void AppendWrite(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void NoFlush(png_structp) {}

// A 4 x 3 RGB PNG with text chunks (plain, compressed and international) before and after the
// pixels.
std::string PngWithMetadata(std::vector<uint8_t>& pixels) {
  const png_uint_32 width = 4, height = 3;
  pixels.resize(width * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 19 + 7);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, AppendWrite, NoFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  static char key[] = "Comment", plain[] = "before the pixels", international[] = "iTXt text";
  static std::string long_text(5000, 'z');
  png_text texts[3] = {};
  texts[0].compression = PNG_TEXT_COMPRESSION_NONE, texts[0].key = key, texts[0].text = plain;
  texts[1].compression = PNG_TEXT_COMPRESSION_zTXt, texts[1].key = key, texts[1].text = long_text.data();
  texts[2].compression = PNG_ITXT_COMPRESSION_NONE, texts[2].key = key, texts[2].text = international;
  png_set_text(png, info, texts, 3);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, &pixels[y * width * 3]);
  static char after[] = "after the pixels";
  png_text late = {};
  late.compression = PNG_TEXT_COMPRESSION_NONE, late.key = key, late.text = after;
  png_set_text(png, info, &late, 1);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string Chunk(const char type[4], const std::string& data, uint32_t claimed_length) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += char(claimed_length >> shift);
  chunk.append(type, 4);
  chunk += data;
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(type), 4));
  crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += char(crc >> shift);
  return chunk;
}

size_t LargestAllocationWhileDecoding(const std::string& bytes, std::unique_ptr<_image>& image) {
  _stream file(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  largest = 0;
  watching = true;
  image = std::make_unique<_image>(&file, true);
  watching = false;
  return largest;
}

TEST(PngChunkAllocation, ClaimedChunkLengthsAllocateNothing) {
  std::vector<uint8_t> pixels;
  const std::string good = PngWithMetadata(pixels);
  ASSERT_FALSE(good.empty());
  ASSERT_NE(good.find("zTXt"), std::string::npos);
  ASSERT_NE(good.rfind("tEXt"), good.find("tEXt")) << "text on both sides of the pixels";

  // Files whose metadata chunk claims far more than the file holds: refused, and nothing near
  // the claimed size is ever requested.
  const std::string header = good.substr(0, 8 + 25);  // signature and IHDR
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "pCAL", "sCAL", "eXIf", "abCd"}) {
    SCOPED_TRACE(type);
    const std::string lying = header + Chunk(type, std::string("key\0value", 9), 0x74000000u);
    std::unique_ptr<_image> image;
    EXPECT_LT(LargestAllocationWhileDecoding(lying, image), size_t(1) << 20);
    EXPECT_EQ(image->kind, IMAGE_BUILT_IN);
    EXPECT_EQ(image->pixels.data, nullptr);
  }

  // Metadata chunks of honest files are skipped, and the pixels read as usual.
  std::unique_ptr<_image> image;
  EXPECT_LT(LargestAllocationWhileDecoding(good, image), size_t(1) << 20);
  ASSERT_EQ(image->kind, IMAGE_PNG);
  ASSERT_EQ(image->format, PF_RGB8);
  ASSERT_EQ(image->pixels.length, pixels.size());
  EXPECT_EQ(std::memcmp(image->pixels.data, pixels.data(), pixels.size()), 0);
}

}  // namespace
