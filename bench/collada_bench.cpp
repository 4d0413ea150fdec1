// COLLADA reading and conversion beside assimp's reader and a bare TinyXML parse; skins of
// many joints shared by many nodes; used-file copying of 1,000 small files; 64 texture
// conversions by a stand-in tool that sleeps 50 ms; a 1024 x 1024 bake of 100,000 triangles.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <tinyxml.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "core/used_file_copy.h"
#include "engine/tamber_sdk.h"
#include "import/collada_reader.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// The two sample files that every Arg(0) / Arg(1) benchmark below picks between, so the engine,
// assimp and TinyXML all read the same bytes.
const char* const kFiles[] = {"/usr/share/assimp/models/Collada/COLLADA.dae",
                              "/usr/share/assimp/models/Collada/anims_with_full_rotations_between_keys.DAE"};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each iteration parses from an in-memory stream over the same bytes, so no file reading is timed.
// It writes the converted scene into one temp folder that lives for the whole run, and throughput
// is reported as source bytes per second.
void ParseAndConvert(benchmark::State& state, const std::string& bytes) {
  tamber_test::TempDir out;
  engine_log = SilentLog;
  for (auto _ : state) {
    _stream stream(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    _collada2::_reader reader(&stream);
    if (!reader.Parse()) state.SkipWithError("parse failed");
    reader.WriteScene("export_bin/", out.Path().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_ColladaParseAndConvert(benchmark::State& state) { ParseAndConvert(state, ReadAll(kFiles[state.range(0)])); }
BENCHMARK(BM_ColladaParseAndConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A skin of n joints (all with a node in the scene) weighting 5n influences, instanced by 2n
// nodes of an actor that take turns with a second skin of the same joints.
std::string ManyJointSkins(int n) {
  // Names run from j0 to j(n-1). Each joint's bind matrix is the identity with i as its fourth
  // value, so no two are equal. For n = 3, names is "j0 j1 j2 ".
  std::string names, binds, vcount, v;
  for (int i = 0; i < n; ++i) {
    names += 'j';
    names += std::to_string(i);
    names += ' ';
    binds += "1 0 0 " + std::to_string(i) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
  }
  // Each of the n vertices gets 5 influences: joint (i*7 + k*13) mod n paired with weight index k.
  // With n = 1000, vertex 1's third influence is joint 33 at weight 0.2.
  for (int i = 0; i < n; ++i) {
    vcount += "5 ";
    for (int k = 0; k < 5; ++k) v += std::to_string((i * 7 + k * 13) % n) + " " + std::to_string(k) + " ";
  }
  // Builds a source whose array holds count times stride values and whose accessor has count items
  // with one param. The bind matrices use stride 16 and the names and weights stride 1.
  auto source = [](const std::string& id, const char* array, const std::string& values, int count, int stride,
                   const char* type) {
    return "<source id=\"" + id + "\"><" + array + " id=\"" + id + "-a\" count=\"" + std::to_string(count * stride) +
           "\">" + values + "</" + array + "><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
           std::to_string(count) + "\" stride=\"" + std::to_string(stride) + "\"><param name=\"P\" type=\"" + type +
           "\"/></accessor></technique_common></source>";
  };
  std::string text = "<COLLADA><library_controllers>";
  // Both controllers carry the same joint names, bind matrices, weights and vertex weights, and
  // differ only in their ids.
  for (const char* id : {"s0", "s1"})
    text += std::string("<controller id=\"") + id + "\"><skin source=\"#g\">" +
            source(std::string(id) + "j", "Name_array", names, n, 1, "name") +
            source(std::string(id) + "m", "float_array", binds, n, 16, "float4x4") +
            source(std::string(id) + "w", "float_array", "0.4 0.3 0.2 0.06 0.04", 5, 1, "float") +
            "<joints><input semantic=\"JOINT\" source=\"#" + id +
            "j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + id + "m\"/></joints><vertex_weights count=\"" +
            std::to_string(n) + "\"><input semantic=\"JOINT\" source=\"#" + id +
            "j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" + id + "w\" offset=\"1\"/><vcount>" + vcount +
            "</vcount><v>" + v + "</v></vertex_weights></skin></controller>";
  text += "</library_controllers><library_visual_scenes><visual_scene id=\"s\"><node id=\"xActor\">";
  // Joint nodes n0 to n(n-1) have sids j0 to j(n-1), matching the skin's joint names. They sit
  // under xActor beside the 2n instance nodes, which alternate between s0 and s1 by parity.
  for (int i = 0; i < n; ++i) text += "<node id=\"n" + std::to_string(i) + "\" sid=\"j" + std::to_string(i) + "\"/>";
  for (int i = 0; i < 2 * n; ++i) text += "<node><instance_controller url=\"#s" + std::to_string(i % 2) + "\"/></node>";
  return text + "</node></visual_scene></library_visual_scenes></COLLADA>";
}

void BM_ColladaManyJointSkins(benchmark::State& state) { ParseAndConvert(state, ManyJointSkins(int(state.range(0)))); }
BENCHMARK(BM_ColladaManyJointSkins)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AssimpReadFile(benchmark::State& state) {
  for (auto _ : state) {
    Assimp::Importer importer;
    // A fresh importer per iteration, with no post-processing flags.
    benchmark::DoNotOptimize(importer.ReadFile(kFiles[state.range(0)], 0));
  }
}
BENCHMARK(BM_AssimpReadFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParse(benchmark::State& state) {
  const std::string bytes = ReadAll(kFiles[state.range(0)]);
  for (auto _ : state) {
    TiXmlDocument doc;
    doc.Parse(bytes.c_str());
    benchmark::DoNotOptimize(doc.RootElement());
  }
}
BENCHMARK(BM_TinyXmlParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The nesting and attribute count that LoadXmlFromMemory makes ahead of TinyXML's parse.
void BM_XmlNestingCount(benchmark::State& state) {
  const std::string bytes = ReadAll(kFiles[state.range(0)]);
  for (auto _ : state)
    benchmark::DoNotOptimize(XmlElementDepth(bytes.data(), bytes.size(), TIXML_ENCODING_UNKNOWN, kMaxXmlNesting));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_XmlNestingCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Data folder with count used files; the texture tool stand-in sleeps 50 ms.
struct CopySetup {
  tamber_test::TempDir dir;
  CopySetup(int count, const char* extension) {
    ClearIORoots();
    used_files.clear();
    AddIORoot("data://", (dir.Path() + "data/").c_str());
    for (int i = 0; i < count; ++i) {
      const std::string name = "files/f" + std::to_string(i) + extension;
      dir.Write("data/" + name, std::string(256, char('a' + i % 26)));
      _stream s(("data://" + name).c_str(), IO_READ);
    }
    const std::string tool = dir.Write("tool", "#!/bin/sh\nsleep 0.05\necho pvr > \"$4\"\n");
    chmod(tool.c_str(), 0755);
    setenv("TAMBER_TEXTURE_TOOL", tool.c_str(), 1);
  }
  ~CopySetup() {
    // Undoes the environment variable, roots and used list, so later benchmarks don't see them.
    unsetenv("TAMBER_TEXTURE_TOOL");
    ClearIORoots();
    used_files.clear();
  }
};

void BM_CopyUsedFiles(benchmark::State& state) {
  engine_log = SilentLog;
  CopySetup setup(1000, ".txt");
  int run = 0;
  // Each run copies into a new outN folder, so no iteration finds the previous one's output
  // already there.
  for (auto _ : state) CopyUsedFiles((setup.dir.Path() + "out" + std::to_string(run++) + "/").c_str(), "");
}
BENCHMARK(BM_CopyUsedFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConvertTextures(benchmark::State& state) {
  engine_log = SilentLog;
  CopySetup setup(64, ".png");
  int run = 0;
  // Differs from BM_CopyUsedFiles only in the 64 .png files and ETC1 as the second argument.
  for (auto _ : state) CopyUsedFiles((setup.dir.Path() + "out" + std::to_string(run++) + "/").c_str(), "ETC1");
}
BENCHMARK(BM_ConvertTextures)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 100 x 500 grid of quads: 100,000 triangles over the whole texture space.
void BM_Bake1024(benchmark::State& state) {
  if (!tamber_test::EnsureGlContext()) {
    state.SkipWithError("no GL context");
    return;
  }
  tamber_test::TempDir data;
  // The shaders are copied into the temp data folder whose path displacer is given.
  fs::copy(tamber_test::SourceDir() + "/gamedata/glsl_shaders", data.Path() + "glsl_shaders");
  std::ostringstream obj;
  const int nx = 100, ny = 500;
  // The grid has (nx + 1) x (ny + 1) = 101 x 501 vertices, with a small sine relief in z and v
  // flipped for the texture coordinate.
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) {
      const float u = float(x) / nx, v = float(y) / ny;
      obj << "v " << u << ' ' << v << ' ' << std::sin(u * 20) * 0.1f << "\nvt " << u << ' ' << 1 - v
          << "\nvn 0 0 1\n";
    }
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      // OBJ indices start at 1. For x = 0, y = 0 the quad has a = 1, b = 2, c = 102 and d = 103,
      // and it is written as a, b, d, c so its corners go round the cell.
      const int a = y * (nx + 1) + x + 1, b = a + 1, c = a + nx + 1, d = c + 1;
      obj << "f " << a << '/' << a << '/' << a << ' ' << b << '/' << b << '/' << b << ' ' << d << '/' << d << '/'
          << d << ' ' << c << '/' << c << '/' << c << "\n";
    }
  data.Write("hi.obj", obj.str());
  // Any nonzero return from displacer marks the run failed.
  for (auto _ : state)
    if (displacer(SilentLog, data.Path().c_str(), 1024, 1024) != 0) state.SkipWithError("bake failed");
}
BENCHMARK(BM_Bake1024)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
