/*
 * Builds test image files in memory and runs them through the image readers. PNG and JPEG bytes
 * are written by libpng and libjpeg. Each library's error exit is turned into a longjmp that makes
 * a job function return false. TGA, DDS, PVR and Radiance bytes are assembled by hand from
 * little-endian words. The patch helpers rewrite the size fields of a valid file. BrokenFiles uses
 * all of these to derive malformed variants from small valid pictures, paired with the refusal
 * cause each should report.
 */
#include "image_samples.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "scene/image_codecs.h"

namespace image_samples {

// Little-endian, low byte first: U16(0x1234) gives "\x34\x12". Bits above 16 are dropped, so a TGA
// side of 65536 would be written as 0.
std::string U16(uint32_t v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8 & 255)}; }

// Low half then high half, so the four bytes come out least significant first.
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

std::unique_ptr<_image> Decode(const std::string& bytes) {
  _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return std::make_unique<_image>(&stream, true);
}

// The image is built empty and the bytes are handed to it as its encoded stream, so only the given
// reader sees them. The image comes back whether or not the reader accepted it, so a test can
// still inspect what was left in it.
std::unique_ptr<_image> ReadWith(bool (*reader)(_image&), const std::string& bytes, bool* accepted) {
  auto image = std::make_unique<_image>(nullptr, false);
  image->ReplaceEncoded(new _stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
  *accepted = reader(*image);
  return image;
}

namespace {

// libpng write callback: the io pointer is the std::string set by png_set_write_fn in WritePngJob,
// so each chunk libpng emits is appended to it.
void AppendToString(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The output is an in-memory string, so there is nothing to flush.
void NoFlush(png_structp) {}

// Everything one PNG write needs, passed by pointer. Png owns the libpng structures and destroys
// them after WritePngJob returns, whether it finished or jumped back on an error.
struct _png_job {
  png_structp png;
  png_infop info;
  const PngSpec* spec;
  std::string* out;
  png_bytep* rows;
};

bool WritePngJob(_png_job* job) {
  // libpng reports errors by longjmp to this buffer. setjmp then returns nonzero and the write is
  // reported as failed.
  if (setjmp(png_jmpbuf(job->png))) return false;
  const PngSpec& s = *job->spec;
  png_set_write_fn(job->png, job->out, AppendToString, NoFlush);
  png_set_IHDR(job->png, job->info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette is read as RGB triples. count is size / 3, so a trailing one or two bytes are
  // ignored.
  if (!s.palette.empty()) {
    png_color colours[256];
    const int count = static_cast<int>(s.palette.size() / 3);
    for (int i = 0; i < count; ++i) colours[i] = {s.palette[i * 3], s.palette[i * 3 + 1], s.palette[i * 3 + 2]};
    png_set_PLTE(job->png, job->info, colours, count);
  }
  // For a palette picture, trns holds per-index alpha. For grey or RGB it is a single colour key:
  // trns[0] serves as grey and red, and a missing green or blue is 0.
  if (!s.trns.empty()) {
    if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(job->png, job->info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else {
      png_color_16 key = {};
      key.gray = s.trns[0];
      key.red = s.trns[0];
      key.green = s.trns.size() > 1 ? s.trns[1] : 0;
      key.blue = s.trns.size() > 2 ? s.trns[2] : 0;
      png_set_tRNS(job->png, job->info, nullptr, 0, &key);
    }
  }
  // Order matters: the info chunks (IHDR, PLTE, tRNS) go before the rows, and png_write_end closes
  // the file with IEND.
  png_write_info(job->png, job->info);
  png_write_image(job->png, job->rows);
  png_write_end(job->png, nullptr);
  return true;
}

// manager must stay the first member. libjpeg only holds info->err, a pointer to it, and JpegFail
// casts that pointer back to the whole struct to reach jump.
struct _jpeg_error {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's error_exit, which would otherwise end the process, with a jump back into
// WriteJpegJob.
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<_jpeg_error*>(info->err)->jump, 1); }

struct _jpeg_job {
  jpeg_compress_struct info;
  _jpeg_error error;
  uint32_t width, height;
  int components;
  bool progressive;
  int bands;  // AC scans per component of a progressive file; 0 for libjpeg's own script
  const uint8_t* samples;
  unsigned char* out;
  unsigned long out_size;
  // One DC scan plus at most 63 AC bands for each of three components. Jpeg clamps bands to 63 so
  // the script always fits.
  jpeg_scan_info scans[1 + 3 * 63];
};

bool WriteJpegJob(_jpeg_job* job) {
  // Any libjpeg error lands here through JpegFail, and the function returns false.
  if (setjmp(job->error.jump)) return false;
  jpeg_create_compress(&job->info);
  jpeg_mem_dest(&job->info, &job->out, &job->out_size);
  job->info.image_width = job->width;
  job->info.image_height = job->height;
  job->info.input_components = job->components;
  // One component is grey, three is RGB, and any other count is treated as CMYK. in_color_space
  // must be set before jpeg_set_defaults, which reads it.
  job->info.in_color_space = job->components == 1 ? JCS_GRAYSCALE : job->components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&job->info);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&job->info, 100, TRUE);
  if (job->progressive) {
    // Setting every sampling factor to 1 keeps the chroma components at full resolution instead of
    // subsampling them.
    for (int c = 0; c < job->info.num_components; ++c)
      job->info.comp_info[c].h_samp_factor = job->info.comp_info[c].v_samp_factor = 1;
    jpeg_simple_progression(&job->info);
    // The band script replaces the one jpeg_simple_progression just built, and only for three
    // components. Otherwise libjpeg's script stays.
    if (job->bands > 0 && job->info.num_components == 3) {
      // A single interleaved DC scan of components 0, 1 and 2, covering coefficient 0 only, with
      // no successive approximation.
      job->scans[0] = {3, {0, 1, 2, 0}, 0, 0, 0, 0};
      for (int c = 0; c < 3; ++c)
        for (int b = 0; b < job->bands; ++b) {
          // Splits coefficients 1..63 evenly. With bands = 2, band 0 covers 1..31 and band 1
          // covers 32..63. With bands = 63, each band holds one coefficient.
          const int first = 1 + 63 * b / job->bands, last = 63 * (b + 1) / job->bands;
          job->scans[1 + c * job->bands + b] = {1, {c, 0, 0, 0}, first, last, 0, 0};
        }
      // The script lives inside the job, so it stays valid until jpeg_finish_compress.
      job->info.scan_info = job->scans;
      job->info.num_scans = 1 + 3 * job->bands;
    }
  }
  jpeg_start_compress(&job->info, TRUE);
  while (job->info.next_scanline < job->info.image_height) {
    // Rows are taken from samples at next_scanline * width * components, so samples must hold
    // width * height * components bytes.
    JSAMPROW row = const_cast<JSAMPROW>(job->samples + job->info.next_scanline * job->width * job->components);
    jpeg_write_scanlines(&job->info, &row, 1);
  }
  jpeg_finish_compress(&job->info);
  return true;
}

// Writes v most significant byte first into s[at..at+3]. s must already be that long.
void PutBigEndian32(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (24 - 8 * k) & 255);
}

}  // namespace

