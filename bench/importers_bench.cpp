// The ASE, 3DS, MD3 and FBX importers on real and generated files, each read from memory (no
// disk in the timing) and without the dispatch's merge: every MD3 of the OpenArena packages,
// the ASE and 3DS files of assimp-testmodels, a 3DS that "assimp export" makes from a
// generated 500,000-triangle OBJ, a generated ASE of 200,000 faces, the document parse of
// spider.fbx and huesitos.fbx, and 1,024 patch records drawn in one frame. Descriptors and
// materials an iteration makes are deleted before the next.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "import/3ds_import.h"
#include "import/ase_import.h"
#include "import/fbx_import.h"
#include "import/fbx_reader.h"
#include "import/md3_import.h"
#include "scene/camera.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/fbx_writer.h"
#include "support/harness.h"
#include "support/imported_models.h"
#include "support/openarena_data.h"

namespace {

namespace fs = std::filesystem;

// name is the object name passed to the importer, always prefixed "bench_import/" so ImportAll can
// find and forget what was made.
struct File {
  std::string name;
  std::string bytes;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration. A file that cannot be
  // opened yields an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<File> FilesUnder(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<File> files;
  // A missing folder gives an empty list, which ImportAll turns into a skipped benchmark.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    // Lowercased so ".MD3" matches the wanted ".md3".
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& wanted : extensions)
      if (entry.is_regular_file() && extension == wanted)
        files.push_back({"bench_import/" + fs::relative(entry.path(), folder).string(), ReadAll(entry.path())});
  }
  return files;
}

// Imports every file from memory with the importer and forgets what it made.
template <class Import>
void ImportAll(benchmark::State& state, const std::vector<File>& files, Import&& import) {
  // Makes sure the engine is initialised before any importer runs.
  tamber_test::Engine();
  if (files.empty()) {
    state.SkipWithError("no input files (tools/deps.sh installs them)");
    return;
  }
  // Summed over every file of every iteration, so SetBytesProcessed gets the total directly with
  // no multiplication by iterations.
  size_t bytes = 0;
  double triangles = 0.0;
  for (auto _ : state) {
    for (const File& f : files) {
      _stream in(static_cast<const void*>(f.bytes.data()), uint32_t(f.bytes.size()));
      benchmark::DoNotOptimize(import(in, f.name.c_str()));
      bytes += f.bytes.size();
    }
    // Counting and forgetting are untimed. The triangle count is reset each pass, so the counter
    // reports one pass over the files.
    state.PauseTiming();
    triangles = 0.0;
    // Only descriptors whose names start with the prefix are counted; objects made outside this
    // benchmark are ignored.
    for (const auto& [id, object] : class_registry)
      if (object->type == CT_MESH_DESCRIPTOR && std::string(object->name.text).rfind("bench_import/", 0) == 0)
        triangles += static_cast<const _mesh_descriptor*>(object)->indices[0].count / 3;
    // Clears what this pass imported, so the next pass imports into the same starting state.
    tamber_test::ForgetObjectsUnder("bench_import/");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["files"] = double(files.size());
  state.counters["triangles"] = triangles;
}

void BM_Md3OpenArena(benchmark::State& state) {
  // Static, so the directory walk and file reads happen once however often the benchmark is
  // repeated.
  static const std::vector<File> files = FilesUnder(tamber_test::OpenArenaFolder(), {".md3"});
  ImportAll(state, files, [](_stream& in, const char* name) { return ImportMD3From(in, name, ""); });
}
BENCHMARK(BM_Md3OpenArena)->Unit(benchmark::kMillisecond);

void BM_AseAssimpTestModels(benchmark::State& state) {
  static const std::vector<File> files = FilesUnder("/usr/share/assimp/models/ASE", {".ase"});
  ImportAll(state, files, [](_stream& in, const char* name) { return ImportASEFrom(in, name); });
}
BENCHMARK(BM_AseAssimpTestModels)->Unit(benchmark::kMillisecond);

void BM_3dsAssimpTestModels(benchmark::State& state) {
  static const std::vector<File> files = FilesUnder("/usr/share/assimp/models/3DS", {".3ds"});
  std::fflush(stdout);
  ImportAll(state, files, [](_stream& in, const char* name) { return Import3DSFrom(in, name); });
}
BENCHMARK(BM_3dsAssimpTestModels)->Unit(benchmark::kMillisecond);

// A 708 x 354 grid of 500,000 triangles (bar a few) as OBJ, exported to 3DS by assimp. With
// TAMBER_BENCH_IMPORT_OUT set, the OBJ and the 3DS (and the large ASE below) are kept there
// for timing assimp itself.
const File& Large3ds() {
  static const File file = [] {
    const char* out = std::getenv("TAMBER_BENCH_IMPORT_OUT");
    // A non-empty TAMBER_BENCH_IMPORT_OUT selects that folder; otherwise the files go under the
    // data root.
    const std::string folder = out && *out ? std::string(out) + "/" : tamber_test::DataRoot() + "bench_import/";
    fs::create_directories(folder);
    // 709 * 355 = 251,695 vertices and 2 * 708 * 354 = 501,264 triangles.
    const int w = 708, h = 354;
    std::string obj;
    char line[96];
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x <= w; ++x) {
        // Heights cycle through 0, 0.25, 0.5, 0.75 and 1.0 with (7x + 3y) mod 5.
        std::snprintf(line, sizeof line, "v %d %d %.3f\n", x, y, 0.25 * ((x * 7 + y * 3) % 5));
        obj += line;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // OBJ indices are 1-based, hence the + 1: at x = y = 0, a = 1, b = 2, c = 711 and d = 710.
        const int a = y * (w + 1) + x + 1, b = a + 1, c = a + w + 2, d = a + w + 1;
        std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, b, c, a, c, d);
        obj += line;
      }
    std::ofstream(folder + "large.obj", std::ios::binary) << obj;
    // The paths are single-quoted for the shell, and assimp's output is discarded.
    const std::string command = "assimp export '" + folder + "large.obj' '" + folder + "large.3ds' > /dev/null 2>&1";
    // If assimp is missing or fails, an empty File is returned and BM_3dsLargeExport passes no
    // files, so the benchmark is skipped.
    if (std::system(command.c_str()) != 0) return File{};
    return File{"bench_import/large.3ds", ReadAll(folder + "large.3ds")};
  }();
  return file;
}

