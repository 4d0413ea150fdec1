// COLLADA parse and the whole scene conversion into a temporary folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/stream.h"
#include "import/collada_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  if (size > 1 << 20) return 0;
  // Made once per process, on the first input: mkdtemp replaces the X's with a fresh folder name,
  // falls back to "/tmp" when it fails, and a slash is appended.
  static const std::string folder = [] {
    char name[] = "/tmp/fuzz_collada_XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made ? made : "/tmp") + "/";
  }();
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  _collada2::_reader reader(&stream);
  // Only a document that parses is converted.
  if (!reader.Parse()) return 0;
  reader.WriteScene("export_bin/", folder.c_str());
  return 0;
}
