// WAV files: read from memory by the chunk walk, and imported whole through ImportSound.
#include <string>

#include "core/stream.h"
#include "gameplay/sound.h"
#include "growth.h"
#include "support/wav_writer.h"

namespace growth {
namespace {

// kinds: chunks before the data (unknown ones), "fmt " chunks, sample frames (in thousands).
std::string MakeWav(const _counts& n) {
  std::string chunks;
  for (uint32_t i = 0; i < n[0]; ++i) chunks += tamber_test::WavChunk("junk", std::string(12, 'j'));
  for (uint32_t i = 0; i < std::max(n[1], 1u); ++i)
    chunks += tamber_test::WavChunk("fmt ", tamber_test::WavFormatBody(1, 22050, 16));
  chunks += tamber_test::WavChunk("data", tamber_test::SineSamples16(n[2] * 1000, 1, 22050, 440, 0.5));
  return tamber_test::RiffWave(chunks);
}

void AddCases() {
  const std::vector<std::string> kinds = {"chunks", "formats", "kiloframes"};
  Register({"wav/reader", kinds, {4000, 1000, 30}, MakeWav, [](const std::string& input) {
              _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
              _wave_data wave;
              wave.Parse(stream);
            }});
  Register({"wav/ImportSound", kinds, {4000, 1000, 30}, MakeWav,
            [](const std::string& input) {
              const std::string relative = FreshName("sound", ".wav");
              Lua("ImportSound('" + WriteData(relative, input) + "', '')");
              RemoveData(relative);
            },
            true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
