// The image object, mip addressing, normal maps and texture upload.
#include "scene/image.h"

#include <GL/glew.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/gl_utils.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/default_textures.h"
#include "scene/image_codecs.h"

// Read by WithinLimits and Allocate on each decode. A side or byte count equal to the limit
// passes.
uint32_t image_side_limit = kDefaultImageSideLimit;
uint64_t image_byte_limit = kDefaultImageByteLimit;
// Counts calls to _image::Decode, whether they succeed or not.
uint64_t image_decode_count = 0;

namespace {

void LogRefusal(const _stream& stream, uint8_t refusal) {
  // Joins directory and file name into one path for the message. A refusal code with no case here,
  // including IMAGE_ACCEPTED, logs nothing.
  _string name(stream.directory);
  name.Append(stream.file_name);
  switch (refusal) {
    case IMAGE_OVER_SIDE_LIMIT:
      engine_log("!warning: picture %s refused: a side is over the limit of %u pixels.\n", name.text,
                 image_side_limit);
      break;
    case IMAGE_OVER_BYTE_LIMIT:
      engine_log("!warning: picture %s refused: its pixels are over the limit of %llu bytes.\n", name.text,
                 static_cast<unsigned long long>(image_byte_limit));
      break;
    case IMAGE_ENDS_EARLY: engine_log("!warning: picture %s refused: its data ends early.\n", name.text); break;
    case IMAGE_OVER_LOAD_BUDGET:
      engine_log("!warning: picture %s refused: its load decoded all the pictures it may.\n", name.text);
      break;
    case IMAGE_OVER_PASSES:
      engine_log("!warning: picture %s refused: its scans read the picture more than %u times.\n", name.text,
                 kJpegMaxPasses);
      break;
    default: break;
  }
}

}  // namespace

