// WAV import and Ogg Vorbis decoding on the null OpenAL device; the exact pool and mixing
// checks run on a loopback device in solo_sound_loopback_test.cpp.
#include <AL/al.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/class_registry.h"
#include "core/stream.h"
#include "gameplay/sound.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "support/script_calls.h"
#include "support/wav_writer.h"

namespace {

using namespace tamber_test;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream reads the bytes in place; the string outlives it inside this function.
_wave_data ParseBytes(const std::string& bytes) {
  _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  _wave_data wave;
  wave.Parse(stream);
  return wave;
}

// Byte i is first + 7 * i, modulo 256. Example: Bytes(3) is 1, 8, 15. Any cut or shifted data
// shows in the comparison.
std::string Bytes(size_t n, char first = 1) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(first + i * 7);
  return out;
}

// Lower-cases the RIFF id at offset 0 and the WAVE id at offset 8.
std::string LowerCaseHeader(std::string file) {
  file.replace(0, 4, "riff");
  file.replace(8, 4, "wave");
  return file;
}

TEST(WaveParse, FormatsSizesAndBrokenFiles) {
  const std::string mono16 = WavFormatBody(1, 22050, 16);
  const std::string samples = Bytes(100);
  struct Case {
    const char* what;
    std::string file;
    int32_t al_format;  // 0: refused
    std::string kept;   // the samples that survive
  };
  // Kept data is cut to whole frames. The declared 1000 bytes of mono 16-bit hold only 51, so 50
  // are kept. 37 bytes of stereo 16-bit keep 36. 100 bytes of 4-channel 16-bit keep 96. 24-bit
  // keeps all 99, since 99 is three-byte frames. A refused format can still keep its samples. A
  // chunk size past the end stops the walk before data.
  const Case cases[] = {
      {"plain 16-bit mono", PcmWav(1, 22050, 16, samples), AL_FORMAT_MONO16, samples},
      {"plain 8-bit stereo", PcmWav(2, 8000, 8, samples), AL_FORMAT_STEREO8, samples},
      {"lower-case riff and wave", LowerCaseHeader(PcmWav(1, 22050, 16, samples)), AL_FORMAT_MONO16, samples},
      {"extensible PCM stereo", RiffWave(WavChunk("fmt ", WavExtensibleFormatBody(2, 44100, 16)) + WavChunk("data", samples)),
       AL_FORMAT_STEREO16, samples},
      {"extensible float", RiffWave(WavChunk("fmt ", WavExtensibleFormatBody(2, 44100, 16, false)) + WavChunk("data", samples)),
       0, samples},
      {"odd LIST before data",
       RiffWave(WavChunk("fmt ", mono16) + WavChunk("LIST", "INFOabcde") + WavChunk("data", samples)),
       AL_FORMAT_MONO16, samples},
      {"odd 8-bit data", PcmWav(1, 11025, 8, Bytes(101)), AL_FORMAT_MONO8, Bytes(101)},
      {"data past the end", RiffWave(WavChunk("fmt ", mono16) + WavChunk("data", Bytes(51), 1000)),
       AL_FORMAT_MONO16, Bytes(50)},
      {"data size 0xFFFFFFFF", RiffWave(WavChunk("fmt ", WavFormatBody(2, 8000, 16)) + WavChunk("data", Bytes(37), 0xFFFFFFFFu)),
       AL_FORMAT_STEREO16, Bytes(36)},
      {"data before fmt", RiffWave(WavChunk("data", samples) + WavChunk("fmt ", mono16)), AL_FORMAT_MONO16, samples},
      {"24-bit", PcmWav(1, 22050, 24, Bytes(99)), 0, Bytes(99)},
      {"4 channels", PcmWav(4, 22050, 16, samples), 0, Bytes(96)},
      {"no fmt", RiffWave(WavChunk("data", samples)), 0, samples},
      {"fmt under 16 bytes", RiffWave(WavChunk("fmt ", mono16.substr(0, 14)) + WavChunk("data", samples)), 0, samples},
      {"fmt over 40 bytes", RiffWave(WavChunk("fmt ", mono16 + std::string(30, '\0')) + WavChunk("data", samples)), 0, samples},
      {"IEEE float tag", RiffWave(WavChunk("fmt ", WavFormatBody(1, 22050, 32, 3)) + WavChunk("data", samples)), 0, samples},
      {"rate 0", PcmWav(1, 0, 16, samples), 0, samples},
      {"no data", RiffWave(WavChunk("fmt ", mono16)), AL_FORMAT_MONO16, ""},
      {"fmt cut short", RiffWave(WavChunk("fmt ", mono16.substr(0, 8), 16)), 0, ""},
      {"chunk size past the end", RiffWave(WavChunk("fmt ", mono16) + WavChunk("LIST", "ab", 0xFFFFFFF0u) + WavChunk("data", samples)),
       AL_FORMAT_MONO16, ""},
      {"not RIFF", "RIFX" + PcmWav(1, 22050, 16, samples).substr(4), 0, ""},
      {"header only", "RIFF", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _wave_data wave = ParseBytes(c.file);
    // loaded is 1 in every case, the empty input included, so it does not mean the file played.
    EXPECT_EQ(wave.loaded, 1u);
    const char* reason = nullptr;
    EXPECT_EQ(ChooseWaveAlFormat(wave, reason), c.al_format);
    // A reason is given exactly when the format is refused.
    EXPECT_EQ(reason == nullptr, c.al_format != 0);
    EXPECT_EQ(wave.data_size, c.kept.size());
    EXPECT_EQ(std::string(wave.samples.begin(), wave.samples.end()), c.kept);
  }
}

class SoundImport : public ::testing::Test {
protected:
  // Starts the shared facade that these tests use.
  void SetUp() override {
    Engine();
  }
  // Writes a file under the data root and returns its "data://" path.
  std::string WriteData(const std::string& name, const std::string& bytes) {
    const std::string path = DataRoot() + "sounds/" + name;
    std::filesystem::create_directories(DataRoot() + "sounds");
    std::ofstream(path, std::ios::binary) << bytes;
    return "data://sounds/" + name;
  }
  static ALint BufferValue(uint32_t buffer, ALenum what) {
    ALint value = -1;
    alGetBufferi(buffer, what, &value);
    return value;
  }
  // Lets LogsOneLine and RefusedWithLine take a plain function.
  static std::string Run(const std::string& lua) { return Lua(lua); }
};

_sound_descriptor* SoundNamed(const std::string& name) {
  _class* c = FindClassByName(name.c_str());
  // A name of another type, or of none, gives null.
  return c->type == CT_SOUND_DESCRIPTOR ? static_cast<_sound_descriptor*>(c) : nullptr;
}

TEST_F(SoundImport, ImportSoundUploadsOnceAndRefusesOtherExtensions) {
  // 441 stereo 16-bit frames; the upper-case extension must still count as .wav.
  const std::string path = WriteData("Beep.WAV", PcmWav(2, 11025, 16, SineSamples16(441, 2, 11025, 440, 0.5)));
  LogCapture log;
  Lua("ImportSound(\"" + path + "\", \"\")");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  _sound_descriptor* sound = SoundNamed(path);
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(sound->buffer, 0u);
  // 441 frames times 2 channels times 2 bytes is 1764.
  EXPECT_EQ(BufferValue(sound->buffer, AL_SIZE), 441 * 4);
  EXPECT_EQ(BufferValue(sound->buffer, AL_FREQUENCY), 11025);
  EXPECT_EQ(BufferValue(sound->buffer, AL_CHANNELS), 2);
  EXPECT_EQ(BufferValue(sound->buffer, AL_BITS), 16);

  // A second import keeps the descriptor and its one buffer, without a taken-name warning.
  const uint32_t buffer = sound->buffer;
  // A different second argument still changes nothing on a re-import.
  Lua("ImportSound(\"" + path + "\", \"x\")");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  EXPECT_EQ(SoundNamed(path), sound);
  EXPECT_EQ(sound->buffer, buffer);

  // The file exists and starts like Ogg, yet it is refused by its extension alone.
  const std::string ogg = WriteData("music.ogg", "OggS");
  // Refused as an invalid argument 1, and a second line says what is read, for any other
  // format too.
  for (const std::string& other : {ogg, std::string("data://sounds/beep.mp3"), std::string("data://sounds/nodot")}) {
    SCOPED_TRACE(other);
    log.Clear();
    // The console result carries a trailing space.
    EXPECT_EQ(Lua("return ImportSound(\"" + other + "\", \"\") == nil and 1 or 0"), "1 ");
    EXPECT_EQ(SoundNamed(other), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "'ImportSound' : invalid argument 1.\n",
                               "'ImportSound' : " + other + " is not a .wav file; sounds are read from WAV files (8 or "
                                   "16-bit PCM, mono or stereo), and PlayMusic plays Ogg Vorbis files.\n"}));
  }
}

