// The WAV chunk walk and the choice of an OpenAL format, without OpenAL.
#include <cstdint>

#include "core/log.h"
#include "core/stream.h"
#include "gameplay/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  _wave_data wave;
  wave.Parse(stream);
  const char* reason = nullptr;
  const int32_t format = ChooseWaveAlFormat(wave, reason);
  // What would go to OpenAL: whole frames that lie inside the file.
  if (wave.samples.size() != wave.data_size || wave.data_size > size) __builtin_trap();
  if (format && wave.FrameSize() && wave.data_size % wave.FrameSize() != 0) __builtin_trap();
  return 0;
}
