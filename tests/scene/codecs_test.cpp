/*
 * Unit tests for the engine's image readers and writers, run on files built in memory by the
 * image_samples helpers. Broken and truncated files must be refused with the expected refusal code
 * and leave the image empty. Valid PNG, JPEG, TGA, DDS, PVR and Radiance files must decode to the
 * listed pixel format and bytes. The writers (WritePNG, WritePNGImage, WriteRGBE) are checked by
 * decoding what they wrote. Some tests change the global image_byte_limit or capture the log, and
 * both are restored or scoped inside the test.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image_samples.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "support/harness.h"

using namespace image_samples;

namespace {

using _reader = bool (*)(_image&);

// Maps a reader name from the broken-file table to its function; any name other than the five
// listed, a misspelt one included, falls through to ReadRadiance.
_reader ReaderFor(const std::string& name) {
  if (name == "PNG") return ReadPNG;
  if (name == "JPEG") return ReadJPEG;
  if (name == "TGA") return ReadTGA;
  if (name == "DDS") return ReadDDS;
  if (name == "PVR") return ReadPVR;
  return ReadRadiance;
}

// Each int is converted to uint8_t, so values above 255 would wrap modulo 256.
std::vector<uint8_t> V(std::initializer_list<int> values) { return std::vector<uint8_t>(values.begin(), values.end()); }

// The state a refused image must be in: built-in kind, every size and count zero, and no pixel
// buffer.
void ExpectEmpty(const _image& image) {
  EXPECT_EQ(image.kind, IMAGE_BUILT_IN);
  EXPECT_EQ(image.width, 0u);
  EXPECT_EQ(image.height, 0u);
  EXPECT_EQ(image.depth, 0u);
  EXPECT_EQ(image.faces, 0u);
  EXPECT_EQ(image.surfaces, 0u);
  EXPECT_EQ(image.mip_count, 0u);
  EXPECT_EQ(image.pixels.data, nullptr);
  EXPECT_EQ(image.pixels.length, 0u);
}

// Copies a memory stream's bytes into a string, so that what a writer produced can be decoded
// again.
std::string Memory(_stream& stream) { return std::string(reinterpret_cast<const char*>(stream.data), stream.size); }

// ------------------------------------------------------------------------------------------
// Broken files

TEST(ImageCodecs, BrokenFilesAreRefusedAndLeaveTheImageEmpty) {
  const auto cases = BrokenFiles();
  // A floor on the table's size, so that a table that lost its entries cannot pass with nothing
  // checked.
  ASSERT_GT(cases.size(), 60u);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + ": " + c.name);
    ASSERT_FALSE(c.bytes.empty());
    // Starts true, so the check below passes only if ReadWith stores false in it.
    bool accepted = true;
    auto read = ReadWith(ReaderFor(c.reader), c.bytes, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(read->refusal, c.refusal);
    // Each broken file is tried twice: through its own reader, and through Decode, which must give
    // the same refusal and an empty image.
    auto image = Decode(c.bytes);
    ExpectEmpty(*image);
    EXPECT_EQ(image->refusal, c.refusal);
    // Decoding an empty image again must also fail.
    EXPECT_FALSE(image->Decode());
  }
}

// A file over a limit or cut short is refused with one line naming it and the limit or cause.
TEST(ImageCodecs, RefusedPicturesAreLoggedOnceWithTheirFileAndLimit) {
  tamber_test::TempDir dir;
  const auto cases = BrokenFiles();
  const struct {
    const char* name;
    const char* says;
  } logged[] = {{"width beyond the limit", "a side is over the limit of 16384 pixels"},
                {"over the byte limit", "its pixels are over the limit of 268435456 bytes"},
                {"cut inside its scan", "its data ends early"},
                {"header without pixels", "its data ends early"}};
  // Counts the files tried; it also numbers them so each gets its own file name.
  size_t checked = 0;
  for (const auto& c : cases) {
    for (const auto& l : logged) {
      if (c.name != l.name) continue;
      SCOPED_TRACE(std::string(c.reader) + ": " + c.name);
      const std::string path = dir.Write(std::string(c.reader) + "_" + std::to_string(checked++) + ".bin", c.bytes);
      _stream stream(("file://" + path).c_str(), IO_READ);
      ASSERT_TRUE(stream.is_open);
      tamber_test::LogCapture log;
      _image image(&stream, true);
      ExpectEmpty(image);
      ASSERT_EQ(log.Lines().size(), 1u) << log.All();
      EXPECT_EQ(log.Lines()[0], "!warning: picture file://" + path + " refused: " + l.says + ".\n");
    }
  }
  // Eleven broken files carry one of the four names; a renamed case in BrokenFiles shows up here
  // instead of being skipped.
  EXPECT_EQ(checked, 11u);
  // Malformed files stay silent, as before.
  tamber_test::LogCapture log;
  // A file that is simply not a picture is refused without any log line.
  const std::string path = dir.Write("junk.png", "not a picture");
  _stream stream(("file://" + path).c_str(), IO_READ);
  _image junk(&stream, true);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

// The limits are those set: a PVR file's data is its pixels, within the byte limit.
TEST(ImageCodecs, ThePvrDataCountsAgainstTheByteLimit) {
  PvrSpec spec;
  spec.data = std::string(64, '\x11');
  // The limit is global, so it is saved and put back right after the two decodes.
  const uint64_t saved = image_byte_limit;
  // The limit is inclusive: 64 data bytes are refused at a limit of 63 and kept at 64.
  image_byte_limit = 63;
  auto over = Decode(Pvr(spec));
  image_byte_limit = 64;
  auto within = Decode(Pvr(spec));
  image_byte_limit = saved;
  ExpectEmpty(*over);
  EXPECT_EQ(over->refusal, IMAGE_OVER_BYTE_LIMIT);
  EXPECT_EQ(within->kind, IMAGE_PVR);
  EXPECT_EQ(within->pixels.length, 64u);
}

// Every prefix of a valid file is either refused or gives a consistent picture.
TEST(ImageCodecs, EveryTruncationOfValidFilesIsSafe) {
  PngSpec png;
  png.width = 5;
  png.height = 3;
  png.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  png.rows = std::string(5 * 3 * 4, '\x7f');
  std::string rgb;
  // Sixty-four pixels of three bytes each for an 8 x 8 colour JPEG.
  for (int i = 0; i < 8 * 8; ++i) rgb += std::string{static_cast<char>(i * 3), 9, 99};
  std::string rle_row;
  // Each 0x81 packet repeats one three-byte pixel twice.
  for (int i = 0; i < 8; ++i) rle_row += "\x81" + std::string("\x01\x02\x03", 3);
  PvrSpec pvr;
  pvr.width = pvr.height = 8;
  pvr.mip_count = 2;
  // PVR data for two levels of the default format (DXT1, as the PVR test below shows): four 8-byte
  // blocks for 8 x 8 and one for 4 x 4.
  pvr.data = std::string(32 + 8, '\x44');
  std::vector<float> floats(10 * 3 * 3, 0.7f);
  // A memory stream with no data yet; WriteRGBE appends the Radiance file to it.
  _stream hdr(static_cast<const void*>(nullptr), 0u);
  ASSERT_TRUE(WriteRGBE(10, 3, 3, floats.data(), &hdr));
  const std::string files[] = {
      Png(png),
      Jpeg(8, 8, 3, rgb),
      Tga(2, 2, 2, 32, std::string(16, '\x55')),
      Tga(10, 8, 2, 24, rle_row + rle_row),
      Tga(1, 2, 2, 8, std::string(768, '\x66') + std::string("\0\1\2\3", 4)),
      Dds("DXT5", 8, 4, std::string(32, '\x77')),
      Pvr(pvr),
      Memory(hdr),
  };
  for (const std::string& file : files) {
    ASSERT_FALSE(file.empty());
    // Every prefix length from zero up to and including the whole file.
    for (size_t length = 0; length <= file.size(); ++length) {
      auto image = Decode(file.substr(0, length));
      // Refused prefixes are fine; only accepted ones are checked for consistency.
      if (image->pixels.data == nullptr) continue;
      uint32_t w, h, d, size;
      // A compressed picture must be able to reach its last mip level; an uncompressed one must
      // have exactly width times height times channels bytes, and BitsPerPixel must agree with
      // that.
      if (image->IsCompressed()) {
        EXPECT_NE(image->GetMipLevel(image->mip_count - 1, 0, w, h, d, size), nullptr) << length;
      } else {
        EXPECT_EQ(image->pixels.length, size_t{image->width} * image->height * image->pixels.channels) << length;
        EXPECT_EQ(image->pixels.length, size_t{image->width} * image->height * image->BitsPerPixel() / 8) << length;
      }
    }
  }
}

// ------------------------------------------------------------------------------------------
// PNG

struct PngCase {
  const char* name;
  PngSpec spec;
  int32_t format;
  uint32_t channels;
  std::vector<uint8_t> pixels;
};

TEST(ImageCodecs, PngColourTypesBecomeTheirPixelFormats) {
  auto spec = [](uint32_t w, uint32_t h, int type, int depth, std::string rows) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.color_type = type;
    s.bit_depth = depth;
    s.rows = std::move(rows);
    return s;
  };
  std::vector<PngCase> cases;
  cases.push_back({"rgb", spec(2, 1, PNG_COLOR_TYPE_RGB, 8, "\x01\x02\x03\x04\x05\x06"), PF_RGB8, 3,
                   V({1, 2, 3, 4, 5, 6})});
  cases.push_back({"rgba", spec(1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"), PF_RGBA8, 4,
                   V({1, 2, 3, 4, 5, 6, 7, 8})});
  cases.push_back({"grey", spec(3, 1, PNG_COLOR_TYPE_GRAY, 8, S("\x00\x80\xff")), PF_L8, 1, V({0, 128, 255})});
  // 16-bit samples are big-endian and keep their high byte: 0x1234 gives 0x12 and 0xabcd gives
  // 0xab.
  cases.push_back({"grey 16-bit", spec(2, 1, PNG_COLOR_TYPE_GRAY, 16, "\x12\x34\xab\xcd"), PF_L8, 1, V({0x12, 0xab})});
  // 0xa0 is binary 1010 0000; the first three bits 1, 0, 1 become 255, 0, 255.
  cases.push_back({"grey 1-bit", spec(3, 1, PNG_COLOR_TYPE_GRAY, 1, "\xa0"), PF_L8, 1, V({255, 0, 255})});
  // 0x1f holds the 4-bit samples 1 and 15, which are scaled by 17 to 17 and 255.
  cases.push_back({"grey 4-bit", spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, "\x1f"), PF_L8, 1, V({17, 255})});
  cases.push_back({"grey alpha", spec(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, "\x10\x20\x30\x40"), PF_LA8, 2,
                   V({16, 32, 48, 64})});
  cases.push_back({"rgb 16-bit", spec(1, 1, PNG_COLOR_TYPE_RGB, 16, S("\x11\x00\x22\x00\x33\x00")), PF_RGB8, 3,
                   V({0x11, 0x22, 0x33})});
  PngSpec palette = spec(3, 1, PNG_COLOR_TYPE_PALETTE, 8, S("\x02\x00\x01"));
  palette.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  // The indices 2, 0 and 1 pick palette entries (70, 80, 90), (10, 20, 30) and (40, 50, 60).
  cases.push_back({"palette", palette, PF_RGB8, 3, V({70, 80, 90, 10, 20, 30, 40, 50, 60})});
  PngSpec palette_alpha = palette;
  // tRNS gives alpha 0 to entry 0 and 128 to entry 1; entry 2 has no value and gets 255.
  palette_alpha.trns = {0, 128};
  cases.push_back({"palette with transparency", palette_alpha, PF_RGBA8, 4,
                   V({70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128})});
  // 0x1b is binary 00 01 10 11, so the four 2-bit indices are 0, 1, 2 and 3.
  PngSpec palette_2bit = spec(4, 1, PNG_COLOR_TYPE_PALETTE, 2, "\x1b");  // 0 1 2 3
  palette_2bit.palette = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  cases.push_back({"palette 2-bit", palette_2bit, PF_RGB8, 3, V({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})});
  PngSpec grey_key = spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, "\x05\x06");
  // A grey key of 5 turns pixels equal to 5 transparent; all other pixels get alpha 255.
  grey_key.trns = {5};
  cases.push_back({"grey with a transparent key", grey_key, PF_LA8, 2, V({5, 0, 6, 255})});
  std::string interlaced_rows;
  std::vector<uint8_t> interlaced_pixels;
  // A 9 x 9 grey picture is larger than one 8 x 8 Adam7 tile, so every pass has pixels and the
  // last tile is partial.
  for (int i = 0; i < 9 * 9; ++i) {
    interlaced_rows += static_cast<char>(i * 3);
    interlaced_pixels.push_back(static_cast<uint8_t>(i * 3));
  }
  PngSpec interlaced = spec(9, 9, PNG_COLOR_TYPE_GRAY, 8, interlaced_rows);
  interlaced.interlaced = true;
  cases.push_back({"interlaced", interlaced, PF_L8, 1, interlaced_pixels});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Png(c.spec);
    ASSERT_FALSE(file.empty());
    auto image = Decode(file);
    ExpectOneLevel(*image, IMAGE_PNG, c.format, c.spec.width, c.spec.height);
    EXPECT_EQ(image->pixels.channels, c.channels);
    EXPECT_EQ(PixelBytes(*image), c.pixels);
  }
}

TEST(ImageCodecs, CodecIsChosenByContentNotByName) {
  tamber_test::TempDir dir;
  PngSpec spec;
  spec.width = spec.height = 1;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.rows = "\x09\x08\x07";
  // PNG bytes saved under a .jpg name must still decode as PNG.
  const std::string path = dir.Write("picture.jpg", Png(spec));
  _stream stream(("file://" + path).c_str(), IO_READ);
  ASSERT_TRUE(stream.is_open);
  _image image(&stream, true);
  EXPECT_EQ(image.kind, IMAGE_PNG);
  EXPECT_EQ(PixelBytes(image), V({9, 8, 7}));
}

TEST(ImageCodecs, PngPaletteIndexBeyondThePaletteReadsNothingOutside) {
  PngSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  spec.palette = {10, 20, 30};
  // Either outcome passes: the file is refused, or the out-of-range index reads as black rather
  // than as memory past the palette.
  spec.rows = std::string("\x00\xc8", 2);  // index 200 of a one-entry palette
  auto image = Decode(Png(spec));
  if (image->pixels.data) {
    EXPECT_EQ(PixelBytes(*image), V({10, 20, 30, 0, 0, 0}));
  } else {
    ExpectEmpty(*image);
  }
}

TEST(ImageCodecs, PngWriterRoundTrips) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 5 * 3 * 4; ++i) rgba.push_back(static_cast<uint8_t>(i * 7));
  for (uint32_t channels : {3u, 4u}) {
    for (bool flip : {false, true}) {
      for (int level : {0, 9}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, flip " << flip << ", level " << level);
        _stream out(static_cast<const void*>(nullptr), 0u);
        // Arguments are width, height, channels, pixels, stream, compression level and whether to
        // flip rows.
        ASSERT_TRUE(WritePNG(5, 3, channels, rgba.data(), &out, level, flip));
        auto image = Decode(Memory(out));
        ExpectOneLevel(*image, IMAGE_PNG, channels == 4 ? PF_RGBA8 : PF_RGB8, 5, 3);
        const size_t row = 5 * channels;
        for (uint32_t y = 0; y < 3; ++y) {
          // With flip set, decoded row y holds source row 2 - y of the three rows.
          const uint32_t source_row = flip ? 2 - y : y;
          EXPECT_EQ(0, std::memcmp(image->pixels.data + y * row, rgba.data() + source_row * row, row)) << y;
        }
      }
    }
  }
}

TEST(ImageCodecs, PngWriterRefusesWhatItCannotWriteAndWritesNothing) {
  // Zeroed and 64 bytes long, which is larger than any case below needs (2 x 2 x 5 = 20).
  const uint8_t pixels[64] = {};
  struct Case {
    const char* name;
    uint32_t width, height, channels;
    const uint8_t* pixels;
  } cases[] = {
      {"one channel", 2, 2, 1, pixels}, {"two channels", 2, 2, 2, pixels}, {"five channels", 2, 2, 5, pixels},
      {"zero width", 0, 2, 3, pixels},  {"zero height", 2, 0, 3, pixels},  {"no pixels", 2, 2, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _stream out(static_cast<const void*>(nullptr), 0u);
    EXPECT_FALSE(WritePNG(c.width, c.height, c.channels, c.pixels, &out, 6, false));
    // A refused write must leave the output stream empty.
    EXPECT_EQ(out.size, 0u);
  }
  // A file stream that failed to open and a null stream are both refused.
  _stream closed("file:///nonexistent-folder/x.png", IO_WRITE);
  EXPECT_FALSE(WritePNG(2, 2, 3, pixels, &closed, 6, false));
  EXPECT_FALSE(WritePNG(2, 2, 3, pixels, nullptr, 6, false));
}

TEST(ImageCodecs, WritePngImageTurnsPixelsIntoAnRgbPng) {
  // An image made without a stream, filled by Allocate as 2 x 1 with four channels.
  _image rgba(nullptr, false);
  ASSERT_TRUE(rgba.Allocate(2, 1, 4));
  const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(rgba.pixels.data, source, sizeof source);
  // Alpha is dropped: the image itself becomes 3-channel RGB and encoded holds the PNG.
  ASSERT_TRUE(WritePNGImage(rgba, 9, false));
  ExpectOneLevel(rgba, IMAGE_PNG, PF_RGB8, 2, 1);
  EXPECT_EQ(rgba.pixels.channels, 3u);
  EXPECT_EQ(PixelBytes(rgba), V({1, 2, 3, 5, 6, 7}));
  auto reread = Decode(Memory(*rgba.encoded));
  EXPECT_EQ(PixelBytes(*reread), V({1, 2, 3, 5, 6, 7}));

  // A single-channel L8 image is written so that it decodes as RGB with three equal samples per
  // pixel.
  _image grey(nullptr, false);
  ASSERT_TRUE(grey.Allocate(2, 1, 1));
  grey.format = PF_L8;
  grey.pixels.data[0] = 40;
  grey.pixels.data[1] = 200;
  ASSERT_TRUE(WritePNGImage(grey, 9, false));
  EXPECT_EQ(PixelBytes(*Decode(Memory(*grey.encoded))), V({40, 40, 40, 200, 200, 200}));

  _image empty(nullptr, false);
  // An image with no pixels is refused and gets no encoded stream.
  EXPECT_FALSE(WritePNGImage(empty, 9, false));
  EXPECT_EQ(empty.encoded, nullptr);
}

// RGB pixels, a normal map's, are encoded where they are: the image keeps its buffer.
TEST(ImageCodecs, WritePngImageEncodesRgbPixelsWhereTheyAre) {
  _image rgb(nullptr, false);
  ASSERT_TRUE(rgb.Allocate(2, 2, 3, false));
  const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::memcpy(rgb.pixels.data, source, sizeof source);
  const uint8_t* buffer = rgb.pixels.data;
  ASSERT_TRUE(WritePNGImage(rgb, 9, false));
  ExpectOneLevel(rgb, IMAGE_PNG, PF_RGB8, 2, 2);
  // The pixel buffer is the same one as before encoding, not a copy.
  EXPECT_EQ(rgb.pixels.data, buffer);
  EXPECT_EQ(PixelBytes(rgb), V({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(PixelBytes(*Decode(Memory(*rgb.encoded))), V({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // A flipped encode swaps the two 6-byte rows in the PNG written.
  ASSERT_TRUE(WritePNGImage(rgb, 9, true));
  EXPECT_EQ(PixelBytes(*Decode(Memory(*rgb.encoded))), V({7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

// ------------------------------------------------------------------------------------------
// JPEG

TEST(ImageCodecs, JpegDecodesRgbAndGreyAsRgb) {
  std::string rgb;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) rgb += x < 8 ? std::string("\xc8\x32\x32", 3) : std::string("\x32\x32\xc8", 3);
  auto colour = Decode(Jpeg(16, 16, 3, rgb));
  ExpectOneLevel(*colour, IMAGE_JPEG, PF_RGB8, 16, 16);
  ASSERT_EQ(colour->pixels.channels, 3u);
  for (int x : {0, 3, 12, 15}) {
    // Row 5, column x, three bytes per pixel.
    const uint8_t* p = colour->pixels.data + (5 * 16 + x) * 3;
    const int expected_red = x < 8 ? 200 : 50, expected_blue = x < 8 ? 50 : 200;
    EXPECT_NEAR(p[0], expected_red, 4) << x;
    EXPECT_NEAR(p[1], 50, 4) << x;
    EXPECT_NEAR(p[2], expected_blue, 4) << x;
  }

  std::string grey;
  // The first 32 samples, the top four rows, are 30 and the rest 220; the decode must give three
  // equal channels.
  for (int i = 0; i < 8 * 8; ++i) grey += static_cast<char>(i < 32 ? 30 : 220);
  auto mono = Decode(Jpeg(8, 8, 1, grey));
  ExpectOneLevel(*mono, IMAGE_JPEG, PF_RGB8, 8, 8);
  ASSERT_EQ(mono->pixels.channels, 3u);
  for (int i : {0, 10, 50, 63}) {
    const uint8_t* p = mono->pixels.data + i * 3;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    EXPECT_NEAR(p[0], i < 32 ? 30 : 220, 4) << i;
  }
}

// Each scan of a file is read over all the blocks of its components, and a scan of a flat
// picture takes a few bytes: scans that would read the picture more than kJpegMaxPasses times
// are refused before they are read, with one line.
TEST(ImageCodecs, JpegScansReadThePictureABoundedNumberOfTimes) {
  const std::string flat(64 * 64 * 3, char(90));
  // One pass for the DC scan, one for each band of the three components.
  const std::string within = Jpeg(64, 64, 3, flat, true, int(kJpegMaxPasses) - 1);
  // The two files differ by one in the last Jpeg argument, so the pass limit is tested at its
  // edge.
  const std::string over = Jpeg(64, 64, 3, flat, true, int(kJpegMaxPasses));
  ASSERT_FALSE(within.empty());
  ASSERT_FALSE(over.empty());
  auto read = Decode(within);
  ExpectOneLevel(*read, IMAGE_JPEG, PF_RGB8, 64, 64);
  EXPECT_NEAR(read->pixels.data[0], 90, 2);
  tamber_test::LogCapture log;
  auto refused = Decode(over);
  EXPECT_EQ(refused->pixels.data, nullptr);
  EXPECT_EQ(refused->refusal, IMAGE_OVER_PASSES);
  // The refusal is logged exactly once.
  EXPECT_EQ(log.Count("refused: its scans read the picture more than 32 times"), 1u) << log.All();
}

// libjpeg makes up the rest of a picture whose image data ends early; such a picture is
// refused wherever its data is cut. A picture of one scan loses nothing without its end marker.
TEST(ImageCodecs, JpegCutInsideItsScansIsRefused) {
  std::string rgb;
  // The red samples vary and green and blue stay at 128, so the scans carry data at every cut.
  for (int i = 0; i < 32 * 32 * 3; ++i) rgb += static_cast<char>(i % 3 ? 128 : (i * 7919) % 251);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const std::string file = Jpeg(32, 32, 3, rgb, progressive);
    // FF DA is the JPEG start-of-scan marker; cuts are made after it.
    const size_t scan = file.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    ExpectOneLevel(*Decode(file), IMAGE_JPEG, PF_RGB8, 32, 32);
    // The sequential file without its last two bytes, the end marker, still decodes in full.
    if (!progressive) ExpectOneLevel(*Decode(file.substr(0, file.size() - 2)), IMAGE_JPEG, PF_RGB8, 32, 32);
    // Every cut from just after the scan marker to just before the end marker must be refused as
    // ending early.
    for (size_t length = scan + 2; length < file.size() - 2; ++length) {
      auto image = Decode(file.substr(0, length));
      ExpectEmpty(*image);
      ASSERT_EQ(image->refusal, IMAGE_ENDS_EARLY) << length;
    }
  }
}

// ------------------------------------------------------------------------------------------
// TGA

TEST(ImageCodecs, TgaUncompressedRowsAreFlippedAndSwizzled) {
  // File rows bottom-up, blue green red (alpha).
  const std::string body24 = std::string("\x01\x02\x03\x04\x05\x06", 6) + std::string("\x07\x08\x09\x0a\x0b\x0c", 6);
  // Tga arguments are image type, width, height, bits per pixel and body; type 2 is uncompressed
  // true colour.
  auto image = Decode(Tga(2, 2, 2, 24, body24));
  ExpectOneLevel(*image, IMAGE_TGA, PF_RGB8, 2, 2);
  // File row 0 is the bottom row, so it comes out second, and each BGR triple is reversed: (1, 2,
  // 3) becomes (3, 2, 1).
  EXPECT_EQ(PixelBytes(*image), V({9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

  auto alpha = Decode(Tga(2, 1, 1, 32, "\x01\x02\x03\x04"));
  ExpectOneLevel(*alpha, IMAGE_TGA, PF_RGBA8, 1, 1);
  EXPECT_EQ(PixelBytes(*alpha), V({3, 2, 1, 4}));
}

TEST(ImageCodecs, TgaRunLengthTwinLoadsUpsideDown) {
  const std::string a("\x01\x02\x03", 3), b("\x04\x05\x06", 3);
  auto plain = Decode(Tga(2, 2, 2, 24, a + a + b + b));
  // One run of two, then a raw packet of two.
  auto rle = Decode(Tga(10, 2, 2, 24, "\x81" + a + "\x01" + b + b));
  ExpectOneLevel(*rle, IMAGE_TGA, PF_RGB8, 2, 2);
  EXPECT_EQ(PixelBytes(*plain), V({6, 5, 4, 6, 5, 4, 3, 2, 1, 3, 2, 1}));
  // The plain file is flipped but the run-length one stays in file order, so their rows come out
  // swapped.
  EXPECT_EQ(PixelBytes(*rle), V({3, 2, 1, 3, 2, 1, 6, 5, 4, 6, 5, 4}));

  // Runs may cross rows inside the picture; 32-bit keeps alpha.
  auto across = Decode(Tga(10, 2, 2, 32, "\x82" + std::string("\x0a\x0b\x0c\x0d", 4) + S("\x00") + std::string("\x01\x02\x03\x04", 4)));
  ExpectOneLevel(*across, IMAGE_TGA, PF_RGBA8, 2, 2);
  EXPECT_EQ(PixelBytes(*across), V({12, 11, 10, 13, 12, 11, 10, 13, 12, 11, 10, 13, 3, 2, 1, 4}));
}

TEST(ImageCodecs, TgaColourMappedUsesThePaletteInFileOrder) {
  // 768 bytes make 256 palette entries of three bytes each, in blue, green, red order; only the
  // first four and entry 255 are set.
  std::string palette(768, '\0');
  for (int i = 0; i < 4; ++i) {
    palette[i * 3] = static_cast<char>(10 * i + 1);      // blue
    palette[i * 3 + 1] = static_cast<char>(10 * i + 2);  // green
    palette[i * 3 + 2] = static_cast<char>(10 * i + 3);  // red
  }
  palette[255 * 3 + 2] = static_cast<char>(0xee);
  // Type 1 is colour-mapped; the four indices 0 to 3 come out in file order with no flip.
  auto image = Decode(Tga(1, 2, 2, 8, palette + std::string("\0\1\2\3", 4)));
  ExpectOneLevel(*image, IMAGE_TGA, PF_RGB8, 2, 2);
  EXPECT_EQ(PixelBytes(*image), V({3, 2, 1, 13, 12, 11, 23, 22, 21, 33, 32, 31}));
  // Index 255 reaches the last palette entry, whose red is 0xee.
  auto last = Decode(Tga(1, 1, 1, 8, palette + "\xff"));
  EXPECT_EQ(PixelBytes(*last), V({0xee, 0, 0}));
}

// ------------------------------------------------------------------------------------------
// DDS

std::string Dxt1Block(uint16_t c0, uint16_t c1, uint32_t codes) { return U16(c0) + U16(c1) + U32(codes); }

TEST(ImageCodecs, DdsDxt1BlocksDecodeToRgba) {
  // Row 0 codes 0 1 2 3; other rows code 0.
  const uint32_t codes = 0 | 1 << 2 | 2 << 4 | 3 << 6;
  // 0xF800 is pure red and 0x001F pure blue; colour 0 > colour 1 selects four colours, so code 2
  // is (2 red + blue) / 3 = (170, 0, 85) and code 3 is (85, 0, 170).
  auto four = Decode(Dds("DXT1", 4, 4, Dxt1Block(0xF800, 0x001F, codes)));
  ExpectOneLevel(*four, IMAGE_DDS, PF_RGBA8, 4, 4);
  EXPECT_EQ(four->pixels.channels, 4u);
  EXPECT_EQ(std::vector<uint8_t>(four->pixels.data, four->pixels.data + 16),
            V({255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
  // The last pixel, index 15, has code 0 and is red.
  EXPECT_EQ(std::vector<uint8_t>(four->pixels.data + 60, four->pixels.data + 64), V({255, 0, 0, 255}));

  // colour 0 <= colour 1: code 2 halfway, code 3 transparent black.
  auto three = Decode(Dds("DXT1", 4, 4, Dxt1Block(0x001F, 0xF800, codes)));
  // Pixels 2 and 3 sit at bytes 8 to 15; halfway between 255 and 0 rounds down to 127.
  EXPECT_EQ(std::vector<uint8_t>(three->pixels.data + 8, three->pixels.data + 16), V({127, 0, 127, 255, 0, 0, 0, 0}));

  // Channel expansion rounds: 5-bit 1 -> 8, 6-bit 2 -> 8, 6-bit 63 -> 255.
  auto rounding = Decode(Dds("DXT1", 1, 1, Dxt1Block(0x0841, 0x07E0, 0)));
  EXPECT_EQ(PixelBytes(*rounding), V({8, 8, 8, 255}));
}

TEST(ImageCodecs, DdsPartialBlocksAddressTheRightBlock) {
  std::string blocks;
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  for (uint16_t c : colours) blocks += Dxt1Block(c, 0, 0);
  // A 6 x 6 picture needs 2 x 2 blocks, given in row order as red, green, blue and white; the
  // right and bottom blocks are only partly inside.
  auto image = Decode(Dds("DXT1", 6, 6, blocks));
  ExpectOneLevel(*image, IMAGE_DDS, PF_RGBA8, 6, 6);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = image->pixels.data + (y * 6 + x) * 4;
    return V({p[0], p[1], p[2], p[3]});
  };
  EXPECT_EQ(pixel(0, 0), V({255, 0, 0, 255}));
  EXPECT_EQ(pixel(5, 0), V({0, 255, 0, 255}));
  EXPECT_EQ(pixel(0, 5), V({0, 0, 255, 255}));
  EXPECT_EQ(pixel(5, 5), V({255, 255, 255, 255}));
}

TEST(ImageCodecs, DdsDxt3AndDxt5CarryTheirAlpha) {
  // DXT3: 4-bit alpha per pixel; pixel 0 = 0x3, pixel 1 = 0xc.
  const std::string explicit_alpha = std::string("\xc3", 1) + std::string(7, '\0');
  auto dxt3 = Decode(Dds("DXT3", 2, 1, explicit_alpha + Dxt1Block(0x001F, 0xF800, 0)));
  ExpectOneLevel(*dxt3, IMAGE_DDS, PF_RGBA8, 2, 1);
  // Colour blocks of DXT3/5 always use four colours: code 0 is colour 0 here.
  EXPECT_EQ(PixelBytes(*dxt3), V({0, 0, 255, 51, 0, 0, 255, 204}));

  // DXT5: alpha 0 = 200, alpha 1 = 100, codes 0 1 2 7 for the first four pixels.
  uint64_t bits = 0 | 1 << 3 | 2 << 6 | 7 << 9;
  std::string alpha_block = "\xc8\x64";
  for (int k = 0; k < 6; ++k) alpha_block += static_cast<char>(bits >> (8 * k) & 255);
  auto dxt5 = Decode(Dds("DXT5", 4, 1, alpha_block + Dxt1Block(0xFFFF, 0, 0)));
  ExpectOneLevel(*dxt5, IMAGE_DDS, PF_RGBA8, 4, 1);
  const uint8_t* p = dxt5->pixels.data;
  EXPECT_EQ(p[3], 200);
  EXPECT_EQ(p[7], 100);
  // With alpha 0 > alpha 1, code 2 is (6 a0 + a1) / 7 = 185 and code 7 is (a0 + 6 a1) / 7 = 114.
  EXPECT_EQ(p[11], (6 * 200 + 1 * 100) / 7);
  EXPECT_EQ(p[15], (1 * 200 + 6 * 100) / 7);
  // alpha 0 <= alpha 1: codes 6 and 7 are 0 and 255.
  bits = 6 | 7 << 3;
  // 0x10 < 0x20 selects the six-value mode, where codes 6 and 7 are fixed at 0 and 255.
  alpha_block = "\x10\x20";
  for (int k = 0; k < 6; ++k) alpha_block += static_cast<char>(bits >> (8 * k) & 255);
  auto extremes = Decode(Dds("DXT5", 2, 1, alpha_block + Dxt1Block(0xFFFF, 0, 0)));
  EXPECT_EQ(extremes->pixels.data[3], 0);
  EXPECT_EQ(extremes->pixels.data[7], 255);
}

// ------------------------------------------------------------------------------------------
// PVR

TEST(ImageCodecs, PvrKeepsItsDataAndMapsItsFormats) {
  // PVR format numbers and the pixel formats they must map to; the data is kept unchanged, with
  // its length equal to the data size.
  const std::pair<uint32_t, int32_t> formats[] = {{0, PF_PVRTC2_RGB}, {1, PF_PVRTC2_RGBA}, {2, PF_PVRTC4_RGB},
                                                  {3, PF_PVRTC4_RGBA}, {6, PF_ETC1},      {7, PF_DXT1},
                                                  {11, PF_DXT5},       {22, PF_ETC2_RGB}, {23, PF_ETC2_RGBA}};
  for (const auto& [number, format] : formats) {
    PvrSpec spec;
    spec.format = number;
    spec.width = spec.height = 16;
    spec.metadata = "meta";
    spec.data = std::string(16 * 16, '\x5a');
    auto image = Decode(Pvr(spec));
    EXPECT_EQ(image->kind, IMAGE_PVR) << number;
    EXPECT_EQ(image->format, format) << number;
    EXPECT_EQ(image->pixels.length, spec.data.size()) << number;
    EXPECT_EQ(image->pixels.data[0], 0x5a) << number;
  }

  PvrSpec spec;
  spec.width = spec.height = 6;
  spec.depth = 1;
  spec.surfaces = 1;
  spec.faces = 1;
  spec.mip_count = 2;
  // Twelve bytes of metadata come before the data and must be skipped.
  spec.metadata = std::string(12, 'm');
  for (int i = 0; i < 40; ++i) spec.data += static_cast<char>(i);
  auto image = Decode(Pvr(spec));
  EXPECT_EQ(image->kind, IMAGE_PVR);
  EXPECT_EQ(image->format, PF_DXT1);
  EXPECT_EQ(image->width, 6u);
  EXPECT_EQ(image->mip_count, 2u);
  uint32_t w, h, d, size;
  // 6 x 6 DXT1 rounds up to 2 x 2 blocks of 8 bytes, 32 bytes at offset 0; level 1 is 3 x 3, one
  // block of 8 bytes at offset 32.
  const uint8_t* top = image->GetMipLevel(0, 0, w, h, d, size);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top[0], 0);
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 6u);
  EXPECT_EQ(size, 32u);
  const uint8_t* next = image->GetMipLevel(1, 0, w, h, d, size);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next[0], 32);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(size, 8u);
  // A third level and a second face are absent, so both calls give null.
  EXPECT_EQ(image->GetMipLevel(2, 0, w, h, d, size), nullptr);
  EXPECT_EQ(image->GetMipLevel(0, 1, w, h, d, size), nullptr);
}

// ------------------------------------------------------------------------------------------
// Radiance

TEST(ImageCodecs, FloatToRgbe) {
  struct Case {
    float r, g, b;
    std::vector<uint8_t> expected;
  } cases[] = {
      {1, 1, 1, V({128, 128, 128, 129})},
      {0.5f, 0.25f, 0, V({128, 64, 0, 128})},
      {100, 25, 25, V({200, 50, 50, 135})},
      {0, 0, 0, V({0, 0, 0, 0})},
      {1e-33f, 0, 0, V({0, 0, 0, 0})},
      {-1, 0.5f, 0, V({0, 128, 0, 128})},
      {std::nanf(""), 1, 1, V({0, 128, 128, 129})},
      {std::numeric_limits<float>::infinity(), 0, 0, V({255, 0, 0, 255})},
      {std::numeric_limits<float>::max(), 0, 0, V({255, 0, 0, 255})},
  };
  for (const auto& c : cases) {
    uint8_t rgbe[4];
    FloatToRGBE(rgbe, c.r, c.g, c.b);
    EXPECT_EQ(V({rgbe[0], rgbe[1], rgbe[2], rgbe[3]}), c.expected) << c.r << " " << c.g << " " << c.b;
  }
}

// The header lines the writer emits ahead of each size line.
const std::string kRgbeHeader = "#?RADIANCE\n# export by tamber( rn.a.)\nFORMAT=32-bit_rle_rgbe\n\n";

TEST(ImageCodecs, RgbeWriterHeaderAndRowStyles) {
  for (uint32_t width : {4u, 7u, 8u, 300u, 32767u, 32768u}) {
    SCOPED_TRACE(width);
    std::vector<float> floats(size_t{width} * 3, 1.0f);
    _stream out(static_cast<const void*>(nullptr), 0u);
    ASSERT_TRUE(WriteRGBE(width, 1, 3, floats.data(), &out));
    const std::string file = Memory(out);
    const std::string header = kRgbeHeader + "-Y 1 +X " + std::to_string(width) + "\n";
    ASSERT_EQ(file.substr(0, header.size()), header);
    const std::string row = file.substr(header.size());
    // Only widths from 8 to 32767 are written run-length; narrower and wider rows are written as
    // flat pixels.
    if (width >= 8 && width <= 32767) {
      ASSERT_GE(row.size(), 4u);
      EXPECT_EQ(row.substr(0, 4),
                std::string({2, 2, static_cast<char>(width >> 8), static_cast<char>(width & 255)}));
    } else {
      EXPECT_EQ(row.size(), size_t{width} * 4);
      // A flat 1.0 pixel is 0x80 0x80 0x80 0x81.
      EXPECT_EQ(row.substr(0, 4), "\x80\x80\x80\x81");
    }
  }
  _stream empty(static_cast<const void*>(nullptr), 0u);
  // Zero rows with no floats writes only the header and decodes as a 5 x 0 picture.
  ASSERT_TRUE(WriteRGBE(5, 0, 3, nullptr, &empty));
  EXPECT_EQ(Memory(empty), kRgbeHeader + "-Y 0 +X 5\n");
  auto image = Decode(Memory(empty));
  EXPECT_EQ(image->kind, IMAGE_RGBE);
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(image->height, 0u);
}

TEST(ImageCodecs, RgbeWriterUsesRunsOfAtMost127) {
  std::vector<float> floats(300 * 3, 1.0f);
  _stream out(static_cast<const void*>(nullptr), 0u);
  ASSERT_TRUE(WriteRGBE(300, 1, 3, floats.data(), &out));
  const std::string file = Memory(out);
  // 300 = 127 + 127 + 46, and each run byte is 128 plus its count: 0xff is 127 and 0xae is 46.
  const std::string plane = "\xff\x80\xff\x80\xae\x80";  // 127, 127, 46 times 128
  const std::string exponent = "\xff\x81\xff\x81\xae\x81";
  // The last 28 bytes: the row header with width 0x012c = 300, then four planes of 6 bytes.
  EXPECT_EQ(file.substr(file.size() - 4 - 24), std::string("\x02\x02\x01\x2c", 4) + plane + plane + plane + exponent);
}

TEST(ImageCodecs, RgbeRoundTripsThroughTheWriter) {
  for (uint32_t width : {1u, 4u, 8u, 300u}) {
    SCOPED_TRACE(width);
    // A stride of 4 means every fourth float is skipped by the writer.
    const uint32_t height = 3, stride = 4;
    std::vector<float> floats(size_t{width} * height * stride);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>((i * 37) % 101) / 7.0f;
    _stream out(static_cast<const void*>(nullptr), 0u);
    ASSERT_TRUE(WriteRGBE(width, height, stride, floats.data(), &out));
    auto image = Decode(Memory(out));
    ExpectOneLevel(*image, IMAGE_RGBE, PF_RGBE8, width, height);
    ASSERT_EQ(image->pixels.length, size_t{width} * height * 4);
    for (size_t p = 0; p < size_t{width} * height; ++p) {
      uint8_t expected[4];
      FloatToRGBE(expected, floats[p * stride], floats[p * stride + 1], floats[p * stride + 2]);
      // The decoded bytes must equal FloatToRGBE of the same floats exactly.
      ASSERT_EQ(0, std::memcmp(image->pixels.data + p * 4, expected, 4)) << p;
    }
  }
}

struct RgbeCase {
  const char* name;
  std::string size_line;
  std::string body;
  std::vector<uint8_t> pixels;
};

TEST(ImageCodecs, RgbeScanlinesRunsAndRepeats) {
  const std::string a("\x10\x20\x30\x81", 4), b("\x40\x50\x60\x82", 4);
  const auto A = V({0x10, 0x20, 0x30, 0x81}), B = V({0x40, 0x50, 0x60, 0x82});
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Returns its argument unchanged; it only groups the four planes of each line.
  auto plane = [](std::string s) { return s; };
  // Width 8, run-length: each plane one run of 8.
  const std::string rle_line = std::string("\x02\x02\x00\x08", 4) + plane("\x88\x10") + plane("\x88\x20") +
                               plane("\x88\x30") + plane("\x88\x81");
  const std::vector<uint8_t> eight_a = join({A, A, A, A, A, A, A, A});
  const std::vector<RgbeCase> cases = {
      {"flat", "-Y 2 +X 2\n", a + b + b + a, join({A, B, B, A})},
      {"empty first header line", "", "", {}},
      {"repeat pixel", "-Y 1 +X 4\n", a + std::string("\x01\x01\x01\x03", 4), join({A, A, A, A})},
      {"repeat past the line end is clamped", "-Y 2 +X 3\n", a + std::string("\x01\x01\x01\x09", 4) + b + b + b,
       join({A, A, A, B, B, B})},
      {"repeat at the start of a line copies the line before", "-Y 2 +X 2\n",
       a + b + std::string("\x01\x01\x01\x02", 4), join({A, B, B, B})},
      {"consecutive repeats multiply", "-Y 1 +X 300\n",
       a + std::string("\x01\x01\x01\x01", 4) + std::string("\x01\x01\x01\x01", 4) + std::string(42 * 4, '\x11'),
       {}},
      {"run-length line", "-Y 1 +X 8\n", rle_line, eight_a},
      {"run past the plane end is clamped", "-Y 2 +X 8\n",
       std::string("\x02\x02\x00\x08", 4) + "\xa0\x10" + "\x88\x20" + "\x88\x30" + "\x88\x81" + rle_line,
       join({eight_a, eight_a})},
      {"literal run past the plane end is clamped", "-Y 2 +X 8\n",
       std::string("\x02\x02\x00\x08", 4) + "\x0a" + std::string(10, '\x10') + "\x88\x20" + "\x88\x30" + "\x88\x81" +
           rle_line,
       join({eight_a, eight_a})},
      {"zero counts are skipped", "-Y 1 +X 8\n",
       std::string("\x02\x02\x00\x08", 4) + S("\x00\x88\x10") + "\x88\x20" + "\x88\x30" + "\x88\x81", eight_a},
      {"2 that is not run-length starts a flat line", "-Y 1 +X 8\n",
       std::string("\x02\x03\x04\x05", 4) + a + a + a + a + a + a + a, join({V({2, 3, 4, 5}), A, A, A, A, A, A, A})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty-header case writes its own file, with a blank line before the size line.
    const std::string file = c.size_line.empty() ? std::string("#?RADIANCE\n\n-Y 1 +X 1\n") + a : Radiance(c.size_line, c.body);
    bool accepted = false;
    // Every case here must be accepted by the Radiance reader.
    auto image = ReadWith(ReadRadiance, file, &accepted);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(image->kind, IMAGE_RGBE);
    EXPECT_EQ(image->format, PF_RGBE8);
    if (c.size_line.empty()) {
      EXPECT_EQ(PixelBytes(*image), A);
    } else if (std::string(c.name) == "consecutive repeats multiply") {
      // A, then 1 + 256 copies of A, then 42 other pixels: 300 in all.
      ASSERT_EQ(image->pixels.length, 300u * 4);
      EXPECT_EQ(std::vector<uint8_t>(image->pixels.data + 257 * 4, image->pixels.data + 258 * 4), A);
      EXPECT_EQ(std::vector<uint8_t>(image->pixels.data + 258 * 4, image->pixels.data + 259 * 4), V({17, 17, 17, 17}));
    } else {
      EXPECT_EQ(PixelBytes(*image), c.pixels);
    }
  }
}

}  // namespace
