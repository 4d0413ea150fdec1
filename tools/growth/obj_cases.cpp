// OBJ and MTL models: read from memory by the reader, and imported through ImportMesh (with the
// merge, the cache write and a second import from the cache).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/load_budget.h"
#include "core/stream.h"
#include "growth.h"
#include "import/obj_import.h"
#include "model_growth.h"
#include "support/imported_models.h"

namespace growth {
namespace {

// Corner c's index into a list of n, spread so that the corners meet many combinations (a
// hash of c and the salt: the indices of one list repeat with no short period of c).
uint32_t Spread(uint64_t c, uint64_t salt, uint32_t n) {
  uint64_t x = (c + 1) * 0x9E3779B97F4A7C15ull ^ salt * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  return uint32_t(x % n);
}

std::string Line(const char* format, double a, double b, double c) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Positions in a cube of grid points a unit apart, texture pairs 0.01 apart, normals along a spiral.
void Lists(std::string& out, uint32_t positions, uint32_t texcoords, uint32_t normals) {
  const uint32_t side = uint32_t(std::ceil(std::cbrt(double(positions))));
  for (uint32_t i = 0; i < positions; ++i)
    out += Line("v %g %g %g\n", i % side, (i / side) % side, i / (side * side));
  for (uint32_t i = 0; i < texcoords; ++i) out += Line("vt %g %g %g\n", (i % 1000) * 0.01, (i / 1000) * 0.01, 0);
  for (uint32_t i = 0; i < normals; ++i) {
    const double z = 1.0 - 2.0 * std::fmod(i * 0.6180339887, 1.0), r = std::sqrt(std::max(0.0, 1.0 - z * z));
    out += Line("vn %.5f %.5f %.5f\n", r * std::cos(i * 2.39996), r * std::sin(i * 2.39996), z);
  }
}

struct _face_writer {
  std::string& out;
  uint32_t positions, texcoords, normals;
  bool cycle_positions;  // corner c at position c mod positions (every position meets every pair)
  uint64_t corner = 0;

