// Input: the bytes of an MTL file, read after a model that used a few material names. Only
// used names get a material, and every texture path is the model's folder followed by a plain
// file name (no separator, not "." or "..").
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stream.h"
#include "import/obj_import.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const char kFolder[] = "data://models/m/";

void CheckMap(const _string& path) {
  if (path.Empty()) return;
  Check(std::strncmp(path.text, kFolder, sizeof kFolder - 1) == 0);
  const char* file = path.text + sizeof kFolder - 1;
  Check(*file && !std::strchr(file, '/') && !std::strchr(file, '\\'));
  Check(std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const char kModel[] = "usemtl skin\nusemtl a b\nusemtl x-1.0\nusemtl \nusemtl skin\n";
  _stream model(static_cast<const void*>(kModel), uint32_t(sizeof kModel - 1));
  _obj_reader reader(&model);
  reader.folder = kFolder;
  reader.ParseText(model.Text(), model.size);
  Check(reader.materials.size() == 3);
  reader.ParseMaterialText(reinterpret_cast<const char*>(data), size);
  Check(reader.materials.size() == 3);
  for (const auto& entry : reader.materials) {
    if (!entry.material) continue;
    Check(entry.material->name.Equals(entry.name));
    CheckMap(entry.material->diffuse_map);
    CheckMap(entry.material->bump_map);
    Check(entry.material->two_sided <= 1);
  }
  return 0;
}
