// What the model cases share: inputs of several files, the engine run (an import through
// ImportMesh, a second one from the raw mesh cache the first wrote) and the release of what a
// reader registered.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/class_registry.h"
#include "growth.h"
#include "scene/mesh_descriptor.h"
#include "support/imported_models.h"

namespace growth {

using _files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Several files as one input: per file its name length, name, byte count and bytes.
inline std::string PackFiles(const _files& files) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    const uint32_t n = uint32_t(name.size());
    const uint64_t b = bytes.size();
    out.append(reinterpret_cast<const char*>(&n), 4).append(name);
    out.append(reinterpret_cast<const char*>(&b), 8).append(bytes);
  }
  return out;
}

inline _files UnpackFiles(const std::string& input) {
  _files files;
  for (size_t at = 0; at + 4 <= input.size();) {
    uint32_t n;
    uint64_t b;
    std::memcpy(&n, input.data() + at, 4);
    std::string name = input.substr(at + 4, n);
    std::memcpy(&b, input.data() + at + 4 + n, 8);
    files.emplace_back(std::move(name), input.substr(at + 12 + n, b));
    at += 12 + n + b;
  }
  return files;
}

// Deletes every descriptor registered as name#0, name#1, ... and then every material whose
// name starts with material_prefix (the materials the reader made for the model).
inline void ReleaseImport(const std::string& name, const std::string& material_prefix) {
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(name.c_str(), i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    auto* d = static_cast<_mesh_descriptor*>(c);
    d->ReplaceMaterial(nullptr);
    delete d;
  }
  if (!material_prefix.empty()) tamber_test::ForgetObjectsUnder(material_prefix);
}

// Writes the files into a folder of their own, imports the first one with ImportMesh, forgets
// what it registered, imports it again from the raw mesh files and material scripts the first
// import wrote, and removes it all.
inline void ImportTwice(const std::string& stem, const std::string& input, const std::string& skin = "") {
  static uint64_t serial = 0;
  const std::string folder = "growth/" + stem + "_" + std::to_string(++serial) + "/";
  std::string model;
  for (const auto& [name, bytes] : UnpackFiles(input)) {
    const std::string path = WriteData(folder + name, bytes);
    if (model.empty()) model = path;
  }
  const std::string skin_path = skin.empty() ? "" : "data://" + folder + skin;
  for (int pass = 0; pass < 2; ++pass) {
    Lua("ImportMesh(\"" + model + "\", \"" + skin_path + "\")");
    tamber_test::ForgetObjectsUnder("data://" + folder);
  }
  std::filesystem::remove_all(DataRoot() + folder);
}

}  // namespace growth
