// What the engine derives from loaded pictures: normal maps of grey, RGB and RGBA pictures
// (made, uploaded and written as PNG beside the picture), alone and named by the materials of
// an OBJ model. The pictures are heights a(x) + b(y) of a few repeating values with two bits
// of noise, rows after the first stored with the Up filter: the map's rows nearly repeat, which
// is where a slow deflate setting spends its time, and the file still grows with its pixels
// (the map is made per pixel; the tool judges a step by how the input grew).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "growth.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/imported_models.h"

namespace growth {
namespace {

std::string B32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

std::string Chunk(const char type[4], const std::string& data) {
  const std::string body = std::string(type, 4) + data;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  return B32(uint32_t(data.size())) + body + B32(crc);
}

uint8_t Height(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return uint8_t(x % 7 * 13 + y % 5 * 17 + (h >> 29 & 3));
}

// channels: 1 grey, 3 RGB, 4 RGBA; the first channel is the height.
std::string HeightsPng(uint32_t width, uint32_t height, uint32_t channels) {
  const char colour_type = channels == 1 ? 0 : channels == 3 ? 2 : 6;
  std::string raw;
  raw.reserve((size_t(width) * channels + 1) * height);
  std::string previous(size_t(width) * channels, '\0'), row(previous.size(), '\0');
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t h = Height(x, y);
      const uint8_t pixel[4] = {h, uint8_t(h / 2 + 20), uint8_t(255 - h), 255};
      for (uint32_t c = 0; c < channels; ++c) row[size_t(x) * channels + c] = char(pixel[c]);
    }
    if (y == 0) {
      raw += '\0';
      raw += row;
    } else {
      raw += '\2';  // Up: the difference from the row above
      for (size_t i = 0; i < row.size(); ++i) raw += char(uint8_t(row[i]) - uint8_t(previous[i]));
    }
    previous.swap(row);
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  packed.resize(packed_size);
  return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", B32(width) + B32(height) + std::string{8, colour_type, 0, 0, 0}) +
         Chunk("IDAT", packed) + Chunk("IEND", "");
}


// The picture goes under a fresh name; its normal map is written beside it and removed after.
void RunNormalMap(const std::string& png) {
  const std::string stem = FreshName("derived", "");
  const std::string picture = WriteData(stem + ".png", png);
  Lua("m = CreateGmaterial(\"" + picture + "#m\") LoadGmaterialImage(m, 1, \"" + picture + "\", \"normal\")");
  tamber_test::ForgetObjectsUnder(picture);
  RemoveData(stem + ".png");
  RemoveData(stem + "_nrm.png");
}

// kinds: materials, picture width, picture height. Each material names a picture of its own
// (RGB heights) as its colour, so its normal layer is that picture's normal map; the input
// holds one copy of the picture per material.
std::string MakeModel(const _counts& n) {
  std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n", mtl;
  for (uint32_t i = 0; i < n[0]; ++i) {
    obj += "usemtl m" + std::to_string(i) + "\nf 1/1 2/2 3/3\n";
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd p" + std::to_string(i) + ".png\n";
  }
  std::string out = std::to_string(obj.size()) + " " + std::to_string(mtl.size()) + " " + std::to_string(n[0]) +
                    "\n" + obj + mtl;
  const std::string png = HeightsPng(n[1], n[2], 3);
  for (uint32_t i = 0; i < n[0]; ++i) out += png;
  return out;
}

void RunModel(const std::string& input) {
  size_t obj_size = 0, mtl_size = 0;
  uint32_t materials = 0;
  std::sscanf(input.c_str(), "%zu %zu %u", &obj_size, &mtl_size, &materials);
  const size_t start = input.find('\n') + 1;
  const std::string folder = FreshName("derived_model", "") + "/";
  WriteData(folder + "m.mtl", input.substr(start + obj_size, mtl_size));
  // One picture's bytes under every material's name: each is a file of its own to the load.
  const size_t png_start = start + obj_size + mtl_size;
  const size_t png_size = materials ? (input.size() - png_start) / materials : 0;
  for (uint32_t i = 0; i < materials; ++i)
    WriteData(folder + "p" + std::to_string(i) + ".png", input.substr(png_start + i * png_size, png_size));
  const std::string model = WriteData(folder + "m.obj", input.substr(start, obj_size));
  Lua("ImportMesh(\"" + model + "\", \"\")");
  tamber_test::ForgetObjectsUnder("data://" + folder);
  std::filesystem::remove_all(DataRoot() + folder);
}

void AddCases() {
  const struct {
    const char* name;
    uint32_t channels;
  } pictures[] = {{"derived/normal/grey", 1}, {"derived/normal/rgb", 3}, {"derived/normal/rgba", 4}};
  for (const auto& p : pictures) {
    const uint32_t channels = p.channels;
    Register({p.name,
              {"width", "height"},
              {256, 256},
              [channels](const _counts& n) { return HeightsPng(n[0], n[1], channels); },
              RunNormalMap,
              true});
  }
  Register({"derived/obj/ImportMesh", {"materials", "width", "height"}, {4, 128, 128}, MakeModel, RunModel, true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