void BM_3dsLargeExport(benchmark::State& state) {
  const File& file = Large3ds();
  std::vector<File> files;
  if (!file.bytes.empty()) files.push_back(file);
  ImportAll(state, files, [](_stream& in, const char* name) { return Import3DSFrom(in, name); });
}
BENCHMARK(BM_3dsLargeExport)->Unit(benchmark::kMillisecond);

// 200,000 faces in 100 objects of 2,000 faces on a wavy 40 x 25 grid each, three materials.
const File& LargeAse() {
  static const File file = [] {
    std::string text = "*3DSMAX_ASCIIEXPORT 200\n*MATERIAL_LIST {\n*MATERIAL_COUNT 3\n";
    for (int m = 0; m < 3; ++m)
      text += "*MATERIAL " + std::to_string(m) + " {\n*MATERIAL_NAME \"m" + std::to_string(m) + "\"\n}\n";
    text += "}\n";
    char line[160];
    const int w = 40, h = 25;
    for (int o = 0; o < 100; ++o) {
      text += "*GEOMOBJECT {\n*NODE_NAME \"o" + std::to_string(o) + "\"\n*MESH {\n";
      // (40 + 1) * (25 + 1) = 1,066 vertices and 2,000 faces per object; 100 objects give 200,000
      // faces.
      text += "*MESH_NUMVERTEX " + std::to_string((w + 1) * (h + 1)) + "\n*MESH_NUMFACES " + std::to_string(2 * w * h) +
              "\n*MESH_VERTEX_LIST {\n";
      for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) {
          // Each object is shifted 50 units along x from the last, leaving a 10-unit gap after its
          // 40-unit width.
          std::snprintf(line, sizeof line, "*MESH_VERTEX %d\t%.4f\t%.4f\t%.4f\n", y * (w + 1) + x, x + o * 50.0, double(y),
                        0.3 * ((x * 5 + y * 3 + o) % 7));
          text += line;
        }
      text += "}\n*MESH_FACE_LIST {\n";
      int f = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // ASE vertex indices are 0-based, unlike the OBJ above; f counts faces within each
          // object.
          const int a = y * (w + 1) + x, b = a + 1, c = a + w + 2, d = a + w + 1;
          const int triangles[2][3] = {{a, b, c}, {a, c, d}};
          for (const int* t : triangles) {
            std::snprintf(line, sizeof line,
                          "*MESH_FACE %d:    A: %d B: %d C: %d AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n",
                          f++, t[0], t[1], t[2]);
            text += line;
          }
        }
      // Objects cycle through materials 0, 1 and 2.
      text += "}\n}\n*MATERIAL_REF " + std::to_string(o % 3) + "\n}\n";
    }
    if (const char* out = std::getenv("TAMBER_BENCH_IMPORT_OUT"); out && *out)
      std::ofstream(std::string(out) + "/large.ase", std::ios::binary) << text;
    return File{"bench_import/large.ase", text};
  }();
  return file;
}

