// Small WAV files built in memory for the sound tests: any chunk layout, sizes that lie,
// formats the engine refuses.
#pragma once

#include <cstdint>
#include <string>

namespace tamber_test {

// An 8-byte chunk header, the body and, for an odd body, a pad byte. declared_size replaces
// the size written in the header (the body stays as given, and no pad is added).
std::string WavChunk(const std::string& id, const std::string& body);
std::string WavChunk(const std::string& id, const std::string& body, uint32_t declared_size);
// The 16-byte "fmt " body of a plain format (tag 1 is PCM).
std::string WavFormatBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1);
// The 40-byte "fmt " body of WAVE_FORMAT_EXTENSIBLE; pcm false gives the IEEE float subtype.
std::string WavExtensibleFormatBody(uint16_t channels, uint32_t rate, uint16_t bits, bool pcm = true);
// "RIFF", the size of what follows, "WAVE" and the chunks.
std::string RiffWave(const std::string& chunks);
// A plain PCM file: "fmt " then "data".
std::string PcmWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& samples);
// frames of a sine tone as 16-bit signed samples, the same in every channel.
std::string SineSamples16(uint32_t frames, uint16_t channels, uint32_t rate, double frequency, double amplitude);

}  // namespace tamber_test