  void Face(uint32_t corners) {
    out += "f";
    for (uint32_t k = 0; k < corners; ++k, ++corner) {
      const uint32_t v = cycle_positions ? uint32_t(corner % positions) : Spread(corner, 7919, positions);
      out += " " + std::to_string(v + 1) + "/" + std::to_string(Spread(corner, 104729, texcoords) + 1) + "/" +
             std::to_string(Spread(corner, 1299709, normals) + 1);
    }
    out += "\n";
  }
};

// kinds: positions, texcoords, normals, faces (of the last group and material), usemtl names
// (one face each, all in the last group), groups (one face each), smoothing lines, corners of
// one polygon, group names on one "g" line at the end (then one face). With a library, every
// usemtl name has a newmtl block.
const std::vector<std::string> kObjKinds = {"positions", "texcoords", "normals", "faces",    "usemtl",
                                            "groups",    "smoothing", "polygon", "g_names"};
const _counts kObjBase = {2000, 2000, 2000, 5000, 250, 250, 1000, 1000, 250};

std::string ObjText(const _counts& n, bool library, std::string* mtl) {
  std::string out = library ? "mtllib model.mtl\n" : "";
  const uint32_t p = std::max(n[0], 3u), t = std::max(n[1], 1u), v = std::max(n[2], 1u);
  Lists(out, p, t, v);
  _face_writer faces{out, p, t, v, false};
  for (uint32_t i = 0; i < n[6]; ++i) out += "s " + std::to_string(i % 32 + 1) + "\n";
  for (uint32_t i = 0; i < n[5]; ++i) {
    out += "g group" + std::to_string(i) + "\n";
    faces.Face(3);
  }
  for (uint32_t i = 0; i < n[4]; ++i) {
    out += "usemtl material" + std::to_string(i) + "\n";
    if (mtl) *mtl += "newmtl material" + std::to_string(i) + "\nKd 1 1 1\n";
    faces.Face(3);
  }
  for (uint32_t i = 0; i < n[3]; ++i) faces.Face(3);
  if (n[7]) faces.Face(n[7]);
  for (uint32_t i = 0; i < n[8]; ++i) out += (i == 0 ? "g" : "") + std::string(" n") + std::to_string(i);
  if (n[8]) {
    out += "\n";
    faces.Face(3);
  }
  return out;
}

// Faces named by many groups at once: a "g" line of many names, then usemtl names with a face
// each, so every group gets a mesh per material (as far as the file's bytes allow).
const std::vector<std::string> kSharedKinds = {"g_names", "usemtl"};
const _counts kSharedBase = {100, 2000};

std::string SharedText(const _counts& n) {
  std::string out = "v 0 0 0\nv 1 0 0\nv 0 0 1\ng";
  for (uint32_t i = 0; i < n[0]; ++i) out += " n" + std::to_string(i);
  out += "\n";
  for (uint32_t i = 0; i < n[1]; ++i) out += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  return out;
}

// The welder's case: few positions, each met by many texture pairs and normals.
const std::vector<std::string> kWeldKinds = {"positions", "texcoords", "normals", "faces"};
const _counts kWeldBase = {16, 250, 250, 5000};

std::string WeldText(const _counts& n) {
  std::string out;
  const uint32_t p = std::max(n[0], 3u), t = std::max(n[1], 1u), v = std::max(n[2], 1u);
  Lists(out, p, t, v);
  _face_writer faces{out, p, t, v, true};
  for (uint32_t i = 0; i < n[3]; ++i) faces.Face(3);
  return out;
}

// Vertices shared by many triangles: faces of positions alone, so each vertex serves more
// triangles as faces grow (the cache order's work per triangle grows with that count, up to
// its limit of 255 uses).
const std::vector<std::string> kSharedVertexKinds = {"positions", "faces"};
const _counts kSharedVertexBase = {2000, 20000};

std::string SharedVertexText(const _counts& n) {
  std::string out;
  const uint32_t p = std::max(n[0], 3u);
  Lists(out, p, 0, 0);
  for (uint64_t f = 0; f < n[1]; ++f) {
    const uint32_t a = Spread(3 * f, 7919, p), b = Spread(3 * f + 1, 104729, p), c = Spread(3 * f + 2, 1299709, p);
    out += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
  }
  return out;
}

// kinds: materials used by the model (a usemtl, a face, a newmtl each), newmtl blocks no face
// uses, map lines of the last material, other lines (colours) of the last material, and for
// the engine distinct pictures (each used material's map names its own; the others share one).
const std::vector<std::string> kMtlKinds = {"materials", "unused", "map_lines", "other_lines", "pictures"};
const _counts kMtlBase = {250, 1000, 1000, 2000, 50};

std::pair<std::string, std::string> MtlTexts(const _counts& n) {
  std::string obj = "mtllib model.mtl\n", mtl;
  Lists(obj, 3, 1, 1);
  for (uint32_t i = 0; i < n[0]; ++i) {
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    const std::string picture = i < n[4] ? "p" + std::to_string(i) + ".tga" : "shared.tga";
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + picture + "\n";
  }
  for (uint32_t i = 0; i < n[1]; ++i) mtl += "newmtl unused" + std::to_string(i) + "\nmap_Kd shared.tga\n";
  mtl += "newmtl m0\n";
  for (uint32_t i = 0; i < n[2]; ++i) mtl += i % 2 ? "map_Kd shared.tga\n" : "map_bump -bm 0.5 shared.tga\n";
  for (uint32_t i = 0; i < n[3]; ++i) mtl += "Kd 0.5 0.5 0.5\n";
  return {obj, mtl};
}

void AddCases() {
  Register({"obj/reader", kObjKinds, kObjBase, [](const _counts& n) { return ObjText(n, false, nullptr); },
            [](const std::string& input) {
              const _load_scope load("growth.obj");
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              ImportOBJFrom(in, "growth.obj");
              ReleaseImport("growth.obj", "");
            }});
  Register({"obj/ImportMesh", kObjKinds, kObjBase,
            [](const _counts& n) {
              std::string mtl;
              const std::string obj = ObjText(n, true, &mtl);
              return PackFiles({{"model.obj", obj}, {"model.mtl", mtl}});
            },
            [](const std::string& input) { ImportTwice("obj", input); }, true});
  Register({"obj/shared_groups/reader", kSharedKinds, kSharedBase, SharedText, [](const std::string& input) {
              const _load_scope load("growth.obj");
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              ImportOBJFrom(in, "growth.obj");
              ReleaseImport("growth.obj", "");
            }});
  Register({"obj/weld/reader", kWeldKinds, kWeldBase, WeldText, [](const std::string& input) {
              const _load_scope load("growth.obj");
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              ImportOBJFrom(in, "growth.obj");
              ReleaseImport("growth.obj", "");
            }});
  Register({"obj/weld/ImportMesh", kWeldKinds, kWeldBase,
            [](const _counts& n) { return PackFiles({{"model.obj", WeldText(n)}}); },
            [](const std::string& input) { ImportTwice("weld", input); }, true});
  Register({"obj/shared_vertices/ImportMesh", kSharedVertexKinds, kSharedVertexBase,
            [](const _counts& n) { return PackFiles({{"model.obj", SharedVertexText(n)}}); },
            [](const std::string& input) { ImportTwice("valence", input); }, true});
  // The sentry models are subdivided for per-vertex lighting after their import.
  Register({"obj/sentry/ImportMesh", kWeldKinds, {64, 64, 64, 1000},
            [](const _counts& n) { return PackFiles({{"sentry.obj", WeldText(n)}}); },
            [](const std::string& input) { ImportTwice("sentry", input); }, true});
  Register({"mtl/reader", kMtlKinds, kMtlBase,
            [](const _counts& n) {
              const auto [obj, mtl] = MtlTexts(n);
              return PackFiles({{"model.obj", obj}, {"model.mtl", mtl}});
            },
            [](const std::string& input) {
              const _files files = UnpackFiles(input);
              const _load_scope load("growth.obj");
              _stream in(static_cast<const void*>(files[0].second.data()), uint32_t(files[0].second.size()));
              _obj_reader reader(&in);
              reader.ParseText(in.Text(), in.size);
              reader.ParseMaterialText(files[1].second.data(), files[1].second.size());
            }});
  Register({"mtl/ImportMesh", kMtlKinds, kMtlBase,
            [](const _counts& n) {
              const auto [obj, mtl] = MtlTexts(n);
              _files files = {{"model.obj", obj}, {"model.mtl", mtl}, {"shared.tga", tamber_test::TinyTga()}};
              for (uint32_t i = 0; i < std::min(n[4], n[0]); ++i)
                files.push_back({"p" + std::to_string(i) + ".tga", tamber_test::TinyTga()});
              return PackFiles(files);
            },
            [](const std::string& input) { ImportTwice("mtl", input); }, true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
