// Model import tests: a data folder of its own per test, the pieces an import registered, and
// clean-up of everything registered under a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"

namespace tamber_test {

// A 2 x 2 uncompressed 24-bit TGA: the smallest picture a model may name.
inline std::string TinyTga() {
  std::string h(18, '\0');
  h[2] = 2;
  h[12] = 2;
  h[14] = 2;
  h[16] = 24;
  return h + std::string(12, '\x7f');
}

inline _mesh_descriptor* ImportedPiece(const std::string& file, int32_t i) {
  _class* c = FindIndexedClass(file.c_str(), i);
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

inline std::vector<_mesh_descriptor*> ImportedPieces(const std::string& file) {
  std::vector<_mesh_descriptor*> out;
  for (int32_t i = 0; _mesh_descriptor* d = ImportedPiece(file, i); ++i) out.push_back(d);
  return out;
}

// After an import of `surfaces` surfaces that shared their records: `made` pieces of
// `vertices` vertices each, and one line "<reader> (<file>): <n> surfaces left out" when any was.
inline void ExpectSurfacesLeftOut(const LogCapture& log, const std::string& reader, const std::string& file,
                                  size_t surfaces, size_t made, size_t vertices) {
  const std::vector<_mesh_descriptor*> pieces = ImportedPieces(file);
  EXPECT_EQ(pieces.size(), made);
  size_t total = 0;
  for (const _mesh_descriptor* d : pieces) total += d->vertices.count;
  EXPECT_EQ(total, made * vertices);
  const std::string line = "!warning: " + reader + " (" + file + "): " + std::to_string(surfaces - made) +
                           " surfaces left out";
  EXPECT_EQ(log.Count(line), made < surfaces ? 1u : 0u) << log.All();
}

// Deletes every descriptor, then every material, whose name starts with prefix.
inline void ForgetObjectsUnder(const std::string& prefix) {
  for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
    std::vector<_class*> doomed;
    for (const auto& [id, object] : class_registry)
      if (object->type == type && std::string(object->name.text).rfind(prefix, 0) == 0) doomed.push_back(object);
    for (_class* object : doomed) {
      if (object->type == CT_MESH_DESCRIPTOR) static_cast<_mesh_descriptor*>(object)->ReplaceMaterial(nullptr);
      delete object;
    }
  }
}

// Each test works in data://imp_<test name>/ and leaves nothing registered there.
class ModelImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    Engine();
    ASSERT_TRUE(EnsureGlContext());
    folder_ = std::string("imp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(DataRoot() + folder_);
    std::filesystem::create_directories(DataRoot() + folder_);
  }
  void TearDown() override {
    ForgetObjectsUnder("data://" + folder_ + "/");
    std::filesystem::remove_all(DataRoot() + folder_);
  }
  std::string Data(const std::string& relative) const { return "data://" + folder_ + "/" + relative; }
  std::string File(const std::string& relative) const { return DataRoot() + folder_ + "/" + relative; }
  std::string Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(File(relative)).parent_path());
    std::ofstream(File(relative), std::ios::binary) << bytes;
    return Data(relative);
  }
  std::string Copy(const std::string& source, const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(File(relative)).parent_path());
    std::filesystem::copy_file(source, File(relative), std::filesystem::copy_options::overwrite_existing);
    return Data(relative);
  }
  std::string folder_;
};

}  // namespace tamber_test
