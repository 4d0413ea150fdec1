// Input: the bytes of a 3DS file. Import3DS over them (a path without scheme) must register
// sound descriptors or none, and never read outside the data; the warnings it prints on
// standard output are silenced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/stream.h"
#include "import/3ds_import.h"
#include "imported_descriptors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDefaultMaterial();
  std::atexit(ReleaseDefaultMaterial);
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A material named "#0" would make the descriptor name "m.3ds#0" of a material, whose
  // registry entry it takes; the registry's own rule for that is not what this target checks.
  for (size_t i = 0; i + 1 < size; ++i)
    if (data[i] == '#' && data[i + 1] >= '0' && data[i + 1] <= '9') return 0;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  const size_t objects = class_registry.size();
  const int result = Import3DSFrom(in, "fuzz/m.3ds");
  const int32_t pieces = CheckAndForgetPieces("fuzz/m.3ds");
  Check(result == 1 || pieces == 0);
  ForgetMaterialsUnder("fuzz/");
  Check(class_registry.size() == objects);
  return 0;
}