std::string Png(const PngSpec& spec) {
  std::string out;
  std::vector<png_bytep> rows(spec.height);
  // Row stride is the total sample bytes divided by height. A zero height skips the division and
  // gives no row pointers.
  const size_t row_bytes = spec.height ? spec.rows.size() / spec.height : 0;
  for (uint32_t i = 0; i < spec.height; ++i)
    rows[i] = reinterpret_cast<png_bytep>(const_cast<char*>(spec.rows.data())) + i * row_bytes;
  _png_job job = {};
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  job.info = png_create_info_struct(job.png);
  job.spec = &spec;
  job.out = &out;
  job.rows = rows.data();
  const bool ok = WritePngJob(&job);
  // Runs on both outcomes, since WritePngJob never frees the structures.
  png_destroy_write_struct(&job.png, &job.info);
  // A failed write gives an empty string rather than a partial file.
  return ok ? out : std::string();
}

// After the 8-byte signature, the IHDR length sits at 8 and its type at 12. Width is at 16 and
// height at 20. The CRC at 29 covers the 17 bytes of type plus 13 data bytes starting at 12. png
// must be at least 33 bytes long.
std::string PatchPngSize(std::string png, uint32_t width, uint32_t height) {
  PutBigEndian32(png, 16, width);
  PutBigEndian32(png, 20, height);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  PutBigEndian32(png, 29, static_cast<uint32_t>(crc));
  return png;
}