uint8_t* AllocatePictureBytes(size_t length) {
  // Fresh memory is mapped a page at a time on first write, and for a picture of hundreds of
  // megabytes those faults cost more than decoding into it: large buffers ask for huge pages.
  constexpr size_t kHugePage = size_t(2) << 20;
  // kHugePage is 2 MiB, so buffers under 8 MiB take plain malloc. Larger ones are aligned to 2 MiB
  // and marked as huge-page memory; the block is used whatever the advice returns. Both paths give
  // memory that std::free releases, which is how pixels.data is freed.
  if (length < 4 * kHugePage) return static_cast<uint8_t*>(std::malloc(length));
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, length) != 0) return nullptr;
  madvise(block, length, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

bool EndsEarly(_image& image) {
  // Lets a reader end with return EndsEarly(image) on truncated data, recording the cause that
  // Decode reports.
  image.refusal = IMAGE_ENDS_EARLY;
  return false;
}

_image::_image(_stream* stream, bool decode) {
  // With decode false the image is left empty. A null or unopened stream gives the built-in
  // checkerboard instead of a decode.
  if (!decode) return;
  if (stream && stream->is_open) {
    // encoded becomes a new stream, owned by the image, over the caller's bytes. A stream with
    // null data gives it size 0.
    encoded = new _stream(static_cast<const void*>(stream->data), stream->data ? stream->Size() : 0);
    // A failed decode leaves the image empty with refusal set, and logs the cause under the
    // caller's file name.
    if (!Decode()) LogRefusal(*stream, refusal);
  } else {
    MakeBuiltInPicture();
  }
}

bool _image::DecodeStream(_stream* stream) {
  // The stream becomes the image's encoded stream and is deleted with the image. A null or
  // unopened stream returns false and leaves the image empty.
  ClearDecoded();
  ReplaceEncoded(stream);
  if (!encoded || !encoded->is_open) return false;
  if (Decode()) return true;
  LogRefusal(*encoded, refusal);
  return false;
}

_image::~_image() {
  std::free(pixels.data);
  pixels = {};
  delete encoded;
  encoded = nullptr;
}

bool _image::Decode() {
  using _reader = bool (*)(_image&);
  // Each reader is tried in this order on the same bytes from offset 0, and the first that
  // succeeds wins.
  static const _reader readers[] = {ReadPVR, ReadPNG, ReadTGA, ReadJPEG, ReadDDS, ReadRadiance};
  uint8_t cause = IMAGE_ACCEPTED;
  ++image_decode_count;
  for (_reader reader : readers) {
    ClearDecoded();
    if (encoded) encoded->Seek(0, 0);
    if (reader(*this)) return true;
    // ClearDecoded resets refusal before each try, so a reader that fails without setting it
    // leaves IMAGE_ACCEPTED. cause therefore becomes the refusal of the first reader that set one,
    // and later failures do not replace it. If no reader gives a cause, the call returns false
    // with IMAGE_ACCEPTED.
    if (cause == IMAGE_ACCEPTED) cause = refusal;
  }
  ClearDecoded();
  refusal = cause;
  return false;
}

bool _image::WithinLimits(uint64_t picture_width, uint64_t picture_height, uint64_t bytes) {
  // Called with header sizes before any buffer is made. Both limits are inclusive, and the side
  // check comes first.
  if (picture_width > image_side_limit || picture_height > image_side_limit) {
    refusal = IMAGE_OVER_SIDE_LIMIT;
    return false;
  }
  if (bytes > image_byte_limit) {
    refusal = IMAGE_OVER_BYTE_LIMIT;
    return false;
  }
  return true;
}

bool _image::Allocate(uint32_t buffer_width, uint32_t buffer_height, uint32_t channels, bool zero_fill) {
  std::free(pixels.data);
  pixels = {};
  pixels.width = buffer_width;
  pixels.height = buffer_height;
  pixels.channels = channels;
  uint64_t length = 0;
  // width * height is formed in 64 bits, which two 32-bit factors cannot overflow; only the
  // multiplication by channels is checked. For example, 20000 x 20000 x 4 gives 1.6e9 bytes, which
  // is refused when image_byte_limit is lower.
  if (__builtin_mul_overflow(static_cast<uint64_t>(buffer_width) * buffer_height, channels, &length) ||
      length > SIZE_MAX / 2 || length > image_byte_limit) {
    pixels = {};
    refusal = IMAGE_OVER_BYTE_LIMIT;
    return false;
  }
  // A zero-sized picture succeeds with null data, and GetMipLevel then returns null for it.
  if (length == 0) return true;
  // The bytes are charged to the current load before memory is requested.
  if (!ChargeLoad(_load_cost::picture_bytes, length)) {
    pixels = {};
    refusal = IMAGE_OVER_LOAD_BUDGET;
    return false;
  }
  // zero_fill takes zeroed memory from calloc; otherwise large buffers go through
  // AllocatePictureBytes.
  pixels.data = zero_fill ? static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1))
                          : AllocatePictureBytes(static_cast<size_t>(length));
  if (!pixels.data) {
    pixels = {};
    return false;
  }
  pixels.length = static_cast<size_t>(length);
  return true;
}

void _image::ClearDecoded() {
  std::free(pixels.data);
  pixels = {};
  // Resets to an empty built-in RGBA8 picture with all counts 0 and no refusal; encoded is kept.
  kind = IMAGE_BUILT_IN;
  format = PF_RGBA8;
  width = height = depth = faces = surfaces = mip_count = 0;
  refusal = IMAGE_ACCEPTED;
}

void _image::ReplaceEncoded(_stream* stream) {
  // Passing in the current stream again keeps it rather than deleting the stream about to be
  // stored.
  if (stream == encoded) return;
  delete encoded;
  encoded = stream;
}

