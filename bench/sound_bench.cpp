// Sound import, music decoding and the per-frame source pool work.
#include <AL/al.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "gameplay/sound.h"
#include "support/engine.h"
#include "support/openarena_data.h"
#include "support/wav_writer.h"

namespace {

using namespace tamber_test;

// Reads the whole file into a string; an unreadable file gives an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Paths of pak0.pk3's sounds in the unpacked game.
const std::vector<std::string>& BaseSounds() {
  // Built once: unzip -Z1 lists one archive entry per line, and the entries ending in .wav are
  // mapped into the unpacked folder. If popen fails, the list is empty.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    const std::string folder = OpenArenaFolder();
    FILE* list = popen("unzip -Z1 /usr/share/games/openarena/baseoa/pak0.pk3", "r");
    char line[1024];
    while (list && std::fgets(line, sizeof line, list)) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      // Requiring more than four characters keeps a bare ".wav" out.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) out.push_back(folder + name);
    }
    if (list) pclose(list);
    return out;
  }();
  return paths;
}

void BM_ImportSoundPak0(benchmark::State& state) {
  Engine();
  const std::vector<std::string>& paths = BaseSounds();
  // Reading every file once first means both importer benchmarks read from a warm cache.
  for (const std::string& p : paths) ReadBytes(p);  // warm the page cache, as for ALUT below
  for (auto _ : state) {
    std::vector<_sound_descriptor*> made;
    // Only the imports are timed; deleting the descriptors is paused.
    for (const std::string& p : paths) made.push_back(ImportWaveSound(("file://" + p).c_str()));
    state.PauseTiming();
    for (_sound_descriptor* s : made) delete s;
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(paths.size());
}
// One iteration: a single pass over every sound.
BENCHMARK(BM_ImportSoundPak0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AlutPak0SameBytes(benchmark::State& state) {
  Engine();
  // Loaded at run time; when the library is absent, the benchmark is skipped.
  void* alut = dlopen("libalut.so.0", RTLD_NOW);
  if (!alut) {
    state.SkipWithError("libalut.so.0 is missing (libalut-dev)");
    return;
  }
  auto init = reinterpret_cast<ALboolean (*)(int*, char**)>(dlsym(alut, "alutInitWithoutContext"));
  auto create = reinterpret_cast<ALuint (*)(const ALvoid*, ALsizei)>(dlsym(alut, "alutCreateBufferFromFileImage"));
  auto shutdown_alut = reinterpret_cast<ALboolean (*)()>(dlsym(alut, "alutExit"));
  init(nullptr, nullptr);
  std::vector<std::string> files;
  // The file bytes are read before timing, so ALUT decodes the same bytes from memory.
  for (const std::string& p : BaseSounds()) files.push_back(ReadBytes(p));
  for (auto _ : state) {
    std::vector<ALuint> buffers;
    for (const std::string& f : files) buffers.push_back(create(f.data(), static_cast<ALsizei>(f.size())));
    state.PauseTiming();
    // Freeing the buffers stays outside the timing.
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    state.ResumeTiming();
  }
  shutdown_alut();
}
BENCHMARK(BM_AlutPak0SameBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string& MusicBytes() {
  // Read once and shared by both decoding benchmarks.
  static const std::string bytes = ReadBytes(OpenArenaFolder() + "music/OA01.ogg");
  return bytes;
}

void BM_DecodeOggVorbisOA01(benchmark::State& state) {
  const std::string& bytes = MusicBytes();
  size_t out = 0;
  for (auto _ : state) {
    // The stream reads straight from the cached bytes.
    _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    std::vector<uint8_t> samples;
    int32_t format = 0, rate = 0;
    DecodeOggVorbis(stream, "OA01.ogg", samples, format, rate);
    // Keeps the decoded size from the last iteration for the counter.
    out = samples.size();
  }
  state.counters["bytes_out"] = static_cast<double>(out);
}
BENCHMARK(BM_DecodeOggVorbisOA01)->Unit(benchmark::kMillisecond);

struct _memory {
  const std::string* bytes;
  size_t at;
};

// Copies at most the bytes left and returns whole items. For example, size 1 and count 32768 with
// 100 bytes left copies 100 and returns 100. A size of 0 returns 0.
size_t MemoryRead(void* p, size_t size, size_t count, void* source) {
  auto* m = static_cast<_memory*>(source);
  const size_t n = std::min(size * count, m->bytes->size() - m->at);
  std::memcpy(p, m->bytes->data() + m->at, n);
  m->at += n;
  return size ? n / size : 0;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<_memory*>(source);
  // The base depends on whence, and the target is clamped to [0, size]; the seek always reports
  // success.
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->at) : int64_t(m->bytes->size());
  m->at = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, int64_t(m->bytes->size())));
  return 0;
}

long MemoryTell(void* source) { return static_cast<long>(static_cast<_memory*>(source)->at); }

// The decoder alone: ov_read into one reused block, nothing kept.
void BM_BareOvReadOA01(benchmark::State& state) {
  const std::string& bytes = MusicBytes();
  // No close callback is given, because MusicBytes owns the bytes.
  const ov_callbacks callbacks = {MemoryRead, MemorySeek, nullptr, MemoryTell};
  char block[32768];
  for (auto _ : state) {
    _memory m{&bytes, 0};
    OggVorbis_File file;
    if (ov_open_callbacks(&m, &file, nullptr, 0, callbacks) != 0) {
      state.SkipWithError("OA01.ogg does not open");
      return;
    }
    int link = 0;
    // Asks for little-endian, 2-byte, signed samples, and stops at 0 (end) or at a negative error.
    while (ov_read(&file, block, sizeof block, 0, 2, 1, &link) > 0) {
    }
    ov_clear(&file);
  }
}
BENCHMARK(BM_BareOvReadOA01)->Unit(benchmark::kMillisecond);

// One frame's sound work with every source busy: a refused PlayAt and the recycling pass.
void BM_PlaySoundAtAndRecycleFullPool(benchmark::State& state) {
  Engine();
  const std::string path = DataRoot() + "bench_long.wav";
  // A 30-second, 22050 Hz mono sine, so every source stays playing through the run.
  std::ofstream(path, std::ios::binary) << PcmWav(1, 22050, 16, SineSamples16(22050 * 30, 1, 22050, 220, 0.2));
  _sound_descriptor* sound = ImportWaveSound(("file://" + path).c_str());
  while (FreeSoundSourceCount() > 0) sound->PlayAt({0, 0, 0});
  for (auto _ : state) {
    // With the pool full, this PlayAt is refused.
    sound->PlayAt({1, 2, 3});
    RecycleStoppedSources();
  }
  // Every source must still be playing, or the timings would not be for a full pool.
  if (PlayingSoundSourceCount() != kSoundSourceCount) state.SkipWithError("sources ended during the run");
  delete sound;
  // Run after the delete so that stopped sources return to the pool.
  RecycleStoppedSources();
}
BENCHMARK(BM_PlaySoundAtAndRecycleFullPool);

}  // namespace
