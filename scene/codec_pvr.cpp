// PVR v3 reader: the data after the header and metadata is kept as it is.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

// Compared with the first header word; only a file whose first word matches is read, and only such
// a file is marked as ending early when its header is cut short.
constexpr uint32_t kPvrVersion = 0x03525650;
// Read as 13 32-bit words: the version, the format in two words, the sizes and counts, and finally
// the metadata length.
constexpr size_t kPvrHeaderSize = 52;
// Caps on faces and mip levels are checked before anything is allocated, so a huge count in the
// header is refused outright.
constexpr uint32_t kMaxPvrFaces = 6;
constexpr uint32_t kMaxPvrMipCount = 32;

// Maps the low format word to a pixel format; any other number refuses the file, as does a nonzero
// high word.
bool PvrFormat(uint32_t number, int32_t& format) {
  switch (number) {
    case 0: format = PF_PVRTC2_RGB; return true;
    case 1: format = PF_PVRTC2_RGBA; return true;
    case 2: format = PF_PVRTC4_RGB; return true;
    case 3: format = PF_PVRTC4_RGBA; return true;
    case 6: format = PF_ETC1; return true;
    case 7: format = PF_DXT1; return true;
    case 11: format = PF_DXT5; return true;
    case 22: format = PF_ETC2_RGB; return true;
    case 23: format = PF_ETC2_RGBA; return true;
    default: return false;
  }
}

}  // namespace

bool ReadPVR(_image& image) {
  _byte_cursor in = EncodedBytes(image);
  in.position = image.encoded ? image.encoded->position : 0;
  uint32_t header[kPvrHeaderSize / 4];
  for (uint32_t& field : header) {
    if (in.ReadU32(field)) continue;
    // The refusal is marked only when at least one word was read and that word matches the
    // version.
    if (&field != header && header[0] == kPvrVersion) image.refusal = IMAGE_ENDS_EARLY;
    return false;
  }
  const uint32_t version = header[0], format_low = header[2], format_high = header[3];
  const uint32_t height = header[6], width = header[7], depth = header[8], surfaces = header[9], faces = header[10],
                 mip_count = header[11], metadata_size = header[12];
  int32_t format;
  if (version != kPvrVersion || format_high != 0 || !PvrFormat(format_low, format)) return false;
  if (width == 0 || height == 0 || depth == 0 || surfaces == 0 || faces == 0 || mip_count == 0) return false;
  if (faces > kMaxPvrFaces || mip_count > kMaxPvrMipCount) return false;
  // The data is kept as it is: its length is the picture's bytes.
  if (metadata_size > in.Remaining()) return EndsEarly(image);
  in.position += metadata_size;
  // The largest of width, depth and surfaces is checked as the width, together with every
  // remaining byte.
  if (!image.WithinLimits(std::max(width, std::max(depth, surfaces)), height, in.Remaining())) return false;

  image.kind = IMAGE_PVR;
  image.format = format;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.surfaces = surfaces;
  image.faces = faces;
  image.mip_count = mip_count;
  const size_t length = in.Remaining();
  // The data is stored as one flat run of length by 1 by 1 bytes, not as rows.
  if (!image.Allocate(static_cast<uint32_t>(length), 1, 1, false)) return false;
  if (length) std::memcpy(image.pixels.data, in.data + in.position, length);
  // The header's whole chain must be present.
  uint32_t w, h, d, size;
  // Asking for the last mip level of each face checks that the data reaches the end of every
  // chain.
  for (uint32_t face = 0; face < faces; ++face)
    if (!image.GetMipLevel(mip_count - 1, face, w, h, d, size)) return EndsEarly(image);
  return true;
}
