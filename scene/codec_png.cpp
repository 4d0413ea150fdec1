// PNG reader and writers over libpng. libpng reports errors by longjmp: every libpng call
// runs inside a small function whose only locals are trivial, and the job records live in
// the caller's frame, so a jump skips no destructor.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/load_budget.h"
#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

static_assert(kDerivedPngStrategy == Z_RLE);

namespace {

struct _png_source {
  _stream* stream;
  bool ended;  // a read went past the end of the data, or the image data ended before the rows
};

void PngReadError(png_structp png, png_const_charp message) {
  _png_source* source = static_cast<_png_source*>(png_get_io_ptr(png));
  if (source && std::strcmp(message, "Not enough image data") == 0) source->ended = true;
  png_longjmp(png, 1);
}

void PngSilentWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length) {
  _png_source* source = static_cast<_png_source*>(png_get_io_ptr(png));
  // libpng would otherwise go on with bytes that were never filled.
  if (source->stream->Read(data, 1, length) != length) {
    source->ended = true;
    png_error(png, "read past the end of the data");
  }
}

void PngWrite(png_structp png, png_bytep data, size_t length) {
  _stream* stream = static_cast<_stream*>(png_get_io_ptr(png));
  if (stream->Write(data, 1, length) != length) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

struct _png_read_job {
  png_structp png;
  png_infop info;
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  size_t row_bytes;
  png_bytep* rows;
};

bool PngReadHeader(_png_read_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_read_info(job->png, job->info);
  return true;
}

// The transformations to 8-bit samples; libpng sizes its row buffers here.
bool PngChooseOutput(_png_read_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  const int color_type = png_get_color_type(job->png, job->info);
  const int bit_depth = png_get_bit_depth(job->png, job->info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
  if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
  if (bit_depth == 16) png_set_strip_16(job->png);
  if (bit_depth < 8) png_set_packing(job->png);
  png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bit_depth, &job->color_type, nullptr, nullptr,
               nullptr);
  job->row_bytes = png_get_rowbytes(job->png, job->info);
  return true;
}

bool PngReadRows(_png_read_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_read_image(job->png, job->rows);
  png_read_end(job->png, nullptr);
  return true;
}

struct _png_write_job {
  png_structp png;
  png_infop info;
  png_uint_32 width;
  png_uint_32 height;
  int color_type;
  int level;
  int strategy;
  png_bytep* rows;
};

bool PngWriteAll(_png_write_job* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_IHDR(job->png, job->info, job->width, job->height, 8, job->color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(job->png, job->level);
  png_set_compression_strategy(job->png, job->strategy);
  png_write_info(job->png, job->info);
  png_write_image(job->png, job->rows);
  png_write_end(job->png, nullptr);
  return true;
}

}  // namespace

bool ReadPNG(_image& image) {
  _stream* stream = image.encoded;
  if (!stream || !stream->data || stream->size < 8 || png_sig_cmp(stream->data, 0, 8) != 0) return false;
  _png_read_job job = {};
  _png_source source = {stream, false};
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngReadError, PngSilentWarning);
  if (!job.png) return false;
  job.info = png_create_info_struct(job.png);
  bool ok = job.info != nullptr;
  if (ok) {
    png_set_sig_bytes(job.png, 8);
    png_set_read_fn(job.png, &source, PngRead);
    // The sizes are checked here, with the picture's own limits, before any row is sized.
    png_set_user_limits(job.png, 0x7fffffff, 0x7fffffff);
    // Chunks whose buffers libpng sizes from the claimed length, none of which a picture
    // needs: skipped unread, so a lying length allocates nothing.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0eXIf";
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
    stream->Seek(8, 0);
    ok = PngReadHeader(&job);
  }
  // The sides are checked before libpng sizes its rows for them.
  ok = ok && image.WithinLimits(png_get_image_width(job.png, job.info), png_get_image_height(job.png, job.info), 0);
  ok = ok && PngChooseOutput(&job);
  uint32_t channels = 0;
  int32_t format = PF_RGBA8;
  if (ok) {
    switch (job.color_type) {
      case PNG_COLOR_TYPE_GRAY: format = PF_L8; channels = 1; break;
      case PNG_COLOR_TYPE_RGB: format = PF_RGB8; channels = 3; break;
      case PNG_COLOR_TYPE_GRAY_ALPHA: format = PF_LA8; channels = 2; break;
      case PNG_COLOR_TYPE_RGB_ALPHA: format = PF_RGBA8; channels = 4; break;
      default: ok = false;
    }
    ok = ok && job.bit_depth == 8 && job.width != 0 && job.height != 0 &&
         job.row_bytes == static_cast<size_t>(job.width) * channels &&
         image.WithinLimits(job.width, job.height, uint64_t{job.row_bytes} * job.height);
  }
  // png_read_image writes every row (all passes) before the picture is accepted.
  ok = ok && image.Allocate(job.width, job.height, channels, false);
  if (ok) {
    job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job.height));
    ok = job.rows != nullptr;
  }
  if (ok) {
    for (png_uint_32 i = 0; i < job.height; ++i) job.rows[i] = image.pixels.data + i * job.row_bytes;
    ok = PngReadRows(&job);
  }
  std::free(job.rows);
  png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  if (source.ended) image.refusal = IMAGE_ENDS_EARLY;
  if (!ok) return false;
  image.kind = IMAGE_PNG;
  image.format = format;
  image.width = job.width;
  image.height = job.height;
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
  return true;
}

