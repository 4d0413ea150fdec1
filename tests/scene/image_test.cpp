/*
 * Exercises the image object and its upload into GL. The first half builds inputs with the
 * image_samples helpers (Png, Pvr, Dds, Decode). It checks decoding, the fall-back to a built-in
 * 16 x 16 grey checker, buffer allocation, the pixel-format table, mip addressing and normal-map
 * generation, reading results through PixelBytes and ExpectOneLevel. The second half runs under a
 * real GL context. It uploads 2D and cube textures whose flags choose wrap, filter and mip levels,
 * then reads them back with the gl_readback helpers. The ImageUpload fixture deletes every texture
 * passed to Keep when each test ends.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gl_utils.h"
#include "core/stream.h"
#include "image_samples.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "support/gl_readback.h"
#include "support/harness.h"

using namespace image_samples;

namespace {

using tamber_test::ReadTexels;
using tamber_test::TextureLevel;
using tamber_test::TextureParameter;

// Expected built-in picture: 16 x 16 RGBA, row-major, 1024 bytes with alpha 255. Grey is 245 where
// row plus column is even and 255 where it is odd, so texel (0,0) is 245 and texel (0,1) is 255.
std::vector<uint8_t> Checker() {
  std::vector<uint8_t> out;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const uint8_t grey = (i + j) % 2 ? 255 : 245;
      out.insert(out.end(), {grey, grey, grey, 255});
    }
  return out;
}

// ------------------------------------------------------------------------------------------
// The image object

TEST(Image, MissingFileGivesTheBuiltInPicture) {
  // A read stream on a path that does not exist stays closed, so a null stream and a closed one
  // both go through the same fall-back.
  _stream closed("file:///nonexistent-folder/none.png", IO_READ);
  ASSERT_FALSE(closed.is_open);
  for (_stream* stream : {static_cast<_stream*>(nullptr), &closed}) {
    _image image(stream, true);
    ExpectOneLevel(image, IMAGE_BUILT_IN, PF_RGBA8, 16, 16);
    EXPECT_EQ(PixelBytes(image), Checker());
    ASSERT_NE(image.encoded, nullptr);
    // The encoded copy of the built-in picture is the raw 16 * 16 * 4 = 1024 texel bytes, not a
    // file format.
    ASSERT_EQ(image.encoded->size, 1024u);
    EXPECT_EQ(0, std::memcmp(image.encoded->data, Checker().data(), 1024));
  }
}

// With decoding off, the constructor keeps neither an encoded copy nor pixels, even from an open
// stream.
TEST(Image, WithoutDecodingNothingHappens) {
  _stream stream(static_cast<const void*>("abc"), 3u);
  _image image(&stream, false);
  EXPECT_EQ(image.encoded, nullptr);
  EXPECT_EQ(image.pixels.data, nullptr);
  EXPECT_EQ(image.width, 0u);
}

// Bytes no reader accepts leave kind at IMAGE_BUILT_IN with width 0 and no pixels, but the encoded
// copy keeps the input verbatim.
TEST(Image, DataNoReaderAcceptsStaysEmptyButKeepsItsCopy) {
  const std::string junk = "this is not a picture at all";
  auto image = Decode(junk);
  EXPECT_EQ(image->kind, IMAGE_BUILT_IN);
  EXPECT_EQ(image->width, 0u);
  EXPECT_EQ(image->pixels.data, nullptr);
  ASSERT_NE(image->encoded, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->encoded->data), image->encoded->size), junk);
  // A stream over null with size 0 serves as a growing output buffer, whose data and size are read
  // back after writing.
  _stream out(static_cast<const void*>(nullptr), 0u);
  // SaveEncoded writes the kept bytes out unchanged; an image with no encoded copy returns false.
  EXPECT_TRUE(image->SaveEncoded(&out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.size), junk);
  _image empty(nullptr, false);
  EXPECT_FALSE(empty.SaveEncoded(&out));
}

// A file's bytes are decoded where they were read: the stream becomes the encoded copy.
TEST(Image, DecodeStreamTakesTheFilesBytesAsTheyAre) {
  PngSpec spec;
  spec.width = spec.height = 2;
  // Colour type 2 is PNG RGB, so a 2 x 2 picture takes 2 * 2 * 3 = 12 row bytes.
  spec.color_type = 2;
  spec.rows = std::string(12, '\x40');
  const std::string png = Png(spec);
  // Heap-allocated because DecodeStream keeps this very stream as the encoded copy: the pointer
  // and its data address are compared below, and it is never deleted here.
  auto* stream = new _stream(static_cast<const void*>(png.data()), uint32_t(png.size()));
  const uint8_t* bytes = stream->data;
  _image image(nullptr, false);
  ASSERT_TRUE(image.DecodeStream(stream));
  ExpectOneLevel(image, IMAGE_PNG, PF_RGB8, 2, 2);
  EXPECT_EQ(image.encoded, stream);
  EXPECT_EQ(image.encoded->data, bytes);
  EXPECT_EQ(PixelBytes(image), std::vector<uint8_t>(12, 0x40));
  // A failed decode still takes the new stream as the encoded copy and drops the pixels of the
  // earlier decode.
  auto* junk = new _stream(static_cast<const void*>("not a picture"), 13u);
  EXPECT_FALSE(image.DecodeStream(junk));
  EXPECT_EQ(image.encoded, junk);
  EXPECT_EQ(image.pixels.data, nullptr);
}

// Allocate(width, height, channels) zero-fills width * height * channels bytes, e.g. 3 * 2 * 4 =
// 24.
TEST(Image, AllocateZeroFillsAndRefusesLengthsThatDoNotFit) {
  _image image(nullptr, false);
  ASSERT_TRUE(image.Allocate(3, 2, 4));
  EXPECT_EQ(image.pixels.length, 24u);
  EXPECT_EQ(PixelBytes(image), std::vector<uint8_t>(24, 0));
  // Zero width yields no buffer yet returns true and records the height.
  ASSERT_TRUE(image.Allocate(0, 5, 3));
  EXPECT_EQ(image.pixels.data, nullptr);
  EXPECT_EQ(image.pixels.height, 5u);
  // 0xFFFFFFFF * 0xFFFFFFFF * 4 cannot be represented, so Allocate returns false and leaves data
  // null and length 0.
  EXPECT_FALSE(image.Allocate(0xFFFFFFFFu, 0xFFFFFFFFu, 4));
  EXPECT_EQ(image.pixels.data, nullptr);
  EXPECT_EQ(image.pixels.length, 0u);
}

TEST(Image, PixelFormatTable) {
  // Bits per pixel for format ids 0 through 24 in order; the last two ids report 0.
  const uint32_t bits[] = {32, 24, 32, 32, 16, 16, 16, 16, 2, 4, 2, 4, 4, 8, 8, 4, 4, 8, 4, 16, 8, 8, 1, 0, 0};
  for (int32_t id = 0; id < 25; ++id) {
    _image image(nullptr, false);
    image.format = id;
    EXPECT_EQ(image.BitsPerPixel(), bits[id]) << id;
    // Only ids 8 to 18 count as compressed.
    EXPECT_EQ(image.IsCompressed(), id >= 8 && id <= 18) << id;
    uint32_t w, h, d;
    image.GetBlockSize(w, h, d);
    // Expected block sizes: ids 8 and 10 are 16 x 8, ids 9 and 11 are 8 x 8, ids 12 to 18 are 4 x
    // 4, and every other id is 1 x 1, with depth 1 everywhere.
    const uint32_t expected_w = id == 8 || id == 10 ? 16 : id == 9 || id == 11 ? 8 : id >= 12 && id <= 18 ? 4 : 1;
    const uint32_t expected_h = id >= 8 && id <= 11 ? 8 : id >= 12 && id <= 18 ? 4 : 1;
    EXPECT_EQ(w, expected_w) << id;
    EXPECT_EQ(h, expected_h) << id;
    EXPECT_EQ(d, 1u);
  }
  // The free function handles an id below the table and reports 0 for -1.
  EXPECT_EQ(BitsPerPixel(-1), 0u);
}

TEST(Image, MipAddressingOverFacesLayersAndDepth) {
  _image image(nullptr, false);
  image.format = PF_RGBA8;
  image.width = image.height = 4;
  image.depth = 1;
  image.surfaces = 2;
  image.faces = 2;
  // Allocate(320, 1, 1) below uses the pixel buffer as a flat byte run. Width, height and the
  // counts set here drive the addressing, not the buffer's own dimensions.
  image.mip_count = 2;
  // Level 0: 2 layers x 4 x 4 x 4 bytes = 128 per face; level 1: 32 per face.
  ASSERT_TRUE(image.Allocate(320, 1, 1));
  uint32_t w, h, d, size;
  const uint8_t* base = image.pixels.data;
  // Within a level, faces follow one another. Face 1 of level 0 starts after face 0's 128 bytes,
  // and d reports the 2 layers. Level 1 starts after both level-0 faces (256), so its face 1 is at
  // 256 + 32 = 288.
  EXPECT_EQ(image.GetMipLevel(0, 1, w, h, d, size), base + 128);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(d, 2u);
  EXPECT_EQ(image.GetMipLevel(1, 1, w, h, d, size), base + 288);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(size, 32u);
  // A level at or past mip_count, or a face at or past faces, yields null.
  EXPECT_EQ(image.GetMipLevel(2, 0, w, h, d, size), nullptr);
  EXPECT_EQ(image.GetMipLevel(0, 2, w, h, d, size), nullptr);
  // A buffer one byte short of the last face is never read past.
  ASSERT_TRUE(image.Allocate(319, 1, 1));
  EXPECT_NE(image.GetMipLevel(1, 0, w, h, d, size), nullptr);
  // Face 1 of level 1 would end at byte 320, one past this 319-byte buffer, so it is refused while
  // face 0 (ending at 288) is still returned.
  EXPECT_EQ(image.GetMipLevel(1, 1, w, h, d, size), nullptr);

  // Depth halves with the level; layers do not.
  image.depth = 4;
  image.faces = 1;
  // 256 bytes for level 0 followed by 32 for level 1, so level 1 begins at offset 256 and reports
  // d = 2.
  ASSERT_TRUE(image.Allocate(4 * 4 * 4 * 4 + 2 * 2 * 2 * 4, 1, 1));
  EXPECT_EQ(image.GetMipLevel(1, 0, w, h, d, size), image.pixels.data + 256);
  EXPECT_EQ(d, 2u);
  EXPECT_EQ(size, 32u);
}

// A constant height field has zero gradients, so each normal is (0, 0, 1), stored as bytes 127,
// 127, 255.
TEST(Image, NormalMapOfAConstantPictureIsFlat) {
  _image image(nullptr, false);
  ASSERT_TRUE(image.Allocate(5, 4, 4));
  std::memset(image.pixels.data, 90, image.pixels.length);
  image.format = PF_RGBA8;
  // GenerateNormalMap turns the image into a one-level RGB8 PNG of the buffer's 5 x 4 size. Its
  // new encoded copy is a PNG that decodes back to the same bytes.
  image.GenerateNormalMap(3.0f);
  EXPECT_EQ(image.kind, IMAGE_PNG);
  EXPECT_EQ(image.format, PF_RGB8);
  EXPECT_EQ(image.width, 5u);
  EXPECT_EQ(image.height, 4u);
  EXPECT_EQ(image.mip_count, 1u);
  std::vector<uint8_t> flat;
  for (int i = 0; i < 20; ++i) flat.insert(flat.end(), {127, 127, 255});
  EXPECT_EQ(PixelBytes(image), flat);
  ASSERT_NE(image.encoded, nullptr);
  auto reread = Decode(std::string(reinterpret_cast<const char*>(image.encoded->data), image.encoded->size));
  EXPECT_EQ(reread->kind, IMAGE_PNG);
  EXPECT_EQ(PixelBytes(*reread), flat);
}

// Maps a unit component in [-1, 1] to a byte, truncating: 0 gives 127 and 1 gives 255.
uint8_t NormalByte(float v) { return static_cast<uint8_t>((v + 1.0f) * 0.5f * 255.0f); }

TEST(Image, NormalMapNeighboursWrapAroundTheEdges) {
  // 16 x 3 grey heights, 255 in column 15 only.
  _image image(nullptr, false);
  ASSERT_TRUE(image.Allocate(16, 3, 1));
  image.format = PF_L8;
  for (int y = 0; y < 3; ++y) image.pixels.data[y * 16 + 15] = 255;
  // With strength 1, a left column of 255 in all three rows gives the Sobel sum 255 + 2 * 255 +
  // 255, then / 255 * 1 = 4. Every row holds the same value, so dy cancels to 0.
  image.GenerateNormalMap(1.0f);
  // Length of (4, 0, 1) is sqrt(17); the expected bytes below are each component over that length.
  const float l = std::sqrt(17.0f);
  auto pixel = [&](int y, int x) {
    const uint8_t* p = image.pixels.data + (y * 16 + x) * 3;
    return std::vector<uint8_t>{p[0], p[1], p[2]};
  };
  // Column 0 sees column 15 as its left neighbour: dx = 4.
  EXPECT_EQ(pixel(1, 0), (std::vector<uint8_t>{NormalByte(4 / l), 127, NormalByte(1 / l)}));
  // Column 14 has column 15 on its right, so its dx is -4; column 7 sees only zeros and is flat.
  EXPECT_EQ(pixel(0, 14), (std::vector<uint8_t>{NormalByte(-4 / l), 127, NormalByte(1 / l)}));
  EXPECT_EQ(pixel(2, 7), (std::vector<uint8_t>{127, 127, 255}));
}

TEST(Image, NormalMapOfAColourPictureFollowsEveryPixelsWrappedNeighbours) {
  // Colour pictures are turned into normals where their heights were: every pixel must still see
  // its neighbours' heights, the first row's included, which the last row wraps to.
  for (uint32_t channels : {3u, 4u}) {
    const uint32_t w = 7, h = 5;
    _image image(nullptr, false);
    ASSERT_TRUE(image.Allocate(w, h, channels));
    image.width = w;
    image.height = h;
    image.format = channels == 4 ? PF_RGBA8 : PF_RGB8;
    // A fixed linear congruential seed gives repeatable bytes; each takes bits 16 to 23 of the
    // state.
    uint32_t seed = 12345;
    for (size_t i = 0; i < image.pixels.length; ++i)
      image.pixels.data[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    std::vector<float> height(size_t(w) * h);
    // Heights are copied out first because the map overwrites the same buffer; the height of a
    // pixel is its first channel.
    for (size_t i = 0; i < height.size(); ++i) height[i] = image.pixels.data[i * channels];
    // Adding h or w before the modulo keeps negative offsets in range, e.g. at(-1, x) reads row h
    // - 1.
    auto at = [&](int y, int x) { return height[size_t((y + int(h)) % int(h)) * w + size_t((x + int(w)) % int(w))]; };
    std::vector<uint8_t> expected;
    for (int y = 0; y < int(h); ++y)
      for (int x = 0; x < int(w); ++x) {
        // Reference Sobel: dx is the left column minus the right column, weighted 1, 2, 1. dy is
        // the row above (y - 1) minus the row below. Both are scaled by / 255 * strength, here 2.
        const float dx = (at(y + 1, x - 1) + 2 * at(y, x - 1) + at(y - 1, x - 1) - at(y - 1, x + 1) - 2 * at(y, x + 1) -
                          at(y + 1, x + 1)) /
                         255.0f * 2.0f;
        const float dy = (at(y - 1, x + 1) + 2 * at(y - 1, x) + at(y - 1, x - 1) - at(y + 1, x - 1) - 2 * at(y + 1, x) -
                          at(y + 1, x + 1)) /
                         255.0f * 2.0f;
        const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
        expected.insert(expected.end(), {NormalByte(dx / l), NormalByte(dy / l), NormalByte(1.0f / l)});
      }
    // The map replaces 3- and 4-channel pixels alike with 3-channel normals of length w * h * 3.
    image.GenerateNormalMap(2.0f);
    EXPECT_EQ(image.pixels.channels, 3u);
    EXPECT_EQ(image.pixels.length, size_t(w) * h * 3);
    EXPECT_EQ(PixelBytes(image), expected) << channels << " channels";
  }
}

TEST(Image, NormalMapLeavesEmptyAndCompressedImagesAlone) {
  _image empty(nullptr, false);
  // An image without pixels gets no encoded copy from the call.
  empty.GenerateNormalMap(1.0f);
  EXPECT_EQ(empty.encoded, nullptr);
  PvrSpec spec;
  spec.data = std::string(8, '\x11');
  auto pvr = Decode(Pvr(spec));
  ASSERT_EQ(pvr->kind, IMAGE_PVR);
  // A compressed (DXT1) PVR keeps its kind, format and its 8 block bytes untouched.
  pvr->GenerateNormalMap(1.0f);
  EXPECT_EQ(pvr->kind, IMAGE_PVR);
  EXPECT_EQ(pvr->format, PF_DXT1);
  EXPECT_EQ(PixelBytes(*pvr), std::vector<uint8_t>(8, 0x11));
}

// ------------------------------------------------------------------------------------------
// Upload under the real GL context

class ImageUpload : public tamber_test::GlTest {
protected:
  // Deletes every kept texture before the base fixture ends the GL context.
  void TearDown() override {
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    GlTest::TearDown();
  }
  // Records a texture for deletion in TearDown and returns it unchanged.
  GLuint Keep(GLuint texture) {
    textures_.push_back(texture);
    return texture;
  }

  std::vector<GLuint> textures_;
};

// ASSERT_NE inside this void helper returns only from the helper, not from the calling test.
void ExpectBuiltInTexture(GLuint texture) {
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_HEIGHT), 16);
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGBA, 4), Checker());
}

TEST_F(ImageUpload, RgbaAndRgbPicturesReadBackExactly) {
  PngSpec rgba;
  rgba.width = 3;
  rgba.height = 2;
  rgba.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  for (int i = 0; i < 24; ++i) rgba.rows += static_cast<char>(i * 10);
  auto image = Decode(Png(rgba));
  GLuint texture = 0;
  ASSERT_TRUE(UploadTexture2D(texture, image.get(), 0));
  Keep(texture);
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGBA, 4), PixelBytes(*image));
  // Flags 0 generate mipmaps: level 1 of a 3-wide picture is 1 wide.
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 1, GL_TEXTURE_WIDTH), 1);  // generated mipmaps

  // Rows of 3 x 3 bytes are not 4-byte aligned.
  PngSpec rgb;
  rgb.width = 3;
  rgb.height = 3;
  rgb.color_type = PNG_COLOR_TYPE_RGB;
  for (int i = 0; i < 27; ++i) rgb.rows += static_cast<char>(200 - i * 5);
  auto rgb_image = Decode(Png(rgb));
  GLint alignment_before = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_before);
  GLuint rgb_texture = 0;
  ASSERT_TRUE(UploadTexture2D(rgb_texture, rgb_image.get(), 0));
  Keep(rgb_texture);
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, rgb_texture, 0, GL_RGB, 3), PixelBytes(*rgb_image));
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, alignment_before);  // restored
}

TEST_F(ImageUpload, GreyPicturesUploadAsGrey) {
  PngSpec grey;
  grey.width = 3;
  grey.height = 1;
  grey.color_type = PNG_COLOR_TYPE_GRAY;
  // The single grey row holds the values 0, 128 and 255 checked below.
  grey.rows = S("\x00\x80\xff");
  auto image = Decode(Png(grey));
  // A grey PNG decodes to PF_L8 and uploads as GL_LUMINANCE8; grey with alpha decodes to PF_LA8
  // and uploads as GL_LUMINANCE8_ALPHA8.
  ASSERT_EQ(image->format, PF_L8);
  GLuint texture = 0;
  ASSERT_TRUE(UploadTexture2D(texture, image.get(), 0));
  Keep(texture);
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_LUMINANCE, 1), (std::vector<uint8_t>{0, 128, 255}));
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE8);

  PngSpec grey_alpha = grey;
  grey_alpha.width = 2;
  grey_alpha.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  grey_alpha.rows = "\x10\x20\x30\x40";
  auto la = Decode(Png(grey_alpha));
  ASSERT_EQ(la->format, PF_LA8);
  GLuint la_texture = 0;
  ASSERT_TRUE(UploadTexture2D(la_texture, la.get(), 0));
  Keep(la_texture);
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, la_texture, 0, GL_LUMINANCE_ALPHA, 2), (std::vector<uint8_t>{16, 32, 48, 64}));
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, la_texture, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE8_ALPHA8);
}

TEST_F(ImageUpload, FlagsChooseWrapFilterAndLevels) {
  struct Case {
    uint32_t flags;
    GLint wrap, mag, min;
    bool mipmaps;
  } cases[] = {
      {0, GL_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, true},
      {1, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, true},
      {2, GL_REPEAT, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, true},
      {4, GL_REPEAT, GL_LINEAR, GL_LINEAR, false},
      {5, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, false},
      {7, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST, false},
  };
  // An image built with no stream and decoding on is the built-in checker.
  _image image(nullptr, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    GLuint texture = 0;
    ASSERT_TRUE(UploadTexture2D(texture, &image, c.flags));
    Keep(texture);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_WRAP_S), c.wrap);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_WRAP_T), c.wrap);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MAG_FILTER), c.mag);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MIN_FILTER), c.min);
    // A 16-wide picture reaches width 1 at level 4 (16, 8, 4, 2, 1); without mipmaps that level
    // reports width 0.
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 4, GL_TEXTURE_WIDTH), c.mipmaps ? 1 : 0);
    EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGBA, 4), Checker());
    if (c.mipmaps) {
      // The last generated level blends the checker's two greys; storage made for the chain
      // before its first level came must still hold what was made from that level.
      const std::vector<uint8_t> last = ReadTexels(GL_TEXTURE_2D, texture, 4, GL_RGBA, 4);
      ASSERT_EQ(last.size(), 4u);
      // Averaging 245 and 255 cannot fall below 245 in any colour channel.
      for (int k = 0; k < 3; ++k) EXPECT_GE(last[k], 245) << k;
      EXPECT_EQ(last[3], 255);
    }
  }
  GLint bound = -1;
  // The binding is read after the loop, so every upload must leave GL_TEXTURE_2D bound to 0.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);

  // A 1 x 1 picture is complete with its one level.
  _image one(nullptr, false);
  ASSERT_TRUE(one.Allocate(1, 1, 3));
  one.format = PF_RGB8;
  one.width = one.height = one.depth = one.faces = one.surfaces = one.mip_count = 1;
  one.pixels.data[0] = 77;
  GLuint texture = 0;
  ASSERT_TRUE(UploadTexture2D(texture, &one, 0));
  Keep(texture);
  // Allocate zero-filled the pixel, so only red carries the 77 written.
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGB, 3), (std::vector<uint8_t>{77, 0, 0}));
}

// A picture nothing decoded makes the upload return false, yet the handle receives a texture
// holding the built-in checker.
TEST_F(ImageUpload, UndecodablePicturesUploadTheBuiltInPictureAndReportFalse) {
  GLuint texture = 0;
  auto junk = Decode("not a picture");
  EXPECT_FALSE(UploadTexture2D(texture, junk.get(), 0));
  Keep(texture);
  ExpectBuiltInTexture(texture);

  GLuint none = 0;
  // A null image, even with flags 5, also ends with the checker texture.
  EXPECT_FALSE(UploadTexture2D(none, nullptr, 5));
  Keep(none);
  ExpectBuiltInTexture(none);

  // Each broken sample names its reader and case; a refusal must still leave a 16-wide texture.
  for (const auto& c : BrokenFiles()) {
    SCOPED_TRACE(std::string(c.reader) + ": " + c.name);
    auto image = Decode(c.bytes);
    GLuint broken = 0;
    EXPECT_FALSE(UploadTexture2D(broken, image.get(), 0));
    Keep(broken);
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, broken, 0, GL_TEXTURE_WIDTH), 16);
  }
}

TEST_F(ImageUpload, FormatsGlCannotTakeLogAndUploadTheBuiltInPicture) {
  PvrSpec pvrtc;
  // PVR format 3 decodes to PF_PVRTC4_RGBA, which the upload does not accept. It logs its refusal
  // line and uploads the checker instead.
  pvrtc.format = 3;  // PVRTC 4 bpp
  pvrtc.width = pvrtc.height = 8;
  pvrtc.data = std::string(32, '\x11');
  auto image = Decode(Pvr(pvrtc));
  ASSERT_EQ(image->format, PF_PVRTC4_RGBA);
  tamber_test::LogCapture log;
  GLuint texture = 0;
  EXPECT_FALSE(UploadTexture2D(texture, image.get(), 0));
  Keep(texture);
  EXPECT_TRUE(log.Contains("fcuk.\n")) << log.All();
  ExpectBuiltInTexture(texture);
}

TEST_F(ImageUpload, TooLargeAndMultiFacePicturesAreRefused) {
  _image huge(nullptr, false);
  ASSERT_TRUE(huge.Allocate(4, 1, 1));
  huge.format = PF_RGBA8;
  // One past the context's maximum texture size. Only 4 bytes are allocated, so the size must be
  // refused before any pixel is read.
  huge.width = static_cast<uint32_t>(gl_limits.max_texture_size) + 1;
  huge.height = 1;
  huge.depth = huge.faces = huge.surfaces = huge.mip_count = 1;
  tamber_test::LogCapture log;
  GLuint texture = 12345;
  EXPECT_FALSE(UploadTexture2D(texture, &huge, 0));
  // The caller's handle is overwritten with the first solid-colour texture rather than a new
  // checker.
  EXPECT_EQ(texture, solid_color_textures[0]);
  EXPECT_TRUE(log.Contains("!!!error: GL image is too large (" + std::to_string(huge.width) + " x 1)")) << log.All();

  PvrSpec cube;
  cube.faces = 6;
  // Six DXT1 faces of 8 bytes each; a 2D upload refuses them and leaves the handle at 0.
  cube.data = std::string(6 * 8, '\x22');
  auto faces = Decode(Pvr(cube));
  ASSERT_EQ(faces->faces, 6u);
  GLuint none = 0;
  EXPECT_FALSE(UploadTexture2D(none, faces.get(), 0));
  EXPECT_EQ(none, 0u);
}

// A 4 x 4 DXT colour block: colour 0 red, colour 1 blue, row codes 0 1 2 3.
std::string ColourBlock() { return U16(0xF800) + U16(0x001F) + U32(0xE4E4E4E4u); }

TEST_F(ImageUpload, CompressedPvrLevelsMatchTheDdsDecoder) {
  // Each case is a two-level 4 x 4 PVR whose level 1 is a zeroed block of the same size. It is
  // paired with a DDS of the same top block, so the GL decode can be compared with the DDS
  // reader's pixels.
  struct Case {
    uint32_t pvr_format;
    const char* fourcc;
    std::string top_block;
  } cases[] = {
      {7, "DXT1", ColourBlock()},
      {11, "DXT5", std::string("\xff\x40", 2) + U32(0x0000FAC8u) + U16(0x0000) + ColourBlock()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fourcc);
    const size_t block_bytes = c.top_block.size();
    PvrSpec spec;
    spec.format = c.pvr_format;
    spec.width = spec.height = 4;
    spec.mip_count = 2;
    // Level 0 holds the one top block and level 1 a zeroed block of the same size.
    spec.data = c.top_block + std::string(block_bytes, '\0');
    auto pvr = Decode(Pvr(spec));
    auto dds = Decode(Dds(c.fourcc, 4, 4, c.top_block));
    ASSERT_EQ(pvr->kind, IMAGE_PVR);
    ASSERT_EQ(dds->kind, IMAGE_DDS);
    GLuint texture = 0;
    ASSERT_TRUE(UploadTexture2D(texture, pvr.get(), 0));
    Keep(texture);
    // The upload keeps the PVR compressed: level 0 holds exactly one block, and the maximum level
    // stops at the PVR's last level, 1.
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_COMPRESSED), GL_TRUE);
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE),
              static_cast<GLint>(block_bytes));
    EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 1, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MAX_LEVEL), 1);
    // GL may round the interpolated colours and alphas the other way.
    const auto texels = ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGBA, 4);
    const auto decoded = PixelBytes(*dds);
    ASSERT_EQ(texels.size(), decoded.size());
    for (size_t i = 0; i < texels.size(); ++i) EXPECT_NEAR(texels[i], decoded[i], 1) << i;

    // The DDS picture itself uploads as plain RGBA.
    GLuint plain = 0;
    // The DDS reader's pixels are already decoded, so with flags 4 they upload as plain RGBA and
    // read back exactly.
    ASSERT_TRUE(UploadTexture2D(plain, dds.get(), 4));
    Keep(plain);
    EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, plain, 0, GL_RGBA, 4), PixelBytes(*dds));
  }
}

TEST_F(ImageUpload, Etc1UploadsAsEtc2Rgb) {
  PvrSpec spec;
  spec.format = 6;
  spec.data = std::string(8, '\0');  // base colour 0, table 0, every pixel modifier +2
  auto image = Decode(Pvr(spec));
  // PVR format 6 decodes to PF_ETC1 and uploads with the GL_COMPRESSED_RGB8_ETC2 internal format.
  ASSERT_EQ(image->format, PF_ETC1);
  GLuint texture = 0;
  ASSERT_TRUE(UploadTexture2D(texture, image.get(), 4));
  Keep(texture);
  EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB8_ETC2);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) expected.insert(expected.end(), {2, 2, 2, 255});
  EXPECT_EQ(ReadTexels(GL_TEXTURE_2D, texture, 0, GL_RGBA, 4), expected);
}

// Builds a one-level image whose every byte is value. The return of Allocate is not checked, so a
// zero size leaves data null.
std::unique_ptr<_image> Solid(uint32_t width, uint32_t height, int32_t format, uint32_t channels, uint8_t value) {
  auto image = std::make_unique<_image>(nullptr, false);
  image->Allocate(width, height, channels);
  std::memset(image->pixels.data, value, image->pixels.length);
  image->format = format;
  image->width = width;
  image->height = height;
  image->depth = image->faces = image->surfaces = image->mip_count = 1;
  return image;
}

TEST_F(ImageUpload, CubeMapsTakeSixSquareFaces) {
  std::vector<std::unique_ptr<_image>> faces;
  // Even faces are RGBA and odd faces RGB, with value 10 + 20 * i.
  for (int i = 0; i < 6; ++i) faces.push_back(Solid(4, 4, i % 2 ? PF_RGB8 : PF_RGBA8, i % 2 ? 3 : 4, 10 + 20 * i));
  const _image* pointers[6];
  for (int i = 0; i < 6; ++i) pointers[i] = faces[i].get();
  GLuint cube = 0;
  ASSERT_TRUE(UploadTextureCube(cube, pointers));
  Keep(cube);
  for (int i = 0; i < 6; ++i) {
    const auto texels = ReadTexels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, cube, 0, GL_RGBA, 4);
    ASSERT_EQ(texels.size(), 64u);
    const uint8_t v = static_cast<uint8_t>(10 + 20 * i);
    // RGB faces read back with alpha 255; RGBA faces keep their own value as alpha.
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4),
              (std::vector<uint8_t>{v, v, v, static_cast<uint8_t>(i % 2 ? 255 : v)}))
        << i;
  }
  // Cube maps default to trilinear minification and clamp on R. 4 x 4 faces reach width 1 at level
  // 2.
  EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TextureLevel(GL_TEXTURE_CUBE_MAP, cube, 2, GL_TEXTURE_WIDTH), 1);

  auto oblong = Solid(4, 2, PF_RGBA8, 4, 1);
  auto grey = Solid(4, 4, PF_L8, 1, 1);
  // A face that is not square logs its index and size. A grey face or a missing one logs the same
  // refusal line as other formats GL cannot take.
  struct Case {
    const char* name;
    int face;
    const _image* image;
    const char* line;
  } cases[] = {
      {"not square", 2, oblong.get(), "!!!error: cube map face 2 cannot be used (4 x 2)\n"},
      {"grey", 3, grey.get(), "fcuk.\n"},
      {"missing", 5, nullptr, "fcuk.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const _image* bad[6];
    for (int i = 0; i < 6; ++i) bad[i] = i == c.face ? c.image : faces[i].get();
    tamber_test::LogCapture log;
    GLuint texture = 0;
    EXPECT_FALSE(UploadTextureCube(texture, bad));
    Keep(texture);
    EXPECT_TRUE(log.Contains(c.line)) << log.All();
  }
}

TEST_F(ImageUpload, AnisotropyOnlyWithLinearFilteringWhereTheExtensionExists) {
  struct Case {
    bool linear;
    GLint min, mag;
    GLfloat anisotropy;
  } cases[] = {{true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 4.0f}, {false, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, 1.0f}};
  for (const Case& c : cases) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    Keep(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    SetTextureFiltering(GL_TEXTURE_2D, true, c.linear, 4.0f);
    GLfloat anisotropy = 0;
    if (GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic) {
      glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
      EXPECT_EQ(anisotropy, c.anisotropy) << c.linear;
    }
    GLint min = 0, mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(mag, c.mag);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

}  // namespace