TEST_F(SoundImport, BrokenAndMissingFilesAreLoggedOnce) {
  // A format OpenAL cannot take gives a descriptor without a buffer and one line.
  const std::string wide = WriteData("wide.wav", PcmWav(1, 22050, 24, Bytes(300)));
  // 24-bit still gives a descriptor, but one with buffer 0 and a single error line.
  EXPECT_TRUE(LogsOneLine(Run, "ImportSound(\"" + wide + "\", \"\")",
                          "!error: sound " + wide + " has no samples to play: only 8 or 16-bit mono or stereo PCM plays.\n"));
  ASSERT_NE(SoundNamed(wide), nullptr);
  EXPECT_EQ(SoundNamed(wide)->buffer, 0u);

  EXPECT_TRUE(RefusedWithLine(Run, "ImportSound(\"data://sounds/none.wav\", \"\")",
                              "'ImportSound' : data://sounds/none.wav not found.\n"));
  EXPECT_EQ(SoundNamed("data://sounds/none.wav"), nullptr);

  // Playing a descriptor without samples takes no source.
  const uint32_t free_before = FreeSoundSourceCount();
  Lua("PlaySoundAt(SearchClass(\"" + wide + "\"), 0, 0, 0)");
  EXPECT_EQ(FreeSoundSourceCount(), free_before);
}