namespace {

// Encodes top-down pixels of 3 or 4 bytes into a memory stream. libpng copies each row before
// it filters it, so the rows point into the caller's pixels (in file order) and nothing of the
// picture is copied here.
bool EncodePNG(uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels, _stream* memory, int level,
               bool flip, int strategy) {
  const size_t row_bytes = static_cast<size_t>(width) * channels;
  if (static_cast<uint64_t>(row_bytes) * height > SIZE_MAX / 2) return false;
  _png_write_job job = {};
  job.width = width;
  job.height = height;
  job.color_type = channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  job.level = level < 0 ? 0 : level > 9 ? 9 : level;
  job.strategy = strategy < 0 || strategy > 4 ? 0 : strategy;
  job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  bool ok = job.rows && memory->is_open;
  if (ok) {
    for (uint32_t i = 0; i < height; ++i)
      job.rows[i] = const_cast<png_bytep>(pixels) + (flip ? height - 1 - i : i) * row_bytes;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngSilentWarning);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    ok = job.info != nullptr;
  }
  if (ok) {
    png_set_write_fn(job.png, memory, PngWrite, PngFlush);
    ok = PngWriteAll(&job);
  }
  if (job.png) png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
  std::free(job.rows);
  return ok;
}

}  // namespace

bool WritePNG(uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels, _stream* stream, int level,
              bool flip, int strategy) {
  if (!stream || !stream->is_open || !pixels || width == 0 || height == 0 || (channels != 3 && channels != 4))
    return false;
  _stream memory(static_cast<const void*>(nullptr), 0u);
  if (!EncodePNG(width, height, channels, pixels, &memory, level, flip, strategy)) return false;
  return stream->Write(memory.data, memory.size, 1) == 1;
}

bool WritePNGImage(_image& image, int level, bool flip, int strategy) {
  const _pixel_buffer& source = image.pixels;
  if (!source.data || source.length == 0 || image.IsCompressed() || source.channels == 0) return false;
  const uint32_t width = source.width, height = source.height;
  const size_t count = static_cast<size_t>(width) * height;
  if (count == 0 || count * source.channels > source.length) return false;
  // RGB pixels are encoded where they are and kept; others are made RGB first. What is made
  // here derives from the load's pictures: it is charged before it is made.
  if (source.channels != 3) {
    if (!ChargeLoad(_load_cost::picture_bytes, count * 3)) return false;
    uint8_t* rgb = AllocatePictureBytes(count * 3);
    if (!rgb) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = source.data + i * source.channels;
      uint8_t* q = rgb + i * 3;
      if (source.channels < 3) {
        q[0] = q[1] = q[2] = p[0];
      } else {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
    const uint64_t bound = EncodedPNGBound(width, height, 3);
    if (!ChargeLoad(_load_cost::picture_bytes, bound)) {
      RefundLoad(_load_cost::picture_bytes, count * 3);
      std::free(rgb);
      return false;
    }
    _stream* png = new _stream(static_cast<const void*>(nullptr), 0u);
    if (!EncodePNG(width, height, 3, rgb, png, level, flip, strategy)) {
      RefundLoad(_load_cost::picture_bytes, bound + count * 3);
      delete png;
      std::free(rgb);
      return false;
    }
    RefundLoad(_load_cost::picture_bytes, bound - std::min<uint64_t>(bound, png->size));
    std::free(image.pixels.data);
    image.pixels = {rgb, 3, width, height, count * 3};
    TakePNGImage(image, png);
    return true;
  }
  const uint64_t bound = EncodedPNGBound(width, height, 3);
  if (!ChargeLoad(_load_cost::picture_bytes, bound)) return false;
  _stream* png = EncodePNGImage(image, level, flip, strategy);
  RefundLoad(_load_cost::picture_bytes, bound - std::min<uint64_t>(bound, png ? png->size : 0));
  if (!png) return false;
  TakePNGImage(image, png);
  return true;
}

uint64_t EncodedPNGBound(uint32_t width, uint32_t height, uint32_t channels) {
  // Filtered rows (one filter byte each) deflated, never much over the rows (deflate stores a
  // block it cannot shrink); cut into IDAT chunks of at least 8 KB (12 bytes of frame each),
  // plus the file's other chunks.
  const uint64_t rows = uint64_t{height} * (uint64_t{width} * channels + 1);
  // libpng narrows the window only for pictures of a few kilobytes; with zlib's full window
  // its bound is tight, whatever the level and strategy.
  const uint64_t deflated = rows <= 65536 ? rows + rows / 8 + rows / 256 + rows / 512 + 64
                                          : rows + rows / 4096 + rows / 16384 + rows / 33554432 + 64;
  return deflated + (deflated / 8192 + 1) * 12 + 256;
}

_stream* EncodePNGImage(const _image& image, int level, bool flip, int strategy) {
  const _pixel_buffer& source = image.pixels;
  if (!source.data || source.channels != 3 || image.IsCompressed()) return nullptr;
  const size_t count = static_cast<size_t>(source.width) * source.height;
  if (count == 0 || count * 3 > source.length) return nullptr;
  _stream* png = new _stream(static_cast<const void*>(nullptr), 0u);
  if (!EncodePNG(source.width, source.height, 3, source.data, png, level, flip, strategy)) {
    delete png;
    return nullptr;
  }
  return png;
}

void TakePNGImage(_image& image, _stream* png) {
  image.ReplaceEncoded(png);
  image.pixels.length = static_cast<size_t>(image.pixels.width) * image.pixels.height * 3;
  image.kind = IMAGE_PNG;
  image.format = PF_RGB8;
  image.width = image.pixels.width;
  image.height = image.pixels.height;
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
}
