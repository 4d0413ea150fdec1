// Every OBJ file of Debian's assimp-testmodels (tools/deps.sh installs it) goes through the
// import dispatch: no crash, sound meshes, and as many triangles as the test's own reading of
// the file finds (k - 2 per polygon of k corners, once per group the face is in), less the
// faces with unusable corner indices, which the importer must report in its log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::LogCapture;

const char kModels[] = "/usr/share/assimp";

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A corner index as the file gives it: a whole signed decimal number, 1-based, or negative
// for counting back from the last element read. False when it names nothing read so far.
bool IndexNamesAnElement(const std::string& token, uint64_t count) {
  if (token.empty()) return false;
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(token, &used, 10);
  } catch (...) {
    return false;
  }
  if (used != token.size()) return false;
  if (value > 0) return uint64_t(value) <= count;
  if (value < 0) return uint64_t(-(value + 1)) + 1 <= count;
  return false;
}

struct FileCount {
  uint64_t triangles = 0;
  uint64_t skipped_faces = 0;
};

FileCount CountFaces(const std::string& text) {
  FileCount count;
  uint64_t v = 0, vt = 0, vn = 0;
  size_t groups = 0;  // names on the last "g" line; 0 means the default group
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "v") {
      ++v;
    } else if (keyword == "vt") {
      ++vt;
    } else if (keyword == "vn") {
      ++vn;
    } else if (keyword == "g") {
      std::set<std::string> names;
      for (std::string name; words >> name;) names.insert(name);
      groups = names.size();
    } else if (keyword == "f") {
      uint64_t corners = 0;
      bool usable = true;
      for (std::string corner; words >> corner;) {
        ++corners;
        std::vector<std::string> parts(1);
        for (char c : corner) {
          if (c == '/')
            parts.emplace_back();
          else
            parts.back() += c;
        }
        usable = usable && parts.size() <= 3 && IndexNamesAnElement(parts[0], v) &&
                 (parts.size() < 2 || parts[1].empty() || IndexNamesAnElement(parts[1], vt)) &&
                 (parts.size() < 3 || parts[2].empty() || IndexNamesAnElement(parts[2], vn));
      }
      if (!usable)
        ++count.skipped_faces;
      else if (corners >= 3)
        count.triangles += (corners - 2) * std::max<size_t>(groups, 1);
    }
  }
  return count;
}

class AssimpObjSweep : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
  }
  void TearDown() override {
    const std::string prefix = "file://" + dir_.Path();
    for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
      std::vector<_class*> doomed;
      for (const auto& [id, object] : class_registry)
        if (object->type == type && std::string(object->name.text).rfind(prefix, 0) == 0) doomed.push_back(object);
      for (_class* object : doomed) delete object;
    }
  }
  tamber_test::TempDir dir_;
};

TEST_F(AssimpObjSweep, EveryObjFileImportsWithTheTrianglesItHolds) {
  ASSERT_TRUE(fs::exists(std::string(kModels) + "/models/OBJ/spider.obj")) << "install assimp-testmodels (tools/deps.sh)";
  std::vector<fs::path> models;
  for (const auto& entry : fs::recursive_directory_iterator(kModels))
    if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".obj") models.push_back(entry.path());
  std::sort(models.begin(), models.end());
  ASSERT_GE(models.size(), 25u);

  uint64_t text_files = 0, all_triangles = 0, all_skipped = 0;
  for (const fs::path& source : models) {
    SCOPED_TRACE(source.string());
    // The model's folder is copied whole (libraries, textures), so the raw mesh files and
    // derived textures the import writes stay out of /usr/share.
    const fs::path folder = dir_.Path() + fs::relative(source.parent_path(), kModels).string();
    if (!fs::exists(folder)) {
      fs::create_directories(folder);
      for (const auto& entry : fs::directory_iterator(source.parent_path()))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    const fs::path copy = folder / source.filename();
    const std::string model = "file://" + copy.string();
    const std::string text = ReadAll(copy);

    LogCapture log;
    const int result = ImportMeshFile(model.c_str(), "");
    uint64_t triangles = 0;
    for (int32_t i = 0;; ++i) {
      _class* c = FindIndexedClass(model.c_str(), i);
      if (c->type != CT_MESH_DESCRIPTOR) break;
      const auto& d = *static_cast<const _mesh_descriptor*>(c);
      ASSERT_LE(d.vertices.count, kMaxMeshVertices);
      ASSERT_EQ(d.indices[0].count % 3, 0u);
      for (uint16_t index : d.indices[0]) ASSERT_LT(index, d.vertices.count);
      for (const _mesh_vertex& v : d.vertices)
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(v.position[k]) && std::isfinite(v.normal[k]));
      triangles += d.indices[0].count / 3;
    }
    EXPECT_FALSE(log.Contains("!!!error")) << log.All();

    // Only text files are counted: a UTF-16 file is no OBJ text (its bytes import as whatever
    // the reader makes of them).
    if (text.find('\0') != std::string::npos) continue;
    ++text_files;
    const FileCount expected = CountFaces(text);
    // A model with no face (points, lines, an empty file) made nothing: not a success.
    EXPECT_EQ(result, expected.triangles > 0 ? 1 : 0);
    EXPECT_EQ(triangles, expected.triangles);
    const std::string skipped_line = "!warning: obj (" + model + "): " + std::to_string(expected.skipped_faces) +
                                     " faces skipped for corner indices outside the lists";
    EXPECT_EQ(log.Contains(skipped_line), expected.skipped_faces > 0) << log.All();
    EXPECT_EQ(log.Count(" faces skipped for corner indices"), expected.skipped_faces > 0 ? 1u : 0u) << log.All();
    all_triangles += triangles;
    all_skipped += expected.skipped_faces;
  }
  EXPECT_EQ(text_files + 1, models.size());  // box_UTF16BE.obj
  EXPECT_GT(all_triangles, 9000u);
  EXPECT_GT(all_skipped, 0u);  // the invalid/ folder's broken faces
}

}  // namespace
