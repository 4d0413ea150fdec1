// The displacement baker's OBJ reader, then a dilation of a small grid.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "import/displacement_baker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_simple_obj_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return "file://" + std::string(name);
  }();
  FILE* f = std::fopen(path.c_str() + 7, "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The reader prints its format complaints; keep the fuzzer's output readable.
  FILE* out = std::freopen("/dev/null", "w", stdout);
  (void)out;
  _uv_baker baker;
  baker.reader.Load(path.c_str());
  for (const auto& [name, group] : baker.reader.groups)
    for (uint32_t index : group.indices32)
      if (index >= group.vertices.size()) __builtin_trap();
  baker.width = 8;
  baker.height = 8;
  std::vector<float> texels(8 * 8 * 4, 0.0f);
  for (size_t i = 0; i < texels.size() && i < size; ++i) texels[i] = float(data[i] % 3);
  baker.Dilate(texels.data(), 10);
  return 0;
}
