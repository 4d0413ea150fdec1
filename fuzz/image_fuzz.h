// Shared body of the image reader fuzz targets: run one reader over the bytes, then read
// every byte the image claims to hold, so the sanitizers see any size that lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

// Keep claimed sizes cheap; the real limits only differ in scale.
constexpr uint32_t kFuzzImageSideLimit = 2048;
constexpr uint64_t kFuzzImageByteLimit = uint64_t{kFuzzImageSideLimit} * kFuzzImageSideLimit * 4;

inline void TouchImage(const _image& image) {
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < image.pixels.length; i += 61) sink = sink + image.pixels.data[i];
  if (image.pixels.length) sink = sink + image.pixels.data[image.pixels.length - 1];
  if (!image.IsCompressed() && image.pixels.data &&
      image.pixels.length != static_cast<size_t>(image.width) * image.height * image.BitsPerPixel() / 8)
    std::abort();
  for (uint32_t face = 0; face < image.faces; ++face) {
    for (uint32_t level = 0; level < image.mip_count; ++level) {
      uint32_t w, h, d, size;
      const uint8_t* data = image.GetMipLevel(level, face, w, h, d, size);
      if (!data) break;
      if (size) sink = sink + data[0] + data[size - 1];
    }
  }
}

inline int FuzzImageReader(bool (*reader)(_image&), const uint8_t* data, size_t size) {
  if (size > kMaxMemoryStreamSize) return 0;
  image_side_limit = kFuzzImageSideLimit;
  image_byte_limit = kFuzzImageByteLimit;
  _image image(nullptr, false);
  image.ReplaceEncoded(new _stream(static_cast<const void*>(data), static_cast<uint32_t>(size)));
  if (reader(image)) TouchImage(image);
  return 0;
}