std::string Jpeg(uint32_t width, uint32_t height, int components, const std::string& samples, bool progressive,
                 int bands) {
  _jpeg_job* job = new _jpeg_job{};
  // Clamps bands to 0..63 so the script fits in scans.
  job->bands = bands < 0 ? 0 : bands > 63 ? 63 : bands;
  // The error manager must be installed before jpeg_create_compress, which can already fail
  // through it.
  job->info.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = JpegFail;
  job->width = width;
  job->height = height;
  job->components = components;
  job->progressive = progressive;
  job->samples = reinterpret_cast<const uint8_t*>(samples.data());
  const bool ok = WriteJpegJob(job);
  // The output is copied out before jpeg_mem_dest's buffer is released below. A failed write gives
  // an empty string.
  std::string out = ok ? std::string(reinterpret_cast<const char*>(job->out), job->out_size) : std::string();
  jpeg_destroy_compress(&job->info);
  // jpeg_mem_dest allocates its buffer with malloc, so it is freed here with free rather than by
  // libjpeg.
  std::free(job->out);
  delete job;
  return out;
}

std::string PatchJpegSize(std::string jpeg, uint16_t width, uint16_t height) {
  // Looks for the first baseline frame marker, then the progressive one. If neither is found, the
  // bytes come back unchanged.
  size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos) sof = jpeg.find("\xFF\xC2");
  if (sof == std::string::npos) return jpeg;
  // After the marker come the 2-byte segment length and the 1-byte sample precision. Height is at
  // +5 and width at +7, both big-endian.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 255);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 255);
  return jpeg;
}