TEST_F(SoundImport, MisuseIsRefusedWithItsLine) {
  // A valid 8-bit sound, so the PlaySoundAt cases can name a real descriptor.
  const std::string path = WriteData("misuse.wav", PcmWav(1, 8000, 8, Bytes(80)));
  Lua("ImportSound(\"" + path + "\", \"\")");
  const struct {
    std::string call, line;
  } cases[] = {
      {"ImportSound(\"a.wav\")", "'ImportSound' : function does not take 1 arguments,\n"},
      {"ImportSound({}, \"\")", "'ImportSound' : invalid argument 1.\n"},
      {"ImportSound(\"a.wav\", {})", "'ImportSound' : invalid argument 2.\n"},
      {"PlaySoundAt(1, 2, 3)", "'PlaySoundAt' : function does not take 3 arguments,\n"},
      {"PlaySoundAt(0, 0, 0, 0)", "'PlaySoundAt' : invalid argument 1.\n"},
      {"PlaySoundAt(12345, 0, 0, 0)", "'PlaySoundAt' : 1 parameter, class conflicts with CT_SOUND_DESCRIPTOR.\n"},
      {"PlaySoundAt(SearchClass(\"" + path + "\"), 0, 'y', 0)", "'PlaySoundAt' : invalid argument 3.\n"},
      {"PlayMusic(\"a.ogg\")", "'PlayMusic' : function does not take 1 arguments,\n"},
      {"PlayMusic({}, 1)", "'PlayMusic' : invalid argument 1.\n"},
      {"PlayMusic(\"a.ogg\", 'loop')", "'PlayMusic' : invalid argument 2.\n"},
  };
  // None of the refused calls may take a source.
  const uint32_t free_before = FreeSoundSourceCount();
  for (const auto& c : cases) EXPECT_TRUE(RefusedWithLine(Run, c.call, c.line));
  EXPECT_EQ(FreeSoundSourceCount(), free_before);
}