void BM_AseLargeGenerated(benchmark::State& state) {
  // The braced list builds a temporary vector holding a copy of the cached file.
  ImportAll(state, {LargeAse()}, [](_stream& in, const char* name) { return ImportASEFrom(in, name); });
}
BENCHMARK(BM_AseLargeGenerated)->Unit(benchmark::kMillisecond);

void BM_FbxParse(benchmark::State& state, const char* file) {
  // Read at each run's setup, outside the timing; a missing file gives empty bytes and a skip.
  const std::string bytes = ReadAll(std::string("/usr/share/assimp/models/FBX/") + file);
  if (bytes.empty()) {
    state.SkipWithError("install assimp-testmodels");
    return;
  }
  for (auto _ : state) {
    // A fresh document each iteration, so each parse starts from empty.
    _fbx_document document;
    std::string error;
    benchmark::DoNotOptimize(ReadFbxDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), document, error));
    // Also times the walk for root NURBS surfaces over the parsed document.
    benchmark::DoNotOptimize(RootNurbsSurfaces(document).size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(BM_FbxParse, spider, "spider.fbx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FbxParse, huesitos, "huesitos.fbx")->Unit(benchmark::kMillisecond);

// 1,024 records of 2 x 2 patches (64 vertices each) in a wall before the camera, drawn with
// the tessellation program; glFinish inside the timing.
void BM_DrawImportedPatches(benchmark::State& state) {
  tamber_test::Engine();
  if (!tamber_test::EnsureGlContext()) {
    state.SkipWithError("no GL context");
    return;
  }
  // Fills the shared patch records only up to kImportedPatchRecords, starting from the current
  // count, so later runs keep the existing records and skip this loop.
  while (imported_patch_count < kImportedPatchRecords) {
    const uint32_t i = imported_patch_count;
    _fbx_nurbs_surface surface;
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(surface.global, identity, sizeof identity);
    // 7 x 7 control points per record.
    surface.u_count = surface.v_count = 7;
    for (uint32_t v = 0; v < 7; ++v)
      for (uint32_t u = 0; u < 7; ++u)
        surface.points.insert(surface.points.end(),
                              {-5.0, (i / 32) * 0.7 + v * 0.1 - 11.0, (i % 32) * 0.7 + u * 0.1 - 11.0, 1.0});
    BuildPatchRecord(surface, imported_patches[i]);
    ++imported_patch_count;
  }
  const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // The camera sits at the origin with identity orientation, so the wall at x = -5 is in front of
  // it.
  main_camera.SetPerspective(90.0f, 4.0f / 3.0f, 0.1f, 100.0f, -1);
  main_camera.SetOrientationPosition(identity, 0.0f, 0.0f, 0.0f);
  main_camera.LoadMatrices();
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawImportedPatches();
    // Waits for the GPU, so the time covers drawing and not just command submission.
    glFinish();
  }
  // Four patches per record, matching the 2 x 2 layout.
  state.counters["patches"] = double(kImportedPatchRecords * 4);
}
BENCHMARK(BM_DrawImportedPatches)->Unit(benchmark::kMillisecond);

}  // namespace
