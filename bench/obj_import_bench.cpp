// Importing models through ImportMeshFile: a generated grid of about 200,000 triangles in four
// materials (so each merged mesh fits 16-bit indices), a generated model of 500,000 triangles
// in ten materials and the same model in one group of one material (whose 253,510 vertices
// go on over several descriptors), the largest OBJ of Debian's assimp-testmodels and the
// default scene's gomba1, each parsed from its OBJ text or read back from the raw mesh files
// of an earlier import. Every iteration starts from nothing registered: descriptors and
// materials are deleted, so the cached runs also run the material scripts and load the
// textures again. With TAMBER_BENCH_OBJ_OUT set to a folder, the 500,000-triangle models are
// also written there (large.obj and large_single.obj with their MTL files), so other tools can
// load the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "import/obj_import.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// Four materials give 4 x 49,928 = 199,712 triangles, each material keeping its 25,281 vertices
// under the 16-bit index limit.
constexpr int kGridSide = 159;  // vertices per side: 2 x 158 x 158 triangles per material
constexpr int kGridMaterials = 4;

std::string GridText() {
  // Four grids, 10 units apart along x, each with its own vertices, one upward normal, a group and
  // a material; faces are quads.
  std::string text = "mtllib grid.mtl\n";
  char line[128];
  for (int m = 0; m < kGridMaterials; ++m) {
    for (int y = 0; y < kGridSide; ++y)
      for (int x = 0; x < kGridSide; ++x) {
        // Each vertex line is followed by a texture coordinate line, so both lists grow in step
        // and share indices; heights cycle through 0, 0.1 and 0.2 with (x + y) % 3.
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\n", x * 0.05 + m * 10.0, 0.1 * ((x + y) % 3),
                      y * 0.05, x / double(kGridSide - 1), y / double(kGridSide - 1));
        text += line;
      }
    // Faces refer to this normal as -1, the most recent vn, so each material needs its own.
    text += "vn 0 1 0\ng part" + std::to_string(m) + "\nusemtl m" + std::to_string(m) + "\n";
    // OBJ indices are 1-based and count across the whole file, so material m's vertices start
    // after m * 159 * 159 earlier ones.
    const int base = m * kGridSide * kGridSide + 1;
    for (int y = 0; y + 1 < kGridSide; ++y)
      for (int x = 0; x + 1 < kGridSide; ++x) {
        const int a = base + y * kGridSide + x, b = a + 1, c = a + kGridSide + 1, d = a + kGridSide;
        std::snprintf(line, sizeof line, "f %d/%d/-1 %d/%d/-1 %d/%d/-1 %d/%d/-1\n", a, a, b, b, c, c, d, d);
        text += line;
      }
  }
  return text;
}

// The grid's folder in the data root, written once.
const std::string& GridModel() {
  static const std::string model = [] {
    tamber_test::Engine();
    const std::string folder = tamber_test::DataRoot() + "bench_grid/";
    fs::create_directories(folder);
    std::ofstream(folder + "grid.obj", std::ios::binary) << GridText();
    std::string mtl;
    // The MTL only names the materials; it sets no properties.
    for (int m = 0; m < kGridMaterials; ++m) mtl += "newmtl m" + std::to_string(m) + "\n";
    std::ofstream(folder + "grid.mtl", std::ios::binary) << mtl;
    return std::string("data://bench_grid/grid.obj");
  }();
  return model;
}

// Ten parts of 250 x 100 quads with v/vt/vn corners: 500,000 triangles, 253,510 vertices.
constexpr int kLargeParts = 10, kLargeColumns = 250, kLargeRows = 100;