// Sample rate of the "fmt " chunk, found by its id in the file bytes.
uint32_t FmtRate(const std::string& bytes) {
  // The rate sits 12 bytes after the id: 4 bytes of id, 4 of size, 2 of tag and 2 of channels. The
  // result is 0 if there is no id or the file is too short.
  const size_t at = bytes.find("fmt ");
  if (at == std::string::npos || at + 16 > bytes.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 12);
  // Little-endian. The last byte is widened before << 24 so that a high bit cannot reach the int
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST_F(SoundImport, EveryOpenArenaBaseSoundImports) {
  const std::string folder = OpenArenaFolder();
  ASSERT_FALSE(folder.empty());
  // The sounds of pak0.pk3, taken from the unpacked game (three of them come from the 0.8.8
  // patch, which replaces pak0's versions).
  std::vector<std::string> names;
  // Lists the archive's entry names one per line. This needs the unzip tool and the installed
  // archive.
  FILE* list = popen("unzip -Z1 /usr/share/games/openarena/baseoa/pak0.pk3", "r");
  ASSERT_NE(list, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, list)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // Only names ending in lower-case ".wav" are kept.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) names.push_back(name);
  }
  pclose(list);
  ASSERT_EQ(names.size(), 184u);

  std::map<std::pair<int, int>, int> kinds;  // {channels, bits} -> count
  int64_t total = 0;
  LogCapture log;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = "file://" + folder + name;
    // Each sound is read from the unpacked folder, not from the archive.
    _sound_descriptor* sound = ImportWaveSound(path.c_str());
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->buffer, 0u);
    ++kinds[{BufferValue(sound->buffer, AL_CHANNELS), BufferValue(sound->buffer, AL_BITS)}];
    total += BufferValue(sound->buffer, AL_SIZE);
    // The buffer rate must equal the fmt rate read straight from the file.
    EXPECT_EQ(uint32_t(BufferValue(sound->buffer, AL_FREQUENCY)), FmtRate(ReadBytes(folder + name)));
    if (name == "sound/weapons/machinegun/buletby1.wav") {
      EXPECT_EQ(BufferValue(sound->buffer, AL_SIZE), 4741);
    }
  }
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  // pak0 alone: 173 16-bit and 11 8-bit sounds, 22,695,171 bytes; the patched three add one
  // 16-bit sound and 69,760 bytes.
  EXPECT_EQ((kinds[{1, 16}]), 174);
  EXPECT_EQ((kinds[{1, 8}]), 10);
  EXPECT_EQ(kinds.size(), 2u);
  EXPECT_EQ(total, 22764931);
}

// Channels and rate from the Vorbis identification header ("\x01vorbis", version, channels, rate).
bool VorbisHeader(const std::string& bytes, int& channels, long& rate) {
  // After the 7-byte packet start come a 4-byte version, then the channel byte at offset 11 and
  // the little-endian rate at offsets 12 to 15.
  const size_t at = bytes.find(std::string("\x01vorbis", 7));
  if (at == std::string::npos || at + 16 > bytes.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 11);
  channels = p[0];
  rate = p[1] | p[2] << 8 | p[3] << 16 | long(p[4]) << 24;
  return true;
}

