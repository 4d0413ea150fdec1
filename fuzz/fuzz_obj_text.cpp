// Input: the bytes of an OBJ file, read from memory by the text pass alone (tokens, indices,
// groups, materials and welding), without building descriptors, so many more inputs per
// second reach the parser than fuzz_obj's full import. Every welded mesh addresses only its
// own vertices in whole triangles, keeps one value per vertex and 16-bit indices that agree
// with the 32-bit ones, and carries finite positions and unit or zero normals.
#include <cstdint>

#include "core/stream.h"
#include "obj_reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  _obj_reader reader(&in);
  reader.ParseText(in.Text(), in.size);
  CheckReader(reader);
  for (const auto& entry : reader.materials) Check(entry.name.length > 0 && !entry.material);
  return 0;
}
