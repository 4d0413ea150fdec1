// Pictures, materials, fonts and skies: each image reader over memory, fonts from memory and
// through LoadFont, material scripts that raw meshes name, layer pictures of imported models
// (with their normal maps) and sky boxes through the engine.
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "growth.h"
#include "scene/bitmap_font.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/sky.h"
#include "support/imported_models.h"

namespace growth {
namespace {

std::string U16(uint32_t v) { return std::string{char(v & 255), char(v >> 8 & 255)}; }
std::string U32(uint32_t v) { return U16(v & 0xffff) + U16(v >> 16); }
std::string B32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

// Noise: no codec packs it, so a picture's file grows with its pixels (and a pair of sides that
// multiplies the pixels multiplies the input too, which the tool allows for).
uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return uint8_t(h >> 8);
}

void Decode(const std::string& input) {
  _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
  _image image(&in, true);
}

// ---------------------------------------------------------------------------------------------
// PNG by hand: every chunk the file has is one the counts ask for.

std::string Chunk(const char type[4], const std::string& data) {
  std::string body = std::string(type, 4) + data;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  return B32(uint32_t(data.size())) + body + B32(crc);
}

// kinds: width, height, unknown chunks, IDAT pieces, palette entries, text chunks.
std::string MakePng(const _counts& n, bool interlaced) {
  const uint32_t width = n[0], height = n[1], palette = std::clamp<uint32_t>(n[4], 1, 256);
  std::string out = "\x89PNG\r\n\x1a\n";
  out += Chunk("IHDR", B32(width) + B32(height) + std::string{8, 3, 0, 0, char(interlaced ? 1 : 0)});
  for (uint32_t i = 0; i < n[2]; ++i) out += Chunk("grWt", std::string(100, char(i)));
  for (uint32_t i = 0; i < n[5]; ++i)
    out += Chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(100, char('a' + i % 26)));
  std::string entries;
  for (uint32_t i = 0; i < palette; ++i) entries += std::string{char(i), char(i * 3), char(255 - i)};
  out += Chunk("PLTE", entries);
  // Interlaced rows are filtered per pass; a file of filter-0 rows of the whole picture serves
  // both: the passes read the same bytes in other lengths and so see other, still valid, rows.
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) raw += char(Sample(x, y, 0) % palette);
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  packed.resize(packed_size);
  const uint32_t pieces = std::max<uint32_t>(n[3], 1);
  for (uint32_t i = 0; i < pieces; ++i) {
    const size_t from = packed.size() * i / pieces, to = packed.size() * (i + 1) / pieces;
    out += Chunk("IDAT", packed.substr(from, to - from));
  }
  return out + Chunk("IEND", "");
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg: a progressive file of as many spectral bands per component as asked.

