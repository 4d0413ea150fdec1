/*
 * Builds RIFF WAVE files byte by byte as little-endian values through PutU16 and PutU32. The
 * helpers nest: the format bodies go inside WavChunk, the chunks are joined into RiffWave, and
 * PcmWav is a "fmt " chunk followed by a "data" chunk.
 */
#include "support/wav_writer.h"

#include <cmath>

namespace tamber_test {

namespace {

void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::string WavChunk(const std::string& id, const std::string& body) {
  std::string out = WavChunk(id, body, static_cast<uint32_t>(body.size()));
  // RIFF pads an odd body to an even length, and the pad byte is not counted in the size. A 3-byte
  // body gives 8 + 3 + 1 = 12 bytes.
  if (body.size() % 2) out += '\0';
  return out;
}

std::string WavChunk(const std::string& id, const std::string& body, uint32_t declared_size) {
  // The id is cut to four characters; a shorter id is not padded.
  std::string out = id.substr(0, 4);
  PutU32(out, declared_size);
  return out + body;
}

std::string WavFormatBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag) {
  // One block is the bytes of a sample, rounded up, for every channel. For 2 channels at 24 bits
  // that is 6 bytes, or 288000 bytes a second at 48000.
  const uint16_t block = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  std::string out;
  PutU16(out, tag);
  PutU16(out, channels);
  PutU32(out, rate);
  PutU32(out, rate * block);
  PutU16(out, block);
  PutU16(out, bits);
  return out;
}

std::string WavExtensibleFormatBody(uint16_t channels, uint32_t rate, uint16_t bits, bool pcm) {
  std::string out = WavFormatBody(channels, rate, bits, 0xFFFE);
  PutU16(out, 22);    // extension size
  PutU16(out, bits);  // valid bits
  // The channel mask is front centre for mono, and front left plus front right otherwise.
  PutU32(out, channels == 1 ? 0x4 : 0x3);
  // The 16-bit format code of the subtype, followed by the remaining 14 bytes of its GUID.
  PutU16(out, pcm ? 1 : 3);
  const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  out.append(reinterpret_cast<const char*>(tail), sizeof tail);
  return out;
}

std::string RiffWave(const std::string& chunks) {
  std::string out = "RIFF";
  // The size counts "WAVE" plus the chunks.
  PutU32(out, static_cast<uint32_t>(chunks.size() + 4));
  return out + "WAVE" + chunks;
}

std::string PcmWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& samples) {
  return RiffWave(WavChunk("fmt ", WavFormatBody(channels, rate, bits)) + WavChunk("data", samples));
}

std::string SineSamples16(uint32_t frames, uint16_t channels, uint32_t rate, double frequency, double amplitude) {
  std::string out;
  out.reserve(size_t(frames) * channels * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // An amplitude of 1 peaks at 32767. The int16_t cast followed by uint16_t keeps the
    // two's-complement bits of negative samples.
    const double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * i / rate);
    for (uint16_t c = 0; c < channels; ++c) PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))));
  }
  return out;
}

}  // namespace tamber_test
