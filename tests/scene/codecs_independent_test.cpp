// The image readers against files written by an independent tool: ImageMagick's convert makes
// each picture, the engine decodes it, and ImageMagick's own decode of the same file is the
// reference.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/image.h"
#include "support/harness.h"

namespace {

using tamber_test::TempDir;

// Called by its full path: a convert found earlier on PATH need not be ImageMagick.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 23;

struct RunResult {
  bool ok = false;
  std::string out;
  std::string error;
};

// Runs convert with the arguments (split at blanks; no shell) and collects its standard output.
RunResult Convert(const TempDir& dir, const std::string& arguments) {
  RunResult result;
  std::vector<std::string> words = {kConvert};
  for (size_t at = 0; at < arguments.size();) {
    const size_t end = std::min(arguments.find(' ', at), arguments.size());
    if (end > at) words.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const std::string error_file = dir.Path() + "convert.err";
  int out[2];
  if (pipe(out) != 0) {
    result.error = "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kConvert, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[65536];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.out.append(buffer, size_t(n));
  }
  close(out[0]);
  int status = 0;
  result.ok = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) result.error = "'convert " + arguments + "' failed: " + dir.Read("convert.err");
  return result;
}

std::unique_ptr<_image> EngineDecode(const std::string& path) {
  _stream in(("file://" + path).c_str(), IO_READ);
  EXPECT_TRUE(in.is_open) << path;
  return std::make_unique<_image>(&in, true);
}

// Pictures shared by every case: a colour gradient with noise, the same with an alpha ramp,
// and a grey one, all kept at 16 bits so that the 8-bit files are rounded by ImageMagick.
class IndependentCodecs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (access(kConvert, X_OK) != 0) {
      setup_error_ = std::string("ImageMagick's convert is missing (") + kConvert +
                     "): install the imagemagick package (tools/deps.sh does)";
      return;
    }
    dir_ = new TempDir;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string turned = std::to_string(kHeight) + "x" + std::to_string(kWidth);
    const std::string colour = "-seed 7 -size " + size + " gradient:#ff2000-#0030ff -attenuate 0.8 +noise Uniform";
    const std::string steps[] = {
        colour + " -depth 16 PNG48:" + dir_->Path() + "colour.png",
        // Alpha falls from opaque at the left to fully transparent at the right.
        colour + " ( -size " + turned + " gradient:white-black -rotate 90 ) -alpha off -compose CopyOpacity " +
            "-composite -depth 16 PNG64:" + dir_->Path() + "alpha.png",
        "-seed 11 -size " + size + " gradient:gray90-gray10 -attenuate 0.8 +noise Uniform -colorspace Gray " +
            "-depth 16 -define png:color-type=0 " + dir_->Path() + "grey.png",
    };
    for (const std::string& step : steps) {
      const RunResult r = Convert(*dir_, step);
      if (!r.ok) {
        setup_error_ = r.error;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  static std::string Source(const std::string& name) { return dir_->Path() + name + ".png"; }

  static TempDir* dir_;
  static std::string setup_error_;
};

TempDir* IndependentCodecs::dir_ = nullptr;
std::string IndependentCodecs::setup_error_;

struct Case {
  const char* name;
  const char* source;   // "colour", "alpha", "grey" or a text picture written by the test
  std::string options;  // convert options before the output
  const char* file;     // output file name (its prefix chooses a coder)
  int32_t kind;
  int32_t format;
  uint32_t channels;
  const char* reference;  // ImageMagick raw output: rgb, rgba, gray or graya
  int reference_depth;    // 8, or 16 to compare the high bytes
  int tolerance;          // per sample
  bool upside_down;       // the engine keeps file row order where ImageMagick honours the origin
};

// The picture's size as ImageMagick reads it.
::testing::AssertionResult PictureSize(const TempDir& dir, const std::string& path, uint32_t& width, uint32_t& height) {
  const RunResult size = Convert(dir, path + " -format %w,%h info:");
  if (!size.ok) return ::testing::AssertionFailure() << size.error;
  if (std::sscanf(size.out.c_str(), "%u,%u", &width, &height) != 2)
    return ::testing::AssertionFailure() << "no size in '" << size.out << "'";
  return ::testing::AssertionSuccess();
}

// Raw samples in the engine's channel layout, as ImageMagick decodes the file.
std::vector<uint8_t> Reference(const TempDir& dir, const Case& c, const std::string& path, std::string& error) {
  const std::string depth = std::to_string(c.reference_depth);
  // ImageMagick keeps rows in file order and only records a TGA's origin; -auto-orient applies it.
  const RunResult r = Convert(dir, path + " -auto-orient -depth " + depth + " -endian MSB " + c.reference + ":-");
  if (!r.ok) {
    error = r.error;
    return {};
  }
  std::vector<uint8_t> samples;
  const size_t step = c.reference_depth == 16 ? 2 : 1;
  for (size_t i = 0; i < r.out.size(); i += step) samples.push_back(uint8_t(r.out[i]));
  return samples;
}

TEST_F(IndependentCodecs, ReadersMatchImageMagick) {
  // A text picture of exactly 256 colours, so that ImageMagick writes a full 256-entry
  // palette, the only colour map the TGA reader takes.
  {
    std::string ppm = "P3 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      const uint32_t k = i * 97 % 256;
      ppm += std::to_string(k * 37 % 256) + " " + std::to_string((k * 11 + 5) % 256) + " " +
             std::to_string(255 - k) + "\n";
    }
    dir_->Write("palette256.ppm", ppm);
  }
  const Case cases[] = {
      {"png rgb 8", "colour", "", "PNG24:rgb8.png", IMAGE_PNG, PF_RGB8, 3, "rgb", 8, 0, false},
      {"png rgba 8", "alpha", "", "PNG32:rgba8.png", IMAGE_PNG, PF_RGBA8, 4, "rgba", 8, 0, false},
      // 16-bit samples keep their high byte.
      {"png rgb 16", "colour", "", "PNG48:rgb16.png", IMAGE_PNG, PF_RGB8, 3, "rgb", 16, 0, false},
      {"png rgba 16", "alpha", "", "PNG64:rgba16.png", IMAGE_PNG, PF_RGBA8, 4, "rgba", 16, 0, false},
      {"png rgb interlaced", "colour", "-interlace PNG", "PNG24:adam7.png", IMAGE_PNG, PF_RGB8, 3, "rgb", 8, 0,
       false},
      {"png grey 8", "grey", "-define png:color-type=0 -define png:bit-depth=8", "grey8.png", IMAGE_PNG, PF_L8, 1,
       "gray", 8, 0, false},
      {"png grey 16", "grey", "-define png:color-type=0 -define png:bit-depth=16", "grey16.png", IMAGE_PNG, PF_L8,
       1, "gray", 16, 0, false},
      {"png grey 2", "grey", "-posterize 4 -define png:color-type=0 -define png:bit-depth=2", "grey2.png",
       IMAGE_PNG, PF_L8, 1, "gray", 8, 0, false},
      {"png grey alpha", "alpha", "-colorspace Gray -define png:color-type=4 -define png:bit-depth=8", "greya.png",
       IMAGE_PNG, PF_LA8, 2, "graya", 8, 0, false},
      {"png palette", "colour", "", "PNG8:palette.png", IMAGE_PNG, PF_RGB8, 3, "rgb", 8, 0, false},
      // Palette transparency (tRNS) becomes an alpha channel.
      {"png palette alpha", "alpha", "", "PNG8:palette_alpha.png", IMAGE_PNG, PF_RGBA8, 4, "rgba", 8, 0, false},
      {"jpeg 95", "colour", "-quality 95", "colour.jpg", IMAGE_JPEG, PF_RGB8, 3, "rgb", 8, 0, false},
      {"jpeg 95 4:2:0", "colour", "-quality 95 -sampling-factor 2x2", "sub.jpg", IMAGE_JPEG, PF_RGB8, 3, "rgb", 8, 1,
       false},
      {"jpeg progressive", "colour", "-quality 95 -interlace JPEG", "progressive.jpg", IMAGE_JPEG, PF_RGB8, 3,
       "rgb", 8, 0, false},
      // Grey JPEGs decode as RGB.
      {"jpeg grey", "grey", "-quality 95", "grey.jpg", IMAGE_JPEG, PF_RGB8, 3, "rgb", 8, 0, false},
      {"tga rgb", "colour", "-compress None", "rgb.tga", IMAGE_TGA, PF_RGB8, 3, "rgb", 8, 0, false},
      {"tga rgba", "alpha", "-compress None", "rgba.tga", IMAGE_TGA, PF_RGBA8, 4, "rgba", 8, 0, false},
      // The run-length and colour-mapped readers store rows in file order (bottom row first in
      // these files) and do not read the origin bit.
      {"tga rle rgb", "colour", "-compress RLE", "rle_rgb.tga", IMAGE_TGA, PF_RGB8, 3, "rgb", 8, 0, true},
      {"tga rle rgba", "alpha", "-compress RLE", "rle_rgba.tga", IMAGE_TGA, PF_RGBA8, 4, "rgba", 8, 0, true},
      {"tga colour-mapped", "palette256.ppm", "-type Palette -compress None", "mapped.tga", IMAGE_TGA, PF_RGB8, 3,
       "rgb", 8, 0, true},
      // Decoded DDS pictures are plain RGBA; ImageMagick rounds the interpolated colours a
      // little differently.
      {"dds dxt1", "colour", "-define dds:compression=dxt1 -define dds:mipmaps=0", "dxt1.dds", IMAGE_DDS, PF_RGBA8, 4,
       "rgba", 8, 1, false},
      // Mipmaps only for power-of-two sizes: 32 x 16 with three more levels; the top one is read.
      {"dds dxt1 mipmapped", "colour", "-crop 32x16+2+3 +repage -define dds:compression=dxt1 -define dds:mipmaps=3",
       "dxt1_mips.dds",
       IMAGE_DDS, PF_RGBA8, 4, "rgba", 8, 1, false},
      {"dds dxt5", "alpha", "-define dds:compression=dxt5 -define dds:mipmaps=0", "dxt5.dds", IMAGE_DDS, PF_RGBA8, 4,
       "rgba", 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::strchr(c.source, '.') ? dir_->Path() + c.source : Source(c.source);
    const std::string target = c.file;
    const size_t colon = target.find(':');
    const std::string coder = colon == std::string::npos ? "" : target.substr(0, colon + 1);
    const std::string path = dir_->Path() + target.substr(coder.size());
    const RunResult made = Convert(*dir_, source + " " + c.options + " " + coder + path);
    ASSERT_TRUE(made.ok) << made.error;
    std::string error;
    const std::vector<uint8_t> expected = Reference(*dir_, c, path, error);
    ASSERT_TRUE(error.empty()) << error;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PictureSize(*dir_, path, width, height));
    ASSERT_EQ(expected.size(), size_t(width) * height * c.channels);

    const std::unique_ptr<_image> image = EngineDecode(path);
    EXPECT_EQ(image->kind, c.kind);
    EXPECT_EQ(image->format, c.format);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    EXPECT_EQ(image->mip_count, 1u);
    ASSERT_EQ(image->pixels.channels, c.channels);
    ASSERT_EQ(image->pixels.length, size_t(width) * height * c.channels);

    int worst = 0;
    std::string first_miss;
    for (uint32_t y = 0; y < height; ++y) {
      const uint32_t ry = c.upside_down ? height - 1 - y : y;
      for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t k = 0; k < c.channels; ++k) {
          const int got = image->pixels.data[(size_t(y) * width + x) * c.channels + k];
          const int want = expected[(size_t(ry) * width + x) * c.channels + k];
          const int miss = std::abs(got - want);
          if (miss > c.tolerance && first_miss.empty())
            first_miss = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                         std::to_string(k) + ": " + std::to_string(got) + " != " + std::to_string(want);
          worst = std::max(worst, miss);
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << first_miss;

  }
}

TEST_F(IndependentCodecs, GreyJpegBecomesRgbWithEqualChannels) {
  const std::string path = dir_->Path() + "grey_check.jpg";
  const RunResult made = Convert(*dir_, Source("grey") + " -quality 95 " + path);
  ASSERT_TRUE(made.ok) << made.error;
  const RunResult reference = Convert(*dir_, path + " -depth 8 gray:-");
  ASSERT_TRUE(reference.ok) << reference.error;
  ASSERT_EQ(reference.out.size(), size_t(kWidth) * kHeight);
  const std::unique_ptr<_image> image = EngineDecode(path);
  ASSERT_EQ(image->format, PF_RGB8);
  ASSERT_EQ(image->pixels.length, size_t(kWidth) * kHeight * 3);
  for (size_t i = 0; i < reference.out.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(image->pixels.data[i * 3 + k], uint8_t(reference.out[i]), 1) << "pixel " << i << " channel " << k;
}

TEST_F(IndependentCodecs, UncompressedDdsIsRefused) {
  // Only the DXT1, DXT3 and DXT5 FourCCs are read; ImageMagick's uncompressed DDS has none.
  const std::string path = dir_->Path() + "plain.dds";
  const RunResult made = Convert(*dir_, Source("alpha") + " -define dds:compression=none " + path);
  ASSERT_TRUE(made.ok) << made.error;
  const RunResult check = Convert(*dir_, path + " -depth 8 rgba:-");
  ASSERT_TRUE(check.ok) << check.error;
  ASSERT_EQ(check.out.size(), size_t(kWidth) * kHeight * 4) << "ImageMagick reads its own file";
  const std::unique_ptr<_image> image = EngineDecode(path);
  EXPECT_EQ(image->kind, IMAGE_BUILT_IN);
  EXPECT_EQ(image->width, 0u);
  EXPECT_EQ(image->pixels.data, nullptr);
}

// Radiance files: the engine keeps the RGBE bytes; their values must equal ImageMagick's floats
// within one mantissa step (ImageMagick's Q16 samples add 1/65535).
TEST_F(IndependentCodecs, RadianceMatchesImageMagickFloats) {
  struct HdrCase {
    const char* name;
    std::string options;
  };
  // 37 pixels a row is written run-length; 5 is below the run-length width and written flat.
  const HdrCase cases[] = {{"run-length rows", ""}, {"flat rows", "-crop 5x4+3+2 +repage"}};
  for (const HdrCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_->Path() + "picture.hdr";
    const RunResult made = Convert(*dir_, Source("colour") + " " + c.options + " " + path);
    ASSERT_TRUE(made.ok) << made.error;
    // Labelled sRGB so that ImageMagick hands out the stored linear values unconverted.
    const RunResult reference =
        Convert(*dir_, path + " -set colorspace sRGB -depth 32 -define quantum:format=floating-point -endian LSB rgb:-");
    ASSERT_TRUE(reference.ok) << reference.error;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PictureSize(*dir_, path, width, height));
    ASSERT_EQ(reference.out.size(), size_t(width) * height * 3 * sizeof(float));
    std::vector<float> floats(size_t(width) * height * 3);
    std::memcpy(floats.data(), reference.out.data(), reference.out.size());

    const std::unique_ptr<_image> image = EngineDecode(path);
    EXPECT_EQ(image->kind, IMAGE_RGBE);
    EXPECT_EQ(image->format, PF_RGBE8);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    ASSERT_EQ(image->pixels.length, size_t(width) * height * 4);
    int lit = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
      const uint8_t* rgbe = image->pixels.data + i * 4;
      const double scale = rgbe[3] ? std::ldexp(1.0, int(rgbe[3]) - 136) : 0.0;
      for (int k = 0; k < 3; ++k) {
        const double value = rgbe[k] * scale;
        ASSERT_NEAR(value, floats[i * 3 + k], scale + 2.0 / 65535) << "pixel " << i << " channel " << k;
        lit += value > 0.1;
      }
    }
    EXPECT_GT(lit, 0) << "the picture is not black";
  }
}

}  // namespace