// kinds: width, height, AC bands per component (scans = 1 + 3 x bands), COM markers.
std::string MakeJpeg(const _counts& n) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = n[0];
  info.image_height = n[1];
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  const int bands = std::clamp<int>(int(n[2]), 1, 63);
  std::vector<jpeg_scan_info> scans(size_t(1 + 3 * bands));
  scans[0] = {3, {0, 1, 2, 0}, 0, 0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < bands; ++b) {
      const int from = 1 + 63 * b / bands, to = 63 * (b + 1) / bands;
      scans[size_t(1 + c * bands + b)] = {1, {c, 0, 0, 0}, from, to, 0, 0};
    }
  info.scan_info = scans.data();
  info.num_scans = int(scans.size());
  jpeg_start_compress(&info, TRUE);
  for (uint32_t i = 0; i < n[3]; ++i) {
    const std::string text(100, char('a' + i % 26));
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(text.data()), unsigned(text.size()));
  }
  std::vector<uint8_t> row(size_t(n[0]) * 3);
  for (uint32_t y = 0; y < n[1]; ++y) {
    for (uint32_t x = 0; x < n[0]; ++x)
      for (uint32_t c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = Sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// A flat picture (no AC coefficient is set, so a scan of one is a few bytes) in a progressive
// file of as many AC bands per component as asked, each sent in as many successive bits.
// kinds: width, height, AC bands per component, bits each band is sent in.
std::string MakeFlatProgressiveJpeg(const _counts& n) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = n[0];
  info.image_height = n[1];
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  const int bands = std::clamp<int>(int(n[2]), 1, 63), bits = std::clamp<int>(int(n[3]), 1, 11);
  std::vector<jpeg_scan_info> scans;
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < bands; ++b) {
      const int from = 1 + 63 * b / bands, to = 63 * (b + 1) / bands;
      scans.push_back({1, {c, 0, 0, 0}, from, to, 0, bits - 1});
      for (int bit = bits - 1; bit > 0; --bit) scans.push_back({1, {c, 0, 0, 0}, from, to, bit, bit - 1});
    }
  info.scan_info = scans.data();
  info.num_scans = int(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(n[0]) * 3, 128);
  for (uint32_t y = 0; y < n[1]; ++y) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// ---------------------------------------------------------------------------------------------
// TGA

std::string TgaHeader(int type, uint32_t width, uint32_t height, uint32_t bits, uint32_t id_length) {
  std::string h(18, '\0');
  h[0] = char(id_length);
  h[2] = char(type);
  if (type == 1) {
    h[1] = 1;
    h[6] = 1;
    h[7] = 24;
  }
  h[12] = char(width & 255);
  h[13] = char(width >> 8);
  h[14] = char(height & 255);
  h[15] = char(height >> 8);
  h[16] = char(bits);
  return h;
}

// kinds: width, height, id field bytes (a file with one is refused).
std::string MakeTgaRaw(const _counts& n) {
  const uint32_t id = std::min<uint32_t>(n[2], 255);
  std::string out = TgaHeader(2, n[0], n[1], 32, id) + std::string(id, 'i');
  for (uint32_t y = 0; y < n[1]; ++y)
    for (uint32_t x = 0; x < n[0]; ++x)
      for (uint32_t c = 0; c < 4; ++c) out += char(Sample(x, y, c));
  return out;
}

// kinds: width, height, run packets (of two pixels) at the start; the rest of the picture comes
// in raw packets of up to 128 pixels.
std::string MakeTgaRunLength(const _counts& n) {
  const uint64_t pixels = uint64_t(n[0]) * n[1];
  std::string out = TgaHeader(10, n[0], n[1], 24, 0);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < n[2] && stored + 2 <= pixels; ++i, stored += 2)
    out += std::string{char(129), char(i), char(i * 3), char(i * 5)};
  while (stored < pixels) {
    const uint32_t raw = uint32_t(std::min<uint64_t>(128, pixels - stored));
    out += char(raw - 1);
    for (uint32_t k = 0; k < raw; ++k)
      for (uint32_t c = 0; c < 3; ++c) out += char(Sample(uint32_t(stored + k), 0, c));
    stored += raw;
  }
  return out;
}

// kinds: width, height.
std::string MakeTgaMapped(const _counts& n) {
  std::string out = TgaHeader(1, n[0], n[1], 8, 0);
  for (uint32_t i = 0; i < 256; ++i) out += std::string{char(i), char(i * 7), char(i * 13)};
  for (uint32_t y = 0; y < n[1]; ++y)
    for (uint32_t x = 0; x < n[0]; ++x) out += char(Sample(x, y, 0));
  return out;
}

// ---------------------------------------------------------------------------------------------
// DDS and PVR

// kinds: width, height, mip levels after the top one, faces (a cube's six are written as
// extra data the reader leaves alone).
std::string MakeDds(const _counts& n) {
  std::string h(128, '\0');
  h.replace(0, 4, "DDS ");
  h.replace(12, 4, U32(n[1]));
  h.replace(16, 4, U32(n[0]));
  h.replace(28, 4, U32(n[2] + 1));
  h.replace(84, 4, "DXT5");
  std::string out = h;
  for (uint32_t face = 0; face < std::max<uint32_t>(n[3], 1); ++face) {
    uint32_t w = n[0], hh = n[1];
    for (uint32_t level = 0; level <= n[2]; ++level) {
      const uint64_t blocks = uint64_t((w + 3) / 4) * ((hh + 3) / 4);
      for (uint64_t b = 0; b < blocks; ++b)
        for (int k = 0; k < 16; ++k) out += char(Sample(uint32_t(b), level, uint32_t(k)));
      w = std::max(w / 2, 1u);
      hh = std::max(hh / 2, 1u);
    }
  }
  return out;
}