std::string Tga(int type, uint32_t width, uint32_t height, uint32_t bits, const std::string& body) {
  std::string header;
  // Colour-mapped header: map type 1, image type 1, first index 0, 256 entries of 24 bits each.
  // The body must start with 768 palette bytes.
  if (type == 1)
    header = std::string("\0\1\1\0\0\0\1\x18\0\0\0\0", 12);
  else
    header = std::string{0, 0, static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 18-byte header ends with the pixel depth and a zero descriptor byte. Width and height keep
  // only their low 16 bits.
  return header + U16(width) + U16(height) + static_cast<char>(bits) + '\0' + body;
}

std::string Dds(const char fourcc[4], uint32_t width, uint32_t height, const std::string& blocks) {
  // 128 bytes: the 4-byte magic, then a 124-byte header. Height is at 12, width at 16 and the mip
  // count at 28, set to 1. The pixel format's fourcc is at 84. Every other field stays zero.
  std::string header(128, '\0');
  std::memcpy(&header[0], "DDS ", 4);
  header.replace(4, 4, U32(124));
  header.replace(12, 4, U32(height));
  header.replace(16, 4, U32(width));
  header.replace(28, 4, U32(1));
  std::memcpy(&header[84], fourcc, 4);
  return header + blocks;
}

std::string Pvr(const PvrSpec& s) {
  // 13 words, 52 bytes: the magic word, zero flags, the 64-bit format as low and high words, then
  // two zero words, height, width, depth, surfaces, faces, mip count and metadata size. The
  // metadata and data follow.
  return U32(0x03525650) + U32(0) + U32(s.format) + U32(s.format_high) + U32(0) + U32(0) + U32(s.height) +
         U32(s.width) + U32(s.depth) + U32(s.surfaces) + U32(s.faces) + U32(s.mip_count) +
         U32(static_cast<uint32_t>(s.metadata.size())) + s.metadata + s.data;
}

std::string Radiance(const std::string& size_line, const std::string& body) {
  // The blank line ends the header. size_line must carry its own newline.
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + size_line + body;
}

std::vector<BrokenCase> BrokenFiles() {
  std::vector<BrokenCase> cases;

  PngSpec rgb;
  rgb.width = 4;
  rgb.height = 4;
  rgb.color_type = PNG_COLOR_TYPE_RGB;
  rgb.rows = std::string(4 * 4 * 3, '\x40');
  const std::string png = Png(rgb);
  std::string bad_crc = png;
  // Byte 30 lies inside the IHDR CRC (bytes 29..32), so only the checksum is wrong.
  bad_crc[30] ^= 0x55;
  std::string bad_magic = png;
  bad_magic[1] = 'Q';
  cases.push_back({"PNG", "signature only", png.substr(0, 8), IMAGE_ENDS_EARLY});
  cases.push_back({"PNG", "short signature", png.substr(0, 5)});
  cases.push_back({"PNG", "bad magic", bad_magic});
  // 20 bytes end partway through IHDR, which runs to byte 33.
  cases.push_back({"PNG", "truncated header", png.substr(0, 20), IMAGE_ENDS_EARLY});
  cases.push_back({"PNG", "header crc", bad_crc});
  cases.push_back({"PNG", "zero width", PatchPngSize(png, 0, 4)});
  cases.push_back({"PNG", "zero height", PatchPngSize(png, 4, 0)});
  cases.push_back({"PNG", "width beyond the limit", PatchPngSize(png, kDefaultImageSideLimit + 1, 4), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"PNG", "huge size", PatchPngSize(png, 0x7FFFFFFF, 0x7FFFFFFF), IMAGE_OVER_SIDE_LIMIT});
  // 0x80000000 is negative when read as a signed 32-bit side.
  cases.push_back({"PNG", "negative size", PatchPngSize(png, 0x80000000u, 4)});
  // Claims 64 x 64 while the compressed data holds only 4 x 4 pixels.
  cases.push_back({"PNG", "size larger than the pixel data", PatchPngSize(png, 64, 64), IMAGE_ENDS_EARLY});
  cases.push_back({"PNG", "truncated pixel data", png.substr(0, png.size() - 20), IMAGE_ENDS_EARLY});
  PngSpec rgba = rgb;
  rgba.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba.rows = std::string(4 * 4 * 4, '\x40');
  // 16384 x 4097 RGBA: 268 MB, sides within their limit.
  cases.push_back({"PNG", "over the byte limit", PatchPngSize(Png(rgba), 16384, 4097), IMAGE_OVER_BYTE_LIMIT});

  std::string rgb_samples;
  // 16 x 16 RGB with red counting up per pixel, so the picture is not flat.
  for (int i = 0; i < 16 * 16; ++i) rgb_samples += std::string{static_cast<char>(i), 100, static_cast<char>(200)};
  const std::string jpeg = Jpeg(16, 16, 3, rgb_samples);
  cases.push_back({"JPEG", "start marker only", jpeg.substr(0, 2), IMAGE_ENDS_EARLY});
  cases.push_back({"JPEG", "truncated header", jpeg.substr(0, 30), IMAGE_ENDS_EARLY});
  // Puts frame-marker bytes where the SOI marker should be.
  cases.push_back({"JPEG", "no start marker", std::string("\xFF\xC0\x00\x11", 4) + jpeg.substr(2)});
  cases.push_back({"JPEG", "zero width", PatchJpegSize(jpeg, 0, 16)});
  cases.push_back({"JPEG", "zero height", PatchJpegSize(jpeg, 16, 0)});
  cases.push_back({"JPEG", "size beyond the limit", PatchJpegSize(jpeg, 65000, 65000), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"JPEG", "CMYK", Jpeg(8, 8, 4, std::string(8 * 8 * 4, '\x20'))});
  // Position of the start-of-scan marker. Later cases cut the file relative to it.
  const size_t scan = jpeg.find("\xFF\xDA");
  cases.push_back({"JPEG", "cut inside its scan", jpeg.substr(0, scan + (jpeg.size() - scan) / 2), IMAGE_ENDS_EARLY});
  // For three components the SOS segment is 14 bytes including its marker, so the file stops right
  // after the scan header.
  cases.push_back({"JPEG", "headers without image data", jpeg.substr(0, scan + 14), IMAGE_ENDS_EARLY});
  cases.push_back({"JPEG", "image data cut by an end marker",
                   jpeg.substr(0, scan + (jpeg.size() - scan) / 2) + "\xFF\xD9", IMAGE_ENDS_EARLY});
  // 16384 x 8192 RGB: 402 MB.
  cases.push_back({"JPEG", "over the byte limit", PatchJpegSize(jpeg, 16384, 8192), IMAGE_OVER_BYTE_LIMIT});
  // 9000 x 9000 RGB is 243 MB, but a picture of several scans keeps 16-bit coefficients of
  // every pixel of its three full-size components: 486 MB.
  cases.push_back({"JPEG", "coefficients over the byte limit",
                   PatchJpegSize(Jpeg(16, 16, 3, rgb_samples, true), 9000, 9000), IMAGE_OVER_BYTE_LIMIT});

  const std::string pixel24(3, '\x10');
  // A TGA header is 18 bytes, and this cuts it one short.
  cases.push_back({"TGA", "truncated header", Tga(2, 1, 1, 24, pixel24).substr(0, 17)});
  cases.push_back({"TGA", "grey picture type", std::string("\0\0\3\0\0\0\0\0\0\0\0\0", 12) + U16(1) + U16(1) +
                                                     std::string("\x08\0\x10", 3)});
  cases.push_back({"TGA", "image id field", std::string("\5\0\2\0\0\0\0\0\0\0\0\0", 12) + U16(1) + U16(1) +
                                                  std::string("\x18\0", 2) + pixel24 + pixel24});
  cases.push_back({"TGA", "zero width", Tga(2, 0, 1, 24, pixel24)});
  cases.push_back({"TGA", "zero height", Tga(2, 1, 0, 24, pixel24)});
  cases.push_back({"TGA", "16-bit pixels", Tga(2, 1, 1, 16, pixel24)});
  cases.push_back({"TGA", "width beyond the limit", Tga(2, 65535, 1, 24, pixel24), IMAGE_OVER_SIDE_LIMIT});
  // 2 x 2 at 24 bits needs 12 bytes, and 11 are given.
  cases.push_back({"TGA", "truncated pixel data", Tga(2, 2, 2, 24, std::string(11, '\x10')), IMAGE_ENDS_EARLY});
  // 16384 x 16384 x 4 bytes is 1 GiB, claimed by a header followed by one pixel.
  cases.push_back({"TGA", "over the byte limit", Tga(2, 16384, 16384, 32, pixel24), IMAGE_OVER_BYTE_LIMIT});
  // 0xff is a run packet of 128 repeats of one 4-byte pixel, so the body stays tiny while the
  // header claims 1 GiB.
  cases.push_back({"TGA", "run-length over the byte limit", Tga(10, 16384, 16384, 32, "\xff" + pixel24 + '\0'),
                   IMAGE_OVER_BYTE_LIMIT});
  cases.push_back({"TGA", "run-length zero width", Tga(10, 0, 2, 24, "\x81" + pixel24)});
  // 0x84 is a run of 5 pixels in a picture of only 4.
  cases.push_back({"TGA", "run past the end", Tga(10, 2, 2, 24, "\x84" + pixel24)});
  // 0x02 is a raw packet of 3 pixels in a 2 x 1 picture.
  cases.push_back({"TGA", "raw packet past the end", Tga(10, 2, 1, 24, "\x02" + pixel24 + pixel24 + pixel24)});
  // A run of 4 whose pixel has only 2 of its 3 bytes.
  cases.push_back({"TGA", "truncated packet", Tga(10, 2, 2, 24, "\x83" + pixel24.substr(0, 2)), IMAGE_ENDS_EARLY});
  // One run of 2 pixels covers only 2 of the 16 pixels.
  cases.push_back({"TGA", "missing packets", Tga(10, 4, 4, 32, "\x81" + std::string(4, '\x10')), IMAGE_ENDS_EARLY});
  cases.push_back({"TGA", "colour-mapped 16-bit indices",
                   Tga(1, 1, 1, 16, std::string(768, '\x10') + std::string(2, '\0'))});
  // The 256-entry, 24-bit palette needs 768 bytes, and 700 are given.
  cases.push_back({"TGA", "colour-mapped truncated palette", Tga(1, 1, 1, 8, std::string(700, '\x10')), IMAGE_ENDS_EARLY});
  // A 2 x 2 picture needs 4 indices after the palette, and 3 are given.
  cases.push_back({"TGA", "colour-mapped truncated indices",
                   Tga(1, 2, 2, 8, std::string(768, '\x10') + std::string(3, '\0')), IMAGE_ENDS_EARLY});

  const std::string block(8, '\x33');
  cases.push_back({"DDS", "shorter than its header", Dds("DXT1", 4, 4, block).substr(0, 100), IMAGE_ENDS_EARLY});
  std::string dds_magic = Dds("DXT1", 4, 4, block);
  // Byte 3 is the space in "DDS ".
  dds_magic[3] = 'X';
  cases.push_back({"DDS", "bad magic", dds_magic});
  cases.push_back({"DDS", "unknown compression", Dds("DXT2", 4, 4, block + block)});
  cases.push_back({"DDS", "zero width", Dds("DXT1", 0, 4, block)});
  cases.push_back({"DDS", "zero height", Dds("DXT1", 4, 0, block)});
  cases.push_back({"DDS", "huge size", Dds("DXT1", 0xFFFFFFFF, 0xFFFFFFFF, block), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"DDS", "width beyond the limit", Dds("DXT1", kDefaultImageSideLimit + 1, 4, block), IMAGE_OVER_SIDE_LIMIT});
  // 8 x 4 is two 4 x 4 blocks of 8 bytes, 16 bytes in all, and 15 are given.
  cases.push_back({"DDS", "truncated blocks", Dds("DXT1", 8, 4, block + block.substr(0, 7)), IMAGE_ENDS_EARLY});
  // DXT5 blocks are 16 bytes each, but only one 8-byte block follows.
  cases.push_back({"DDS", "DXT5 with 8-byte blocks", Dds("DXT5", 4, 4, block), IMAGE_ENDS_EARLY});
  cases.push_back({"DDS", "over the byte limit", Dds("DXT1", 16384, 16384, block), IMAGE_OVER_BYTE_LIMIT});

  PvrSpec pvr;
  pvr.data = std::string(8, '\x22');
  auto pvr_with = [&](auto change) {
    PvrSpec s = pvr;
    change(s);
    return Pvr(s);
  };
  std::string pvr_version = Pvr(pvr);
  // Changes the top byte of the magic word.
  pvr_version[3] = 4;
  // One byte short of the 52-byte header.
  cases.push_back({"PVR", "truncated header", Pvr(pvr).substr(0, 51), IMAGE_ENDS_EARLY});
  cases.push_back({"PVR", "bad version", pvr_version});
  cases.push_back({"PVR", "channel-layout format", pvr_with([](PvrSpec& s) { s.format_high = 0x08080808; })});
  cases.push_back({"PVR", "unlisted format", pvr_with([](PvrSpec& s) { s.format = 4; })});
  cases.push_back({"PVR", "zero width", pvr_with([](PvrSpec& s) { s.width = 0; })});
  cases.push_back({"PVR", "zero depth", pvr_with([](PvrSpec& s) { s.depth = 0; })});
  cases.push_back({"PVR", "zero mip count", pvr_with([](PvrSpec& s) { s.mip_count = 0; })});
  cases.push_back({"PVR", "seven faces", pvr_with([](PvrSpec& s) { s.faces = 7; })});
  cases.push_back({"PVR", "huge size", pvr_with([](PvrSpec& s) { s.width = s.height = 0xFFFFFFFF; }), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"PVR", "huge depth", pvr_with([](PvrSpec& s) { s.depth = 0x80000000u; }), IMAGE_OVER_SIDE_LIMIT});
  // Replaces the metadata size, the last header word at 48, with 100, then gives only 10 bytes.
  cases.push_back({"PVR", "metadata past the end", Pvr(pvr).substr(0, 48) + U32(100) + std::string(10, 'x'), IMAGE_ENDS_EARLY});
  // A metadata size close to 2^32, so adding it to the offset can wrap around.
  cases.push_back({"PVR", "metadata size past the end", Pvr(pvr).substr(0, 48) + U32(0xFFFFFFF0u) + pvr.data, IMAGE_ENDS_EARLY});
  // The default data is 8 bytes, and one is dropped.
  cases.push_back({"PVR", "data shorter than the top level", pvr_with([](PvrSpec& s) { s.data.resize(7); }), IMAGE_ENDS_EARLY});
  // Three mip levels claimed with data for only the top one.
  cases.push_back({"PVR", "data shorter than the mip chain", pvr_with([](PvrSpec& s) { s.mip_count = 3; }), IMAGE_ENDS_EARLY});
  cases.push_back({"PVR", "data shorter than the faces", pvr_with([](PvrSpec& s) { s.faces = 6; }), IMAGE_ENDS_EARLY});

  const std::string pixels = std::string(4 * 4, '\x40');
  cases.push_back({"RGBE", "bad magic", "#?RADIANCX\n\n-Y 1 +X 4\n" + pixels});
  cases.push_back({"RGBE", "magic only", "#?RADIANCE", IMAGE_ENDS_EARLY});
  cases.push_back({"RGBE", "ends inside the header", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", IMAGE_ENDS_EARLY});
  cases.push_back({"RGBE", "no size line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", IMAGE_ENDS_EARLY});
  cases.push_back({"RGBE", "size line without width", Radiance("-Y 1\n", pixels)});
  cases.push_back({"RGBE", "other orientation", Radiance("+Y 1 +X 4\n", pixels)});
  cases.push_back({"RGBE", "negative height", Radiance("-Y -1 +X 4\n", pixels)});
  cases.push_back({"RGBE", "negative width", Radiance("-Y 1 +X -4\n", pixels)});
  cases.push_back({"RGBE", "width beyond the limit", Radiance("-Y 1 +X 16385\n", pixels), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"RGBE", "huge size", Radiance("-Y 99999999999999999999 +X 4\n", pixels), IMAGE_OVER_SIDE_LIMIT});
  cases.push_back({"RGBE", "header without pixels", Radiance("-Y 8192 +X 8192\n", ""), IMAGE_ENDS_EARLY});
  cases.push_back({"RGBE", "over the byte limit", Radiance("-Y 16384 +X 16384\n", ""), IMAGE_OVER_BYTE_LIMIT});
  // a and b are flat 4-byte RGBE pixels. A 2 x 2 picture needs 16 bytes, and 12 are given.
  const std::string a("\x10\x20\x30\x81", 4), b("\x40\x50\x60\x82", 4);
  cases.push_back({"RGBE", "truncated scanline", Radiance("-Y 2 +X 2\n", a + b + a), IMAGE_ENDS_EARLY});
  // 02 02 starts a run-length scanline, with width 8 in the next two bytes. Each channel is then
  // one run of 8 (0x88 is 0x80 + 8) followed by its value.
  const std::string rle_line = std::string("\x02\x02\x00\x08", 4) + "\x88\x10\x88\x20\x88\x30\x88\x81";
  // The second scanline stops after its first run count, before the value.
  cases.push_back({"RGBE", "truncated run-length scanline",
                   Radiance("-Y 2 +X 8\n", rle_line + std::string("\x02\x02\x00\x08\x88", 5)), IMAGE_ENDS_EARLY});
  // Three scanlines claimed, two given.
  cases.push_back({"RGBE", "missing scanlines", Radiance("-Y 3 +X 8\n", rle_line + rle_line), IMAGE_ENDS_EARLY});
  // Nothing before it to repeat: a scanline that cannot be read, though data follows.
  cases.push_back({"RGBE", "repeat at the start of the picture",
                   Radiance("-Y 1 +X 2\n", std::string("\x01\x01\x01\x01", 4) + a)});
  // A 300-digit width.
  cases.push_back({"RGBE", "size line longer than its buffer", Radiance("-Y 1 +X " + std::string(300, '4') + "\n", pixels)});
  cases.push_back({"RGBE", "size line longer than its buffer, spaces", Radiance("-Y 1" + std::string(250, ' ') + "+X 4\n", pixels)});
  return cases;
}

// Copies exactly pixels.length bytes starting at pixels.data.
std::vector<uint8_t> PixelBytes(const _image& image) {
  return std::vector<uint8_t>(image.pixels.data, image.pixels.data + image.pixels.length);
}

// EXPECT rather than ASSERT, so every mismatched field is reported in one run.
void ExpectOneLevel(const _image& image, int32_t kind, int32_t format, uint32_t width, uint32_t height) {
  EXPECT_EQ(image.kind, kind);
  EXPECT_EQ(image.format, format);
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.depth, 1u);
  EXPECT_EQ(image.faces, 1u);
  EXPECT_EQ(image.surfaces, 1u);
  EXPECT_EQ(image.mip_count, 1u);
}

}  // namespace image_samples