// Ten parts of 251 x 101 vertices, 25,351 each, each vertex with its own position, texture
// coordinate and normal lines. Parts lie 5 units apart on the third axis while a part spans 4, so
// they do not overlap; heights follow a sine-cosine surface.
std::string LargeText(bool single_material) {
  std::string text = single_material ? "mtllib large_single.mtl\n" : "mtllib large.mtl\n";
  // 40 MiB up front, so the text does not keep regrowing while it is built.
  text.reserve(size_t(40) << 20);
  char line[160];
  const int w = kLargeColumns + 1, h = kLargeRows + 1;
  for (int m = 0; m < kLargeParts; ++m) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\nvt %.5f %.5f\nvn %.4f %.4f %.4f\n", x * 0.04,
                      0.3 * std::sin(0.2 * x + m) * std::cos(0.15 * y), y * 0.04 + m * 5.0, x / double(w - 1),
                      y / double(h - 1), -0.06 * std::cos(0.2 * x + m), 1.0, 0.045 * std::sin(0.15 * y));
        text += line;
      }
    // In the single-material text only part 0 names a group and material, so every later face
    // stays in part0 with m0.
    if (!single_material || m == 0) text += "g part" + std::to_string(m) + "\nusemtl m" + std::to_string(m) + "\n";
    const int base = m * w * h + 1;
    for (int y = 0; y + 1 < h; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const int a = base + y * w + x, b = a + 1, c = a + w + 1, d = a + w;
        // Each quad becomes triangles (a, b, c) and (a, c, d), with the same index for position,
        // texture coordinate and normal.
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b,
                      b, b, c, c, c, a, a, a, c, c, c, d, d, d);
        text += line;
      }
  }
  return text;
}

std::string LargeMaterials(bool single_material) {
  std::string mtl;
  for (int m = 0; m < (single_material ? 1 : kLargeParts); ++m) mtl += "newmtl m" + std::to_string(m) + "\nKd 0.8 0.8 0.8\n";
  return mtl;
}

// Writes the model under the data root and, when TAMBER_BENCH_OBJ_OUT is set, a second copy of the
// same bytes there; each variant is made once through the statics below.
std::string MakeLargeModel(bool single_material) {
  tamber_test::Engine();
  const std::string text = LargeText(single_material), mtl = LargeMaterials(single_material);
  const std::string base = single_material ? "large_single" : "large";
  const std::string folder = tamber_test::DataRoot() + "bench_" + base + "/";
  fs::create_directories(folder);
  std::ofstream(folder + base + ".obj", std::ios::binary) << text;
  std::ofstream(folder + base + ".mtl", std::ios::binary) << mtl;
  if (const char* out = std::getenv("TAMBER_BENCH_OBJ_OUT")) {
    fs::create_directories(out);
    std::ofstream(fs::path(out) / (base + ".obj"), std::ios::binary) << text;
    std::ofstream(fs::path(out) / (base + ".mtl"), std::ios::binary) << mtl;
  }
  return "data://bench_" + base + "/" + base + ".obj";
}

const std::string& LargeModel() {
  static const std::string model = MakeLargeModel(false);
  return model;
}

const std::string& LargeSingleModel() {
  static const std::string model = MakeLargeModel(true);
  return model;
}

// The largest OBJ of assimp-testmodels with its folder's other files; empty when not installed.
const std::string& WusonModel() {
  static const std::string model = [] {
    tamber_test::Engine();
    const fs::path source = "/usr/share/assimp/models/OBJ/WusonOBJ.obj";
    // An empty path makes Import skip the benchmark.
    if (!fs::exists(source)) return std::string();
    const std::string folder = tamber_test::DataRoot() + "bench_wuson/";
    fs::create_directories(folder);
    // Only the OBJ file is copied, replacing any earlier copy.
    fs::copy_file(source, folder + "WusonOBJ.obj", fs::copy_options::overwrite_existing);
    return std::string("data://bench_wuson/WusonOBJ.obj");
  }();
  return model;
}

// A model shipped with the data, not generated here.
const std::string kGomba = "data://objs/gomba1/gomba1.obj";

std::string OnDisk(const std::string& data_path) { return tamber_test::DataRoot() + data_path.substr(7); }

// Deletes the model's descriptors and every material named under its folder.
void Unregister(const std::string& model) {
  // Walks the model's indexed descriptors from 0 upward until the lookup returns something that is
  // not a mesh descriptor, detaching each one's material before deleting it.
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(model.c_str(), i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    static_cast<_mesh_descriptor*>(c)->ReplaceMaterial(nullptr);
    delete c;
  }
  const std::string folder = model.substr(0, model.rfind('/') + 1);
  // Materials are collected first and deleted after the loop, so nothing is deleted while
  // class_registry is being iterated.
  std::vector<_class*> materials;
  for (const auto& [id, object] : class_registry)
    if (object->type == CT_GMATERIAL && std::string(object->name.text).rfind(folder, 0) == 0) materials.push_back(object);
  for (_class* m : materials) delete m;
}