// kinds: width, height, mip levels, metadata bytes, surfaces.
std::string MakePvr(const _counts& n) {
  const uint32_t mips = std::clamp<uint32_t>(n[2], 1, 32);
  std::string out = U32(0x03525650) + U32(0) + U32(7) + U32(0) + U32(0) + U32(0) + U32(n[1]) + U32(n[0]) + U32(1) +
                    U32(std::max<uint32_t>(n[4], 1)) + U32(1) + U32(mips) + U32(n[3]);
  out += std::string(n[3], 'm');
  uint32_t w = n[0], h = n[1];
  for (uint32_t level = 0; level < mips; ++level) {
    const uint64_t bytes = uint64_t((w + 3) / 4) * ((h + 3) / 4) * 8 * std::max<uint32_t>(n[4], 1);
    for (uint64_t b = 0; b < bytes; ++b) out += char(Sample(uint32_t(b), level, 0));
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Radiance

// kinds: width, height, header lines, run packets (of two pixels) at the start of each plane of
// each scanline; the rest of a plane comes in literal packets.
std::string MakeRgbe(const _counts& n) {
  std::string out = "#?RADIANCE\n";
  for (uint32_t i = 0; i < n[2]; ++i) out += "# comment line " + std::to_string(i) + "\n";
  out += "FORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(n[1]) + " +X " + std::to_string(n[0]) + "\n";
  const uint32_t width = std::clamp<uint32_t>(n[0], 8, 32767);
  for (uint32_t y = 0; y < n[1]; ++y) {
    out += std::string{2, 2, char(width >> 8), char(width & 255)};
    for (uint32_t plane = 0; plane < 4; ++plane) {
      uint32_t done = 0;
      for (uint32_t r = 0; r < n[3] && done + 2 <= width; ++r, done += 2)
        out += std::string{char(130), char(Sample(done, y, plane))};
      while (done < width) {
        const uint32_t literal = std::min<uint32_t>(width - done, 128);
        out += char(literal);
        for (uint32_t k = 0; k < literal; ++k) out += char(Sample(done + k, y, plane));
        done += literal;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fonts

// kinds: other lines, page lines, char lines, kerning pairs.
std::string MakeFont(const _counts& n, const std::string& page) {
  const uint32_t pages = std::clamp<uint32_t>(n[1], 1, 256);
  std::string out = "info face=\"growth\" size=12\ncommon lineHeight=16 base=12 scaleW=256 scaleH=256 pages=" +
                    std::to_string(pages) + "\n";
  for (uint32_t i = 0; i < n[0]; ++i) out += "info padding=0,0,0,0 spacing=1,1 line " + std::to_string(i) + "\n";
  for (uint32_t i = 0; i < pages; ++i) out += "page id=" + std::to_string(i) + " file=\"" + page + "\"\n";
  for (uint32_t i = 0; i < n[2]; ++i)
    out += "char id=" + std::to_string(i % 256) + " x=" + std::to_string(i % 240) + " y=" + std::to_string(i % 200) +
           " width=8 height=12 xoffset=0 yoffset=1 xadvance=9 page=0 chnl=15\n";
  for (uint32_t i = 0; i < n[3]; ++i)
    out += "kerning first=" + std::to_string(i % 256) + " second=" + std::to_string(i / 256 % 256) + " amount=-1\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Engine cases

// An RGB PNG of noise; pictures of one size and another seed have one file size too.
std::string PlainPng(uint32_t width, uint32_t height, uint32_t seed = 0) {
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) pixels[(size_t(y) * width + x) * 3 + c] = Sample(x, y + seed * height, c);
  _stream out(static_cast<const void*>(nullptr), 0u);
  WritePNG(width, height, 3, pixels.data(), &out, 0, false);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}


void RemoveFolder(const std::string& folder) { std::filesystem::remove_all(DataRoot() + folder); }

// kinds: calls naming one missing picture, distinct missing names, loads of one existing
// picture into the eight layers, files in the folder of the names. The input is the script.
std::string MakeMaterialScript(const _counts& n) {
  static const bool picture = [] {
    WriteData("growth/scripted/wall.png", PlainPng(4, 4));
    return true;
  }();
  (void)picture;
  const std::string folder = "data://" + FolderOfFiles("folder", n[3], "file");
  auto loop = [](uint32_t count, const std::string& call) {
    return "for i = 1, " + std::to_string(count) + " do " + call + " end\n";
  };
  return "gmat = CreateGmaterial(MATERIAL)\n" +
         loop(n[0], "LoadGmaterialImage(gmat, 0, '" + folder + "nothere', '')") +
         loop(n[1], "LoadGmaterialImage(gmat, 1, '" + folder + "missing' .. i, '')") +
         loop(n[2], "LoadGmaterialImage(gmat, i % 8, 'data://growth/scripted/wall.png', '')");
}

void RunMaterialScript(const std::string& script) { RunMaterialScriptThroughRawMesh("material", script); }

// kinds: materials, distinct pictures they name (each with its normal map), picture width,
// picture height. The input is the OBJ text, the MTL text and the pictures, written beside.
std::string MakeModel(const _counts& n) {
  std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", mtl;
  const uint32_t pictures = std::max<uint32_t>(n[1], 1);
  for (uint32_t i = 0; i < n[0]; ++i) {
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd p" + std::to_string(i % pictures) + ".png\n";
  }
  std::string out = std::to_string(obj.size()) + " " + std::to_string(mtl.size()) + " " + std::to_string(pictures) +
                    "\n" + obj + mtl;
  for (uint32_t i = 0; i < pictures; ++i) out += PlainPng(n[2], n[3], i);
  return out;
}

void RunModel(const std::string& input) {
  size_t obj_size = 0, mtl_size = 0;
  uint32_t pictures = 0;
  std::sscanf(input.c_str(), "%zu %zu %u", &obj_size, &mtl_size, &pictures);
  const size_t start = input.find('\n') + 1;
  const std::string folder = FreshName("model", "") + "/";
  WriteData(folder + "m.mtl", input.substr(start + obj_size, mtl_size));
  const size_t png_start = start + obj_size + mtl_size, png_size = (input.size() - png_start) / pictures;
  for (uint32_t i = 0; i < pictures; ++i)
    WriteData(folder + "p" + std::to_string(i) + ".png", input.substr(png_start + i * png_size, png_size));
  const std::string model = WriteData(folder + "m.obj", input.substr(start, obj_size));
  Lua("ImportMesh(\"" + model + "\", \"\")");
  tamber_test::ForgetObjectsUnder("data://" + folder);
  RemoveFolder(folder);
}

void AddCases() {
  Register({"png/reader",
            {"width", "height", "chunks", "idat", "palette", "text"},
            {256, 256, 100, 64, 32, 100},
            [](const _counts& n) { return MakePng(n, false); },
            Decode});
  Register({"png/interlaced",
            {"width", "height"},
            {256, 256},
            [](const _counts& n) { return MakePng({n[0], n[1], 0, 1, 256, 0}, true); },
            Decode});
  Register({"jpeg/reader",
            {"width", "height", "scans", "markers"},
            {128, 128, 4, 100},
            MakeJpeg,
            Decode});
  Register({"jpeg/progressive",
            {"width", "height", "bands", "bits"},
            {256, 256, 4, 1},
            MakeFlatProgressiveJpeg,
            Decode});
  Register({"tga/raw", {"width", "height", "id"}, {128, 128, 30}, MakeTgaRaw, Decode});
  Register({"tga/runlength", {"width", "height", "packets"}, {256, 256, 2000}, MakeTgaRunLength, Decode});
  Register({"tga/mapped", {"width", "height"}, {256, 256}, MakeTgaMapped, Decode});
  Register({"dds/reader", {"width", "height", "mips", "faces"}, {128, 128, 2, 1}, MakeDds, Decode});
  Register({"pvr/reader", {"width", "height", "mips", "metadata", "surfaces"}, {128, 128, 2, 2000, 1}, MakePvr,
            Decode});
  Register({"rgbe/reader", {"width", "height", "header", "runs"}, {128, 128, 200, 8}, MakeRgbe, Decode});
  Register({"font/reader",
            {"lines", "pages", "chars", "kerning"},
            {2000, 16, 2000, 2000},
            [](const _counts& n) { return MakeFont(n, "page.tga"); },
            [](const std::string& input) {
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              _bitmap_font font;
              font.Read(in, "growth.fnt", "data://fonts/", false);
            }});
  Register({"font/LoadFont",
            {"lines", "pages", "chars", "kerning"},
            {2000, 16, 2000, 2000},
            [](const _counts& n) {
              static const bool page = [] {
                WriteData("fonts/growth/page.png", PlainPng(256, 256));
                return true;
              }();
              (void)page;
              return MakeFont(n, "page.png");
            },
            [](const std::string& input) {
              const std::string name = FreshName("font", ".fnt");
              WriteData("fonts/" + name, input);
              LoadFont(name.c_str());
              font_map.erase(name);
              RemoveData("fonts/" + name);
            },
            true});
  Register({"material/script",
            {"calls", "names", "layers", "folder"},
            {2000, 200, 64, 250},
            MakeMaterialScript,
            RunMaterialScript,
            true});
  Register({"material/ImportMesh",
            {"materials", "pictures", "width", "height"},
            {16, 4, 64, 64},
            MakeModel,
            RunModel,
            true});
  Register({"sky/LoadSky",
            {"width", "height"},
            {64, 64},
            [](const _counts& n) { return PlainPng(n[0], n[1]); },
            [](const std::string& png) {
              const std::string stem = FreshName("sky", "");
              for (const char* face : {"_right1", "_top3", "_front5", "_left2", "_bottom4", "_back6"})
                WriteData(stem + face + ".png", png);
              Lua("LoadSky(5, \"box\", \"spacescape\", \"data://" + stem + "\", 1)");
              DeleteSkySlot(5);
              RemoveData(stem);
            },
            true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