TEST(OggDecode, FreedesktopSoundsDecodeInTheirChannelsAndRate) {
  const std::string folder = "/usr/share/sounds/freedesktop/stereo/";
  int files = 0;
  std::map<int, int> by_channels;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only .oga files are counted, 35 of them.
    if (entry.path().extension() != ".oga") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = ReadBytes(entry.path().string());
    int channels = 0;
    long rate = 0;
    ASSERT_TRUE(VorbisHeader(bytes, channels, rate));
    _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    std::vector<uint8_t> samples;
    int32_t format = 0, decoded_rate = 0;
    ASSERT_TRUE(DecodeOggVorbis(stream, "test", samples, format, decoded_rate));
    // The decoder gives 16-bit samples for either channel count.
    EXPECT_EQ(format, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
    EXPECT_EQ(decoded_rate, rate);
    EXPECT_FALSE(samples.empty());
    // Whole frames only: 2 bytes per channel.
    EXPECT_EQ(samples.size() % (2 * channels), 0u);
    ++by_channels[channels];
    ++files;
  }
  EXPECT_EQ(files, 35);
  EXPECT_GT(by_channels[1], 0);
  EXPECT_GT(by_channels[2], 0);
}

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, no reflection, initial 0.
uint32_t OggCrc(const std::string& page) {
  uint32_t crc = 0;
  for (unsigned char byte : page) {
    // Most significant bit first: each byte enters the top of the register.
    crc ^= uint32_t(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The stream with the channel count of its identification header replaced (first page resealed).
std::string WithChannels(std::string ogg, unsigned char channels) {
  // Byte 26 holds the segment count and the lacing table follows it, so the page size is 27 +
  // count + the sum of lacing values. Example: one segment of 30 gives 58 bytes. The channel byte
  // is at offset 11 of the first packet.
  const size_t segments = static_cast<unsigned char>(ogg[26]);
  size_t page_size = 27 + segments;
  for (size_t i = 0; i < segments; ++i) page_size += static_cast<unsigned char>(ogg[27 + i]);
  ogg[27 + segments + 11] = static_cast<char>(channels);
  // The checksum field is zeroed before the checksum is computed, then the new value is stored
  // little-endian.
  for (int i = 22; i < 26; ++i) ogg[i] = 0;
  const uint32_t crc = OggCrc(ogg.substr(0, page_size));
  for (int i = 0; i < 4; ++i) ogg[22 + i] = static_cast<char>(crc >> (8 * i));
  return ogg;
}

// The stream's header pages followed by pages of 255 audio packets of one byte each: every
// such packet decodes to a block of silence.
std::string SilentPackets(const std::string& ogg, int pages) {
  size_t at = 0, packets = 0;
  uint32_t sequence = 0;
  // Walks pages until three packets end; a lacing value below 255 ends a packet. That keeps the
  // header packets, and sequence ends as the last header page's number.
  while (packets < 3 && at + 27 <= ogg.size()) {
    const size_t segments = static_cast<unsigned char>(ogg[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      const size_t lace = static_cast<unsigned char>(ogg[at + 27 + i]);
      body += lace;
      if (lace < 255) ++packets;
    }
    std::memcpy(&sequence, ogg.data() + at + 18, 4);
    at += 27 + segments + body;
  }
  std::string out = ogg.substr(0, at);
  int64_t granule = 0;
  for (int p = 0; p < pages; ++p) {
    std::string page = ogg.substr(0, 27);  // capture pattern, version and serial number
    // Type 0: not continued, not first, not last.
    page[5] = 0;
    // The granule grows by 128 per packet, 32640 per page.
    granule += 255 * 128;
    std::memcpy(page.data() + 6, &granule, 8);
    const uint32_t number = sequence + 1 + uint32_t(p);
    std::memcpy(page.data() + 18, &number, 4);
    std::memset(page.data() + 22, 0, 4);
    // 255 lacing values of 1 give 255 one-byte packets, all zero. Each page is 27 + 255 + 255 =
    // 537 bytes.
    page[26] = static_cast<char>(255);
    page += std::string(255, '\1') + std::string(255, '\0');
    const uint32_t crc = OggCrc(page);
    std::memcpy(page.data() + 22, &crc, 4);
    out += page;
  }
  return out;
}

TEST(OggDecode, BrokenStreamsAreRefusedWithOneLine) {
  const std::string folder = "/usr/share/sounds/freedesktop/stereo/";
  const std::string bell = ReadBytes(folder + "bell.oga");
  const std::string other = ReadBytes(folder + "audio-test-signal.oga");
  int bell_channels = 0, other_channels = 0;
  long bell_rate = 0, other_rate = 0;
  ASSERT_TRUE(VorbisHeader(bell, bell_channels, bell_rate));
  ASSERT_TRUE(VorbisHeader(other, other_channels, other_rate));

  auto decode = [](const std::string& bytes, std::vector<uint8_t>& samples, uint64_t cap = kMaxMusicBytes) {
    _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    int32_t format = 0, rate = 0;
    return DecodeOggVorbis(stream, "x.ogg", samples, format, rate, cap);
  };
  std::vector<uint8_t> whole;
  // The full decode is the reference for the cut cases.
  ASSERT_TRUE(decode(bell, whole));

  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"empty", ""},
      {"not Ogg", "RIFF....WAVEfmt "},
      {"headers cut", bell.substr(0, 200)},
      {"garbage after the capture pattern", "OggS" + std::string(4000, '\x5a')},
  };
  // Each broken input fails, leaves samples empty and logs exactly one line with the prefix.
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    LogCapture log;
    std::vector<uint8_t> samples;
    EXPECT_FALSE(decode(b.bytes, samples));
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_EQ(log.Lines().at(0).rfind("!error: music x.ogg not played: ", 0), 0u) << log.All();
  }

  {
    SCOPED_TRACE("three channels");
    LogCapture log;
    std::vector<uint8_t> samples;
    // A mono setup has no channel coupling, so the library opens it with three channels.
    EXPECT_FALSE(decode(WithChannels(other, 3), samples));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"!error: music x.ogg not played: 3 channels at 48000 Hz.\n"});
    // The resealed page itself is sound.
    EXPECT_TRUE(decode(WithChannels(other, 1), samples));
  }
  // Past the cap the rest is left out, in whole sample frames, with one line.
  const struct {
    const char* what;
    std::string bytes;
    uint64_t cap;
    size_t kept;
  } trimmed[] = {
      {"one byte over the cap", bell, whole.size() - 1, whole.size() - 2 * size_t(bell_channels)},
      {"one-byte silent packets", SilentPackets(bell, 64), 1 << 20, 1 << 20},
  };
  // A cap one byte short of the whole keeps one frame less. The line reports the cap rounded down
  // to a frame; for example, stereo with a cap of 1001 reports 1000. The silent pages yield more
  // than 1 << 20 bytes, which is already whole frames, so exactly the cap is kept.
  for (const auto& t : trimmed) {
    SCOPED_TRACE(t.what);
    LogCapture log;
    std::vector<uint8_t> samples;
    EXPECT_TRUE(decode(t.bytes, samples, t.cap));
    EXPECT_EQ(samples.size(), t.kept);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"!warning: music x.ogg: more than " +
                                                    std::to_string(t.cap - t.cap % (2 * size_t(bell_channels))) +
                                                    " bytes of samples, the rest is left out.\n"});
  }
  // The two files differ in rate, so the chained check means something.
  ASSERT_NE(bell_rate, other_rate);
  {
    SCOPED_TRACE("chained link of another rate and channel count");
    std::vector<uint8_t> samples;
    // Only the first link's samples come out; the link appended after it adds nothing.
    ASSERT_TRUE(decode(bell + other, samples));
    EXPECT_EQ(samples.size(), whole.size());
  }
}

}  // namespace