void _image::MakeBuiltInPicture() {
  uint8_t raw[kBuiltInPictureSide * kBuiltInPictureSide * 4];
  for (uint32_t i = 0; i < kBuiltInPictureSide; ++i) {
    for (uint32_t j = 0; j < kBuiltInPictureSide; ++j) {
      uint8_t* p = raw + (i * kBuiltInPictureSide + j) * 4;
      // Greys alternate by the parity of i + j: texel (0, 0) is 245 and (0, 1) is 255, which gives
      // a one-texel checkerboard.
      const uint8_t grey = (i + j) % 2 ? 255 : 245;
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
  ClearDecoded();
  ReplaceEncoded(new _stream(static_cast<const void*>(raw), sizeof raw));
  kind = IMAGE_BUILT_IN;
  format = PF_RGBA8;
  width = height = kBuiltInPictureSide;
  depth = faces = surfaces = mip_count = 1;
  // Pixels are copied from the encoded stream only when the allocation succeeded. Otherwise the
  // image has sizes but no pixel data.
  if (Allocate(kBuiltInPictureSide, kBuiltInPictureSide, 4) && encoded->data)
    std::memcpy(pixels.data, encoded->data, sizeof raw);
}

uint32_t BitsPerPixel(int32_t format) {
  // Indexed by format id. An id outside the table gives 0 bits, which makes every mip level size
  // 0.
  static const uint8_t bits[] = {32, 24, 32, 32, 16, 16, 16, 16, 2, 4, 2, 4, 4, 8, 8, 4, 4, 8, 4, 16, 8, 8, 1};
  if (format < 0 || format >= static_cast<int32_t>(sizeof bits)) return 0;
  return bits[format];
}

// Relies on the compressed formats having consecutive ids from PF_PVRTC2_RGBA to PF_ETC2_RGB.
bool IsCompressedFormat(int32_t format) { return format >= PF_PVRTC2_RGBA && format <= PF_ETC2_RGB; }

uint32_t _image::BitsPerPixel() const { return ::BitsPerPixel(format); }

bool _image::IsCompressed() const { return IsCompressedFormat(format); }

void _image::GetBlockSize(uint32_t& block_width, uint32_t& block_height, uint32_t& block_depth) const {
  // The block is the unit each level is rounded up to: a 2 x 2 level of a 4 x 4 block format still
  // stores one whole block.
  block_depth = 1;
  switch (format) {
    case PF_PVRTC2_RGBA:
    case PF_PVRTC2_RGB: block_width = 16; block_height = 8; break;
    case PF_PVRTC4_RGBA:
    case PF_PVRTC4_RGB: block_width = 8; block_height = 8; break;
    default:
      if (IsCompressed()) {
        block_width = block_height = 4;
      } else {
        block_width = block_height = 1;
      }
  }
}

const uint8_t* _image::GetMipLevel(uint32_t level, uint32_t face, uint32_t& level_width, uint32_t& level_height,
                                   uint32_t& level_depth, uint32_t& size) const {
  // Levels are stored in order, each holding all its faces one after another. For example, 8 x 8
  // at 32 bits with one face gives level 0 of 256 bytes and level 1 (4 x 4) of 64 bytes, so level
  // 2 starts at 320. In a volume d halves with each level; otherwise d is the surface count and
  // stays fixed.
  level_width = level_height = level_depth = size = 0;
  if (level >= mip_count || face >= faces || !pixels.data) return nullptr;
  uint32_t block_width, block_height, block_depth;
  GetBlockSize(block_width, block_height, block_depth);
  const uint64_t bits = BitsPerPixel();
  uint64_t w = width, h = height;
  uint64_t d = depth > 1 ? depth : surfaces;
  uint64_t offset = 0;
  for (uint32_t i = 0;; ++i) {
    const uint64_t rounded_w = (w + block_width - 1) / block_width * block_width;
    const uint64_t rounded_h = (h + block_height - 1) / block_height * block_height;
    const uint64_t level_size = d * rounded_h * rounded_w * bits / 8;
    if (i == level) {
      offset += face * level_size;
      // Header sizes come from the file: the level must lie inside the buffer.
      if (offset > pixels.length || level_size > pixels.length - offset) return nullptr;
      level_width = static_cast<uint32_t>(w);
      level_height = static_cast<uint32_t>(h);
      level_depth = static_cast<uint32_t>(d);
      size = static_cast<uint32_t>(level_size);
      return pixels.data + offset;
    }
    offset += level_size * faces;
    // The walk stops once the levels run past the buffer, so a chain shorter than mip_count ends
    // in null.
    if (offset > pixels.length) return nullptr;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    if (depth > 1) d = d > 1 ? d / 2 : 1;
  }
}

bool _image::SaveEncoded(_stream* stream) const {
  if (!encoded || !stream || !stream->is_open || encoded->size == 0) return false;
  // Write returns the number of whole items written, so 1 means all the encoded bytes went out.
  return stream->Write(encoded->data, encoded->size, 1) == 1;
}

void _image::GenerateNormalMap(float strength) {
  // Only a map that was computed is then written as PNG through WritePNGImage, with the
  // derived-picture settings.
  if (ComputeNormalMap(strength)) WritePNGImage(*this, kDerivedPngLevel, false, kDerivedPngStrategy);
}

bool _image::ComputeNormalMap(float strength) {
  // Heights come from the first channel of each pixel. Compressed or empty pictures are refused.
  if (!pixels.data || pixels.length == 0 || IsCompressed() || pixels.channels == 0) return false;
  const uint32_t w = pixels.width, h = pixels.height, c = pixels.channels;
  const size_t out_bytes = static_cast<size_t>(w) * h * 3;
  // With three channels or more, normal row y ends where height row y + 1 begins at the
  // earliest: the map is written over the heights it is made from, each height row read before
  // it is overwritten. A picture of hundreds of megabytes then needs no second buffer.
  const bool in_place = c >= 3;
  // A map that needs a buffer of its own is charged to the load before it is made: a small
  // file of grey heights would otherwise make three bytes for every byte its load may decode.
  if (!in_place && !ChargeLoad(_load_cost::picture_bytes, out_bytes)) {
    refusal = IMAGE_OVER_LOAD_BUDGET;
    return false;
  }
  uint8_t* normals = in_place ? pixels.data : AllocatePictureBytes(out_bytes);
  // Four rows of heights (above, this one, below, and row 0 for the last row's wrap) with the
  // wrapped neighbours at both ends: column x sits at x + 1. The sums are those of the
  // per-pixel form, in the same order.
  float* rows = static_cast<float*>(std::malloc(sizeof(float) * (static_cast<size_t>(w) + 2) * 4));
  if (!normals || !rows) {
    if (!in_place) {
      std::free(normals);
      RefundLoad(_load_cost::picture_bytes, out_bytes);
    }
    std::free(rows);
    engine_log("!warning: not enough memory for a %u x %u normal map.\n", w, h);
    return false;
  }
  float* above = rows;
  float* here = above + w + 2;
  float* below = here + w + 2;
  float* first = below + w + 2;
  // Fills a padded row: column x goes to out[x + 1], out[0] copies the last column and out[w + 1]
  // the first, so x - 1 and x + 1 wrap. For w = 4, out = {h3, h0, h1, h2, h3, h0}.
  auto load_row = [&](uint32_t y, float* out) {
    const uint8_t* p = pixels.data + static_cast<size_t>(y) * w * c;
    for (uint32_t x = 0; x < w; ++x) out[x + 1] = static_cast<float>(p[static_cast<size_t>(x) * c]);
    out[0] = out[w];
    out[w + 1] = out[1];
  };
  const size_t row_floats = static_cast<size_t>(w) + 2;
  // Row 0 is kept in first because working in place may overwrite it at y = 0, yet the last row
  // needs it as its wrapped row below. Row h - 1 is read as the wrapped row above row 0 before
  // anything is written.
  load_row(0, first);
  load_row(h - 1, above);
  std::memcpy(here, first, sizeof(float) * row_floats);
  for (uint32_t y = 0; y < h; ++y) {
    // Row y + 1 is read before normal row y is written. For w = 4 and c = 4, normal row y fills
    // bytes 12y to 12y + 11, while height row y + 1 starts at 16y + 16.
    if (y + 1 < h)
      load_row(y + 1, below);
    else
      std::memcpy(below, first, sizeof(float) * row_floats);
    uint8_t* out = normals + static_cast<size_t>(y) * w * 3;
    for (uint32_t x = 0; x < w; ++x, out += 3) {
      // Sobel differences over the 3 x 3 neighbourhood. here[x] and here[x + 2] are columns x - 1
      // and x + 1, and the result is scaled to a 0..1 height range times strength.
      const float dx =
          (below[x] + 2 * here[x] + above[x] - above[x + 2] - 2 * here[x + 2] - below[x + 2]) / 255.0f * strength;
      const float dy = (above[x + 2] + 2 * above[x + 1] + above[x] - below[x] - 2 * below[x + 1] - below[x + 2]) /
                       255.0f * strength;
      const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
      const float n[3] = {dx / l, dy / l, 1.0f / l};
      // Maps each component from -1..1 to 0..255 with truncation, so a flat area with n = (0, 0,
      // 1) becomes (127, 127, 255).
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((n[k] + 1.0f) * 0.5f * 255.0f);
    }
    // Rotating the three pointers moves down one row without copying; the old above buffer
    // receives the next row.
    float* const spent = above;
    above = here;
    here = below;
    below = spent;
  }
  std::free(rows);
  if (in_place) {
    // The tail past the normals goes back; a failed shrink keeps the larger block.
    if (c > 3)
      if (void* smaller = std::realloc(pixels.data, out_bytes)) normals = static_cast<uint8_t*>(smaller);
  } else {
    // The separate buffer, charged to the load above, replaces the heights.
    std::free(pixels.data);
  }
  pixels.data = normals;
  pixels.channels = 3;
  pixels.length = out_bytes;
  format = PF_RGB8;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Upload

namespace {

GLint MaxTextureSize(GLenum query, int32_t probed) {
  // A positive limit probed earlier is used as it is; otherwise GL is asked, which needs the GL
  // context.
  if (probed > 0) return probed;
  GLint value = 0;
  glGetIntegerv(query, &value);
  return value;
}

// Uncompressed formats GL takes as they are; false for any other id.
bool PlainGlFormat(int32_t format, GLenum& internal_format, GLenum& gl_format) {
  switch (format) {
    case PF_RGBA8:
    // RGBE texels are uploaded unchanged as RGBA bytes.
    case PF_RGBE8: internal_format = GL_RGBA; gl_format = GL_RGBA; return true;
    case PF_RGB8: internal_format = GL_RGB; gl_format = GL_RGB; return true;
    case PF_LA8: internal_format = GL_LUMINANCE8_ALPHA8; gl_format = GL_LUMINANCE_ALPHA; return true;
    case PF_L8: internal_format = GL_LUMINANCE8; gl_format = GL_LUMINANCE; return true;
    default: return false;
  }
}

bool CompressedGlFormat(int32_t format, GLenum& gl_format) {
  switch (format) {
    case PF_DXT5: gl_format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; return true;
    case PF_DXT1: gl_format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT; return true;
    // Desktop GL has no ETC1 enum; ETC2 RGB decodes every ETC1 block the same way.
    case PF_ETC1: gl_format = GL_COMPRESSED_RGB8_ETC2; return true;
    default: return false;
  }
}

bool UploadBuiltInPicture(unsigned int& texture, uint32_t flags) {
  // An image made from a null stream with decode true holds the checkerboard. Uploading it gives
  // callers a texture even when their own picture cannot be used.
  _image picture(nullptr, true);
  return UploadTexture2D(texture, &picture, flags);
}

class _unpack_alignment {
public:
  // Sets GL_UNPACK_ALIGNMENT to 1 for the object's scope so tightly packed rows upload as they
  // are, then restores the saved value. An RGB row 5 texels wide is 15 bytes, not a multiple of 4.
  _unpack_alignment() {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  ~_unpack_alignment() { glPixelStorei(GL_UNPACK_ALIGNMENT, saved_); }

private:
  GLint saved_ = 4;
};

}  // namespace

void SetTextureFiltering(unsigned int target, bool mipmapped, bool linear, float anisotropy) {
  // Nearest filtering asks for exact texels (font pages); some drivers blur them when
  // anisotropic sampling is on, so it only goes with linear filtering.
  if (anisotropy > 0.0f && linear && (GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic))
    glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  // Without mipmaps a mipmapped min filter would leave the texture incomplete, so the plain filter
  // is used. Nearest mipmapped sampling still blends between levels.
  if (!mipmapped)
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  else
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
}

bool UploadTexture2D(unsigned int& texture, const _image* image, uint32_t flags) {
  // A missing or empty picture still leaves texture holding the checkerboard, but the call returns
  // false.
  if (!image || !image->pixels.data || image->pixels.length == 0) {
    UploadBuiltInPicture(texture, flags);
    return false;
  }
  // Cube, volume and array pictures are refused without touching texture; UploadTextureCube
  // handles cubes.
  if (image->faces > 1 || image->depth > 1 || image->surfaces > 1) return false;
  const GLint max_size = MaxTextureSize(GL_MAX_TEXTURE_SIZE, gl_limits.max_texture_size);
  if (image->width > static_cast<uint32_t>(max_size) || image->height > static_cast<uint32_t>(max_size)) {
    engine_log("!!!error: GL image is too large (%u x %u)", image->width, image->height);
    // An oversized picture shares the first solid-colour texture rather than getting a name of its
    // own.
    texture = solid_color_textures[0];
    return false;
  }
  const bool compressed = image->IsCompressed();
  GLenum internal_format = 0, gl_format = 0;
  if (compressed ? !CompressedGlFormat(image->format, gl_format)
                 : !PlainGlFormat(image->format, internal_format, gl_format)) {
    engine_log("fcuk.\n");
    UploadBuiltInPicture(texture, flags);
    return false;
  }
  uint32_t w, h, d, size;
  if (!image->GetMipLevel(0, 0, w, h, d, size)) {
    UploadBuiltInPicture(texture, flags);
    return false;
  }

  // Reaching the upload generates a new name into texture. A name already there is not deleted
  // here; LoadVignetteTexture deletes its own first.
  const bool top_level_only = flags & UPLOAD_TOP_LEVEL;
  const _unpack_alignment alignment;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  SetTextureFiltering(GL_TEXTURE_2D, !top_level_only, !(flags & UPLOAD_NEAREST), 4.0f);
  const GLint wrap = flags & UPLOAD_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

  uint32_t levels = 0;
  // Levels are uploaded until GetMipLevel finds no more within mip_count and the buffer. For
  // example, a file claiming 10 levels with data for 6 uploads 6 and sets GL_TEXTURE_MAX_LEVEL to
  // 5.
  for (uint32_t level = 0;; ++level) {
    const uint8_t* data = image->GetMipLevel(level, 0, w, h, d, size);
    if (!data) break;
    if (compressed) {
      glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), gl_format, static_cast<GLsizei>(w),
                             static_cast<GLsizei>(h), 0, static_cast<GLsizei>(size), data);
    } else {
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(internal_format),
                   static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, gl_format, GL_UNSIGNED_BYTE, data);
    }
    ++levels;
    if (top_level_only) break;
  }
  // A chain cut short by the file still samples as complete.
  if (top_level_only)
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  else if (image->mip_count > 1)
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
  // GL generates the chain for a single-level picture, unless only the top level was asked for.
  if (!top_level_only && image->mip_count == 1) {
    glEnable(GL_TEXTURE_2D);
    glGenerateMipmap(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_2D);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Faces follow the GL order +X, -X, +Y, -Y, +Z, -Z. A face that cannot be used is logged and
// skipped, but the others are still uploaded. Mipmaps are generated only when all six went up, and
// the return value tells whether they did.
bool UploadTextureCube(unsigned int& texture, const _image* const images[6]) {
  const _unpack_alignment alignment;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  SetTextureFiltering(GL_TEXTURE_CUBE_MAP, true, true, 0.0f);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  const GLint max_size = MaxTextureSize(GL_MAX_CUBE_MAP_TEXTURE_SIZE, gl_limits.max_cube_texture_size);
  bool complete = true;
  uint32_t side = 0;
  for (int i = 0; i < 6; ++i) {
    const _image* image = images ? images[i] : nullptr;
    GLenum unused = 0, gl_format = 0;
    // Besides needing a plain GL format, a face's format id must not exceed PF_RGBE8.
    if (!image || !PlainGlFormat(image->format, unused, gl_format) || image->format > PF_RGBE8) {
      engine_log("fcuk.\n");
      complete = false;
      continue;
    }
    uint32_t w, h, d, size;
    const uint8_t* data = image->GetMipLevel(0, 0, w, h, d, size);
    // The first face that gets this far sets the side every other face must match; a 256-pixel +X
    // makes a 128-pixel -Y unusable.
    if (side == 0) side = w;
    // Faces must be square and alike, or the cube can never be complete.
    if (!data || w != h || w != side || w == 0 || w > static_cast<uint32_t>(max_size) || image->faces > 1 ||
        d > 1) {
      engine_log("!!!error: cube map face %d cannot be used (%u x %u)\n", i, image->width, image->height);
      complete = false;
      continue;
    }
    // One internal format for all faces keeps a cube of RGB and RGBA pictures complete.
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_RGBA, static_cast<GLsizei>(w),
                 static_cast<GLsizei>(h), 0, gl_format, GL_UNSIGNED_BYTE, data);
  }
  if (complete) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return complete;
}

_byte_cursor EncodedBytes(const _image& image) {
  // Returns a cursor over the encoded bytes starting at position 0, or an empty cursor when the
  // image has no encoded data.
  if (!image.encoded || !image.encoded->data) return {nullptr, 0, 0};
  return {image.encoded->data, image.encoded->size, 0};
}