void RemoveCache(const std::string& model) {
  // Removes the raw mesh files path#0, path#1 and so on, stopping at the first one that does not
  // exist.
  for (int i = 0; fs::remove(OnDisk(model) + "#" + std::to_string(i)); ++i) {
  }
}

uint64_t Triangles(const std::string& model) {
  uint64_t n = 0;
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(model.c_str(), i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    // Triangles from index list 0 of each descriptor.
    n += static_cast<_mesh_descriptor*>(c)->indices[0].count / 3;
  }
  return n;
}

uint32_t Meshes(const std::string& model) {
  uint32_t n = 0;
  while (FindIndexedClass(model.c_str(), int32_t(n))->type == CT_MESH_DESCRIPTOR) ++n;
  return n;
}

// The shared body of every import benchmark. Setup clears any earlier registration and cache; the
// cached variant then imports once, untimed, so the raw mesh files exist. Each iteration deletes
// descriptors and materials untimed, and the uncached variant also removes the cache so the OBJ
// text is parsed again. A result of 2 is expected from the cache and 1 from text; the counters
// describe the last import before the final cleanup.
void Import(benchmark::State& state, const std::string& model, bool cached) {
  tamber_test::Engine();
  if (model.empty()) {
    state.SkipWithError("model not installed");
    return;
  }
  if (!tamber_test::EnsureGlContext()) {
    state.SkipWithError("no GL context");
    return;
  }
  Unregister(model);
  RemoveCache(model);
  if (cached) ImportMeshFile(model.c_str(), "");
  const int expected = cached ? 2 : 1;
  for (auto _ : state) {
    state.PauseTiming();
    Unregister(model);
    if (!cached) RemoveCache(model);
    state.ResumeTiming();
    // Any other result marks the benchmark as failed with this message.
    if (ImportMeshFile(model.c_str(), "") != expected) state.SkipWithError("unexpected import result");
  }
  state.counters["triangles"] = double(Triangles(model));
  state.counters["meshes"] = double(Meshes(model));
  Unregister(model);
  RemoveCache(model);
}

void BM_ImportGridObj(benchmark::State& state) { Import(state, GridModel(), false); }
void BM_ImportGridCached(benchmark::State& state) { Import(state, GridModel(), true); }
void BM_ImportLargeObj(benchmark::State& state) { Import(state, LargeModel(), false); }
void BM_ImportLargeCached(benchmark::State& state) { Import(state, LargeModel(), true); }
void BM_ImportLargeSingleObj(benchmark::State& state) { Import(state, LargeSingleModel(), false); }
void BM_ImportLargeSingleCached(benchmark::State& state) { Import(state, LargeSingleModel(), true); }
void BM_ImportWusonObj(benchmark::State& state) { Import(state, WusonModel(), false); }
void BM_ImportGombaObj(benchmark::State& state) { Import(state, kGomba, false); }
void BM_ImportGombaCached(benchmark::State& state) { Import(state, kGomba, true); }

// The text pass alone: tokens, indices and welding.
void BM_ParseGridObj(benchmark::State& state) {
  const std::string text = GridText();
  for (auto _ : state) {
    // The parser reads the string in memory, with no files, no registration and no GL work.
    _stream in(static_cast<const void*>(text.data()), uint32_t(text.size()));
    _obj_reader reader(&in);
    reader.ParseText(in.Text(), in.size);
    // Keeps the parse result live.
    benchmark::DoNotOptimize(reader.groups.size());
  }
  // Throughput is reported as bytes of OBJ text per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_ImportGridObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportGridCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLargeObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLargeCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLargeSingleObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLargeSingleCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportWusonObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportGombaObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportGombaCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGridObj)->Unit(benchmark::kMillisecond);

void BM_ParseLargeObj(benchmark::State& state) {
  const std::string text = LargeText(false);
  for (auto _ : state) {
    _stream in(static_cast<const void*>(text.data()), uint32_t(text.size()));
    _obj_reader reader(&in);
    reader.ParseText(in.Text(), in.size);
    benchmark::DoNotOptimize(reader.groups.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseLargeObj)->Unit(benchmark::kMillisecond);

}  // namespace
