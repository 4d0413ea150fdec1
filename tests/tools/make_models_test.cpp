// The default scene's model as committed in gamedata/objs/gomba1/: read with a small reader of
// its own (not the engine's importer) and held to what the importer and the host need.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/maths.h"
#include "core/stream.h"
#include "engine/simulate.h"
#include "scene/image.h"
#include "support/engine.h"
#include "support/harness.h"

extern char** environ;

namespace {

constexpr size_t kParts = 13;
const char* const kPartNames[kParts] = {"cap",  "spots",  "gills", "body",  "eyes", "pupils", "brows",
                                        "mouth", "cheeks", "hands", "feet", "base", "sprout"};

std::string ModelFolder() { return tamber_test::SourceDir() + "/gamedata/objs/gomba1/"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using _vec = std::array<double, 3>;
_vec Sub(_vec a, _vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
_vec Cross(_vec a, _vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Dot(_vec a, _vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool IsName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Fixed notation only: the importer reads no exponents.
bool IsFixedNumber(const std::string& s) {
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t dot = s.find('.');
  if (dot == std::string::npos || dot == i || dot + 1 == s.size()) return false;
  for (; i < s.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

struct _corner {
  size_t v, t, n;  // 0-based
};

struct _triangle {
  std::array<_corner, 3> corners;
  size_t material;
  size_t group;
};

// What the file says, in engine axes (the importer stores (x, y, z) as (-x, z, y)).
struct _model {
  std::string mtllib;
  std::vector<_vec> positions, normals;
  std::vector<std::array<double, 2>> uvs;
  std::vector<std::string> groups;     // order of appearance
  std::vector<std::string> materials;  // order of first use
  std::vector<_triangle> triangles;
  std::vector<std::string> problems;   // lines the importer would read otherwise than meant
};

_model ReadObj(const std::string& text) {
  _model m;
  if (text.empty() || text.back() != '\n') m.problems.push_back("no line feed after the last line");
  std::istringstream lines(text);
  std::string line;
  size_t group = SIZE_MAX, material = SIZE_MAX;
  int number = 0;
  auto problem = [&](const std::string& what) {
    m.problems.push_back(std::to_string(number) + ": " + what + ": " + line);
  };
  while (std::getline(lines, line)) {
    ++number;
    if (line.find('\r') != std::string::npos) problem("carriage return");
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    std::vector<std::string> args;
    words >> key;
    for (std::string w; words >> w;) args.push_back(w);
    auto numbers = [&](size_t count) {
      std::vector<double> out;
      if (args.size() != count) problem("expected " + std::to_string(count) + " numbers");
      for (const std::string& a : args) {
        if (!IsFixedNumber(a)) problem("number " + a);
        out.push_back(std::atof(a.c_str()));
      }
      out.resize(count);
      return out;
    };
    if (key == "mtllib") {
      if (args.size() != 1) problem("mtllib");
      m.mtllib = args.empty() ? "" : args[0];
    } else if (key == "o") {
      if (args.size() != 1 || !IsName(args[0])) problem("object name");
    } else if (key == "g") {
      if (args.size() != 1 || !IsName(args[0])) problem("one plain group name");
      m.groups.push_back(args.empty() ? "" : args[0]);
      group = m.groups.size() - 1;
    } else if (key == "usemtl") {
      if (args.size() != 1 || !IsName(args[0])) problem("plain material name");
      const std::string name = args.empty() ? "" : args[0];
      size_t k = 0;
      while (k < m.materials.size() && m.materials[k] != name) ++k;
      if (k == m.materials.size()) m.materials.push_back(name);
      material = k;
    } else if (key == "v") {
      const std::vector<double> p = numbers(3);
      m.positions.push_back({-p[0], p[2], p[1]});
    } else if (key == "vn") {
      const std::vector<double> n = numbers(3);
      m.normals.push_back({-n[0], n[2], n[1]});
    } else if (key == "vt") {
      const std::vector<double> t = numbers(2);
      m.uvs.push_back({t[0], t[1]});
    } else if (key == "f") {
      if (args.size() != 3) problem("not a triangle");
      if (material == SIZE_MAX || group == SIZE_MAX) problem("face before usemtl or g");
      _triangle tri = {};
      tri.material = material;
      tri.group = group;
      for (size_t k = 0; k < args.size() && k < 3; ++k) {
        long v = 0, t = 0, n = 0;
        char extra = 0;
        if (std::sscanf(args[k].c_str(), "%ld/%ld/%ld%c", &v, &t, &n, &extra) != 3) {
          problem("corner " + args[k]);
          continue;
        }
        // 1-based into the lists read so far.
        if (v < 1 || static_cast<size_t>(v) > m.positions.size() || t < 1 || static_cast<size_t>(t) > m.uvs.size() ||
            n < 1 || static_cast<size_t>(n) > m.normals.size()) {
          problem("index out of range " + args[k]);
          continue;
        }
        tri.corners[k] = {static_cast<size_t>(v - 1), static_cast<size_t>(t - 1), static_cast<size_t>(n - 1)};
      }
      m.triangles.push_back(tri);
    } else {
      problem("unexpected keyword");
    }
  }
  return m;
}

struct _mtl_entry {
  std::string name, map;
};

std::vector<_mtl_entry> ReadMtl(const std::string& text, std::vector<std::string>* problems) {
  std::vector<_mtl_entry> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, arg;
    words >> key >> arg;
    if (key.empty() || key[0] == '#') continue;
    if (key == "newmtl") {
      out.push_back({arg, ""});
    } else if (key == "map_Kd") {
      if (out.empty()) problems->push_back("map_Kd before newmtl");
      else out.back().map = arg;
    } else if (key != "Kd") {
      problems->push_back("unread key " + key);
    }
  }
  return out;
}

class GombaModel : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    model_ = new _model(ReadObj(ReadFile(ModelFolder() + "gomba1.obj")));
    std::vector<std::string> problems;
    materials_ = new std::vector<_mtl_entry>(ReadMtl(ReadFile(ModelFolder() + "gomba1.mtl"), &problems));
    model_->problems.insert(model_->problems.end(), problems.begin(), problems.end());
  }
  static void TearDownTestSuite() {
    delete model_;
    delete materials_;
  }
  static _model* model_;
  static std::vector<_mtl_entry>* materials_;
};

_model* GombaModel::model_ = nullptr;
std::vector<_mtl_entry>* GombaModel::materials_ = nullptr;

TEST_F(GombaModel, EveryLineReadsAsMeant) {
  const _model& m = *model_;
  ASSERT_FALSE(m.triangles.empty()) << "no model at " << ModelFolder();
  EXPECT_TRUE(m.problems.empty()) << m.problems.size() << " problems, first: " << m.problems.front();
  EXPECT_EQ(m.mtllib, "gomba1.mtl");
  EXPECT_EQ(m.positions.size(), m.normals.size());
  EXPECT_EQ(m.positions.size(), m.uvs.size());
}

// Descriptors #0..#12 come out in the materials' first-use order; groups, first use and the
// MTL agree, so any order the importer might walk gives the same numbering.
TEST_F(GombaModel, ThirteenMaterialsInOneOrder) {
  const _model& m = *model_;
  ASSERT_EQ(m.materials.size(), kParts);
  ASSERT_EQ(m.groups.size(), kParts);
  ASSERT_EQ(materials_->size(), kParts);
  std::vector<size_t> faces(kParts, 0);
  for (const _triangle& t : m.triangles) {
    EXPECT_EQ(t.material, t.group);
    ++faces[t.material];
  }
  for (size_t i = 0; i < kParts; ++i) {
    EXPECT_EQ(m.groups[i], kPartNames[i]);
    EXPECT_EQ(m.materials[i], std::string("gomba1_") + kPartNames[i]);
    EXPECT_EQ((*materials_)[i].name, m.materials[i]);
    EXPECT_GT(faces[i], 0u) << kPartNames[i];
  }
}

TEST_F(GombaModel, TrianglesFaceOutwardWithUnitNormals) {
  const _model& m = *model_;
  for (const _vec& n : m.normals) ASSERT_NEAR(std::sqrt(Dot(n, n)), 1.0, 1e-4);
  for (const auto& uv : m.uvs) {
    ASSERT_GE(uv[0], 0.0);
    ASSERT_LE(uv[0], 1.0);
    ASSERT_GE(uv[1], 0.0);
    ASSERT_LE(uv[1], 1.0);
  }
  size_t against = 0, degenerate = 0;
  for (const _triangle& t : m.triangles) {
    const _vec a = m.positions[t.corners[0].v], b = m.positions[t.corners[1].v], c = m.positions[t.corners[2].v];
    const _vec face = Cross(Sub(b, a), Sub(c, a));
    // Counter-clockwise seen from outside: the face normal agrees with the corner normals.
    _vec mean = {0, 0, 0};
    for (const _corner& k : t.corners)
      for (int i = 0; i < 3; ++i) mean[static_cast<size_t>(i)] += m.normals[k.n][static_cast<size_t>(i)];
    if (Dot(face, mean) <= 0) ++against;
    if (std::sqrt(Dot(face, face)) / 2 < 1e-6) ++degenerate;
  }
  EXPECT_EQ(against, 0u);
  EXPECT_EQ(degenerate, 0u);
}

TEST_F(GombaModel, StandsOnTheGroundFacingPlusX) {
  const _model& m = *model_;
  ASSERT_FALSE(m.positions.empty());
  _vec lo = m.positions[0], hi = m.positions[0];
  for (const _vec& p : m.positions)
    for (size_t i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  // About 1.5 tall standing on z = 0 (the base disc's bottom; the sprout's leaves are the
  // top), the cap the widest part at 0.64 plus its spots.
  EXPECT_NEAR(lo[2], 0.0, 1e-4);
  EXPECT_GT(hi[2], 1.45);
  EXPECT_LT(hi[2], 1.65);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_LT(lo[i], -0.6) << i;
    EXPECT_GT(lo[i], -0.66) << i;
    EXPECT_GT(hi[i], 0.6) << i;
    EXPECT_LT(hi[i], 0.66) << i;
  }
  // The eyes look along +X, one each side of the XZ plane.
  _vec sum = {0, 0, 0};
  size_t count = 0, left = 0;
  for (const _triangle& t : m.triangles) {
    if (t.material != 4) continue;
    for (const _corner& k : t.corners) {
      for (size_t i = 0; i < 3; ++i) sum[i] += m.positions[k.v][i];
      left += m.positions[k.v][1] > 0;
      ++count;
    }
  }
  ASSERT_GT(count, 0u);
  EXPECT_GT(sum[0] / count, 0.2);
  EXPECT_NEAR(sum[1] / count, 0.0, 0.005);
  EXPECT_EQ(left * 2, count);
  EXPECT_GT(m.triangles.size(), 2000u);
  EXPECT_LT(m.triangles.size(), 6000u);
}

// Each map is a plain file name beside the model (the importer keeps only the file-name part
// and stops a path at '-'), and the engine's reader decodes it.
TEST_F(GombaModel, TexturesDecodeWithTheEngineReader) {
  ASSERT_EQ(materials_->size(), kParts);
  for (const _mtl_entry& e : *materials_) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(e.map, e.name + ".png");
    _stream file(("file://" + ModelFolder() + e.map).c_str(), IO_READ);
    ASSERT_TRUE(file.is_open);
    _image image(&file, true);
    EXPECT_EQ(image.kind, IMAGE_PNG);
    EXPECT_EQ(image.format, PF_RGB8);
    EXPECT_EQ(image.width, image.height);
    EXPECT_TRUE(image.width == 64 || image.width == 128 || image.width == 256) << image.width;
  }
}

// The host runs the scene script once the meshes stand; it must run cleanly in an engine Lua
// state and leave the whole model inside the host's 1280 x 720 view.
TEST_F(GombaModel, SceneScriptFramesTheModel) {
  tamber_test::Engine();
  ResetGlobalParameters();
  // Alone, and as the host runs it: after its room "empty", which it lights.
  for (const bool with_room : {false, true}) {
    SCOPED_TRACE(with_room ? "with its room" : "alone");
    if (with_room) tamber_test::Lua("CreateRoom( \"empty\")");
    tamber_test::LogCapture log;
    tamber_test::Lua("RunScriptFromFile( \"data://scripts/default_scene.lua\")");
    const std::string log_text = log.All();
    EXPECT_TRUE(log.Contains("script name:")) << log_text;
    EXPECT_FALSE(log.Contains("' : ")) << log_text;  // no misused script function
    EXPECT_FALSE(log.Contains("!!!error")) << log_text;
    EXPECT_FALSE(log.Contains("!warning")) << log_text;
    if (with_room) {
      for (const char* light : {"empty#key", "empty#sky1", "empty#sky8", "empty#zenith"})
        EXPECT_EQ(tamber_test::Lua(std::string("return GetClassType( SearchClass( \"") + light + "\"))"), "2 ") << light;
      tamber_test::Lua("DeleteRoom( SearchClass( \"empty\"))");
    }
  }
  const float* f = global_parameters.f;
  EXPECT_FLOAT_EQ(f[0], 0.55f);
  EXPECT_FLOAT_EQ(f[1], 0.70f);
  EXPECT_FLOAT_EQ(f[2], 0.85f);
  EXPECT_FLOAT_EQ(f[24], 70.0f);

  _mat4 orientation;
  _vec3 target, eye;
  UpdateSpectatorCamera(orientation, target, eye);
  const _vec forward = {orientation.m[0], orientation.m[1], orientation.m[2]};
  const _vec left = {orientation.m[4], orientation.m[5], orientation.m[6]};
  const _vec up = {orientation.m[8], orientation.m[9], orientation.m[10]};
  const _vec from = {eye.x, eye.y, eye.z};
  // Horizontal field of view f[24]; the host's window is 1280 x 720.
  const double half_width = std::tan(f[24] / 2 * 3.14159265358979 / 180);
  const double half_height = half_width * 720 / 1280;
  double widest = 0, tallest = 0;
  for (const _vec& p : model_->positions) {
    const _vec d = Sub(p, from);
    const double depth = Dot(d, forward);
    ASSERT_GT(depth, f[25]);
    widest = std::max(widest, std::fabs(Dot(d, left)) / depth / half_width);
    tallest = std::max(tallest, std::fabs(Dot(d, up)) / depth / half_height);
  }
  // Inside the picture with a margin, and filling a good part of its height.
  EXPECT_LT(widest, 0.9);
  EXPECT_LT(tallest, 0.9);
  EXPECT_GT(tallest, 0.5);
  ResetGlobalParameters();
}

// The committed files are what the generator writes today, byte for byte.
TEST(GombaGenerator, RewritesTheCommittedFiles) {
  const std::string tool = std::filesystem::absolute("tools/make_models").string();
  // The generator is built with everything else: a missing one is a broken build, not a skip.
  ASSERT_TRUE(std::filesystem::exists(tool)) << "generator not built at " << tool;
  tamber_test::TempDir out;
  std::string folder = out.Path();
  char* argv[] = {const_cast<char*>(tool.c_str()), folder.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The folder may also hold what the engine caches there at run time (raw meshes, material
  // scripts), so only the generator's own files are compared.
  std::set<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(folder)) written.insert(e.path().filename().string());
  EXPECT_EQ(written.size(), kParts + 2);
  for (const std::string& name : written) {
    ASSERT_TRUE(std::filesystem::exists(ModelFolder() + name)) << name;
    EXPECT_TRUE(ReadFile(folder + name) == ReadFile(ModelFolder() + name)) << name;
  }
}

}  // namespace
