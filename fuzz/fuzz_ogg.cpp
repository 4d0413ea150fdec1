// Ogg Vorbis decoding from memory through the engine's stream callbacks, with a small output
// cap so that long silent streams stay quick.
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "core/stream.h"
#include "gameplay/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  std::vector<uint8_t> samples;
  int32_t format = 0, rate = 0;
  constexpr uint64_t kCap = 8u << 20;
  if (DecodeOggVorbis(stream, "fuzz.ogg", samples, format, rate, kCap)) {
    if (samples.size() > kCap || rate <= 0) __builtin_trap();
  } else if (!samples.empty()) {
    __builtin_trap();
  }
  return 0;
}
