/*
 * Loads WAV files into OpenAL buffers, plays them through a fixed pool of sources, and decodes
 * whole Ogg Vorbis files into one buffer for a single music source. CreateSoundSources fills the
 * pool once. PlayAt moves a source from the free stack to the playing list, and
 * RecycleStoppedSources moves stopped ones back, so it must run between plays for the pool to
 * refill. Every OpenAL call is guarded by a current context. Descriptors join sound_list when
 * made, which lets ShutdownSound release every buffer after deleting the sources that could hold
 * them.
 */
#include "gameplay/sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "core/load_budget.h"
#include "core/byte_order.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/engine_strings.h"

_intrusive_list<_sound_descriptor, &_sound_descriptor::link> sound_list;
_music_state music;

namespace {

struct _sound_source {
  ALuint source = 0;
};

// Every entry is on exactly one of the two lists; both take new entries at the end.
struct _sound_source_pool {
  // An owned array of kSoundSourceCount, null until CreateSoundSources; free and playing hold
  // pointers into it.
  _sound_source* entries = nullptr;
  _sound_source* free[kSoundSourceCount] = {};
  // free is used as a stack: PlayAt takes its last entry.
  uint32_t free_count = 0;
  _sound_source* playing[kSoundSourceCount] = {};
  uint32_t playing_count = 0;
};

_sound_source_pool pool;

// Compares four bytes ignoring ASCII case by lowering a to z by 32; only the RIFF and WAVE tags
// use it, while chunk ids are matched exactly.
bool SameLetters(const uint8_t* a, const char* b) {
  for (int i = 0; i < 4; ++i) {
    uint8_t x = a[i], y = static_cast<uint8_t>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// KSDATAFORMAT_SUBTYPE_PCM after its leading format tag.
const uint8_t kPcmSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// count stays below the array size because each entry is on exactly one list, so neither list can
// hold more than kSoundSourceCount.
void AppendToList(_sound_source** list, uint32_t& count, _sound_source* entry) { list[count++] = entry; }

}  // namespace

// ---- WAV ----

uint16_t _wave_data::FormatTag() const { return LoadU16LE(format); }
// Little-endian fields of the format block: channels at byte 2, rate at byte 4, bits per sample at
// byte 14.
uint16_t _wave_data::Channels() const { return LoadU16LE(format + 2); }
uint32_t _wave_data::SampleRate() const { return LoadU32LE(format + 4); }
uint16_t _wave_data::BitsPerSample() const { return LoadU16LE(format + 14); }

uint32_t _wave_data::FrameSize() const {
  if (format_type == WAVE_FORMAT_TYPE_NONE) return 0;
  // Bits round up to whole bytes: 16-bit stereo gives 2 * 2 = 4 and 12-bit mono gives 1 * 2 = 2;
  // with no format the size is 0.
  return uint32_t(Channels()) * ((uint32_t(BitsPerSample()) + 7) / 8);
}

// Walks the RIFF chunks after the 12-byte header, keeping a usable fmt chunk and the position and
// size of the data chunk, then reads the data bytes into samples. A later usable fmt chunk, or any
// later data chunk, replaces an earlier one.
void _wave_data::Parse(_stream& stream) {
  uint8_t header[12];
  const uint64_t file_size = stream.Size();
  bool has_data = false;
  if (stream.Read(header, 1, 12) == 12 && SameLetters(header, "RIFF") && SameLetters(header + 8, "WAVE")) {
    has_riff_header = true;
    uint8_t chunk[8];
    while (stream.Read(chunk, 1, 8) == 8) {
      const uint32_t size = LoadU32LE(chunk + 4);
      const uint64_t start = stream.Tell();
      // Bodies are padded to even length: after a 7-byte chunk the next header starts 8 bytes on.
      uint64_t next = start + size + (size & 1);
      // A fmt chunk larger than the buffer is not read and leaves the format as it was.
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size <= kWaveFormatChunkSize) {
        uint8_t body[kWaveFormatChunkSize] = {};
        const size_t got = stream.Read(body, 1, size);
        const uint16_t tag = LoadU16LE(body);
        // Shorter chunks lack the fields every format needs.
        if (got == size && tag == 1 && size >= 16) {
          // Only the 16 common bytes are kept; zeroing the rest keeps fields from an earlier
          // extensible chunk from lingering.
          std::memset(format, 0, sizeof format);
          std::memcpy(format, body, 16);
          format_type = WAVE_FORMAT_TYPE_PCM;
        } else if (got == size && tag == 0xFFFE && size == kWaveFormatChunkSize) {
          // An extensible format is kept only at the full size, since ChooseWaveAlFormat reads its
          // sub-format from bytes 24 to 39.
          std::memcpy(format, body, kWaveFormatChunkSize);
          format_type = WAVE_FORMAT_TYPE_EXTENSIBLE;
        }
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        data_size = size;
        // Only the position is noted here; the seek below skips the body, and it is read after the
        // walk.
        data_position = static_cast<uint32_t>(start);
        has_data = true;
      }
      // A chunk that claims to run past the file ends the walk; a data chunk already noted, this
      // one included, is still used, trimmed to the bytes present.
      if (next > file_size) break;
      stream.Seek(static_cast<int64_t>(next), 0);
    }
  }
  if (has_data) {
    // Only the bytes present, and only whole frames: OpenAL refuses a partial frame.
    const uint64_t present = file_size - std::min<uint64_t>(data_position, file_size);
    uint64_t size = std::min<uint64_t>(data_size, present);
    const uint32_t frame = FrameSize();
    if (frame > 0) size -= size % frame;
    data_size = static_cast<uint32_t>(size);
    samples.resize(data_size);
    stream.Seek(data_position, 0);
    // A short read drops every sample instead of keeping a partial block.
    if (data_size && stream.Read(samples.data(), 1, data_size) != data_size) {
      samples.clear();
      data_size = 0;
    }
  } else {
    data_size = 0;
  }
  // Set even when nothing usable was found.
  loaded = 1;
}

// Returns the OpenAL format, or 0 with reason naming the first failed check, in the order header,
// fmt chunk, extensible sub-format, rate, then channels and bits.
int32_t ChooseWaveAlFormat(const _wave_data& wave, const char*& reason) {
  reason = nullptr;
  if (!wave.has_riff_header) {
    reason = "not a RIFF/WAVE file";
    return 0;
  }
  if (wave.format_type == WAVE_FORMAT_TYPE_NONE) {
    reason = "no usable \"fmt \" chunk";
    return 0;
  }
  // The sub-format tag at offset 24 must be 1 and the next 14 bytes must equal kPcmSubFormatTail.
  if (wave.format_type == WAVE_FORMAT_TYPE_EXTENSIBLE &&
      (LoadU16LE(wave.format + 24) != 1 || std::memcmp(wave.format + 26, kPcmSubFormatTail, 14) != 0)) {
    reason = "extensible format is not PCM";
    return 0;
  }
  // The rate is later passed as a signed ALsizei, so it must fit in 31 bits.
  if (wave.SampleRate() == 0 || wave.SampleRate() > 0x7FFFFFFF) {
    reason = "invalid sample rate";
    return 0;
  }
  const uint16_t channels = wave.Channels();
  const uint16_t bits = wave.BitsPerSample();
  if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
  if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
  if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
  if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
  // 24-bit or six-channel data, for example, ends here.
  reason = "only 8 or 16-bit mono or stereo PCM plays";
  return 0;
}

// ---- Context and source pool ----

bool SoundContextAvailable() {
  // The warning is gated by ReportOnce keyed on the pool's address.
  if (alcGetCurrentContext()) return true;
  if (ReportOnce(&pool, "no OpenAL context")) engine_log("!warning: no current OpenAL context, sound is off.\n");
  return false;
}

void CreateSoundSources() {
  // A second call, or one without a context, does nothing.
  if (pool.entries || !SoundContextAvailable()) return;
  pool.entries = new _sound_source[kSoundSourceCount];
  pool.free_count = pool.playing_count = 0;
  // Clears any pending error so that the check below sees only errors from making the sources.
  alGetError();
  for (uint32_t i = 0; i < kSoundSourceCount; ++i) {
    alGenSources(1, &pool.entries[i].source);
    // Every entry starts on the free list and none on the playing list.
    AppendToList(pool.free, pool.free_count, &pool.entries[i]);
  }
  if (alGetError() != AL_NO_ERROR) engine_log("!error: not every one of the %u sound sources was made.\n", kSoundSourceCount);
}

// Compacts the playing list in place, keeping its order; stopped sources go to the end of the free
// list, where PlayAt can reuse them.
void RecycleStoppedSources() {
  if (!pool.entries || !alcGetCurrentContext()) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < pool.playing_count; ++i) {
    _sound_source* entry = pool.playing[i];
    // If the query leaves state untouched, the source counts as stopped and is freed.
    ALint state = AL_STOPPED;
    alGetSourcei(entry->source, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED)
      AppendToList(pool.free, pool.free_count, entry);
    else
      pool.playing[kept++] = entry;
  }
  pool.playing_count = kept;
}

// Sources are stopped and deleted before any buffer, so no buffer is still attached when the
// descriptors release theirs; the emptied playing list leaves ReleaseBuffer nothing to detach.
void ShutdownSound() {
  // The names belong to the host's context: without it there is nothing we may delete.
  if (!alcGetCurrentContext()) return;
  if (pool.entries) {
    for (uint32_t i = 0; i < kSoundSourceCount; ++i) {
      alSourceStop(pool.entries[i].source);
      alDeleteSources(1, &pool.entries[i].source);
    }
    delete[] pool.entries;
    pool.entries = nullptr;
    pool.free_count = pool.playing_count = 0;
  }
  if (music.source) {
    alSourceStop(music.source);
    alDeleteSources(1, &music.source);
    music.source = 0;
  }
  if (music.buffer) {
    alDeleteBuffers(1, &music.buffer);
    music.buffer = 0;
  }
  sound_list.ForEach([](_sound_descriptor* sound) { sound->ReleaseBuffer(); });
}

uint32_t FreeSoundSourceCount() { return pool.free_count; }
uint32_t PlayingSoundSourceCount() { return pool.playing_count; }

// ---- Sound descriptors ----

_sound_descriptor::_sound_descriptor(const char* object_name) : _descriptor(CT_SOUND_DESCRIPTOR, object_name) {
  // Joining sound_list is what lets ShutdownSound reach this buffer.
  sound_list.Append(this);
}

_sound_descriptor::~_sound_descriptor() {
  sound_list.Remove(this);
  // The buffer goes first, while a context may still be current; the parsed samples are freed
  // after it.
  ReleaseBuffer();
  delete wave_data;
}

void _sound_descriptor::ReleaseBuffer() {
  // Without a context nothing happens and buffer stays set.
  if (!buffer || !alcGetCurrentContext()) return;
  // OpenAL keeps a buffer that a source still holds.
  for (uint32_t i = 0; i < pool.playing_count; ++i) {
    ALint held = 0;
    alGetSourcei(pool.playing[i]->source, AL_BUFFER, &held);
    // Every playing-list source that holds this buffer, including stopped ones not yet recycled,
    // is stopped and detached.
    if (static_cast<ALuint>(held) == buffer) {
      alSourceStop(pool.playing[i]->source);
      alSourcei(pool.playing[i]->source, AL_BUFFER, 0);
    }
  }
  alDeleteBuffers(1, &buffer);
  buffer = 0;
}

void _sound_descriptor::PlayAt(const _vec3& position) {
  // Without a free source the sound is skipped, not queued; a descriptor whose samples were
  // refused has buffer 0 and never plays.
  if (!pool.entries || pool.free_count == 0 || !buffer || !alcGetCurrentContext()) return;
  _sound_source* entry = pool.free[--pool.free_count];
  AppendToList(pool.playing, pool.playing_count, entry);
  const ALuint s = entry->source;
  alSourcef(s, AL_GAIN, 1.0f);
  // World-space position, played once at full gain; every setting is written again because pooled
  // sources keep what their last sound set.
  alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
  alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
  alSource3f(s, AL_POSITION, position.x, position.y, position.z);
  alSourcei(s, AL_LOOPING, AL_FALSE);
  alSourcePlay(s);
}

_sound_descriptor* NewSoundDescriptor(const char* name) { return new _sound_descriptor(name); }

// A descriptor already registered under the path is returned as it is. A file that opens always
// yields a descriptor, even when its format is refused, so later calls find it instead of parsing
// the file again; a file that does not open yields null.
_sound_descriptor* ImportWaveSound(const char* path) {
  if (!SoundContextAvailable()) return nullptr;
  _class* existing = FindClassByName(path);
  if (existing->type == CT_SOUND_DESCRIPTOR) return static_cast<_sound_descriptor*>(existing);

  const _load_scope load(path);
  _stream stream(path, IO_READ);
  if (!stream.is_open) return nullptr;
  _sound_descriptor* sound = NewSoundDescriptor(path);
  sound->wave_data = new _wave_data;
  _wave_data& wave = *sound->wave_data;
  wave.Parse(stream);

  const char* reason = nullptr;
  const int32_t format = ChooseWaveAlFormat(wave, reason);
  if (!format) {
    engine_log("!error: sound %s has no samples to play: %s.\n", path, reason);
    return sound;
  }
  // Clears pending errors so the check below judges only this upload.
  alGetError();
  alGenBuffers(1, &sound->buffer);
  alBufferData(sound->buffer, format, wave.samples.data(), static_cast<ALsizei>(wave.data_size),
               static_cast<ALsizei>(wave.SampleRate()));
  if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
    engine_log("!error: sound %s: OpenAL refused its samples (0x%x).\n", path, error);
    if (sound->buffer) alDeleteBuffers(1, &sound->buffer);
    sound->buffer = 0;
  }
  return sound;
}

// ---- Ogg Vorbis music ----

namespace {

// A zero element size reports nothing read without calling the stream.
size_t OggStreamRead(void* buffer, size_t size, size_t count, void* source) {
  if (size == 0) return 0;
  return static_cast<_stream*>(source)->Read(buffer, size, count);
}

int OggStreamSeek(void* source, ogg_int64_t offset, int origin) {
  return static_cast<_stream*>(source)->Seek(offset, origin);
}

long OggStreamTell(void* source) { return static_cast<long>(static_cast<_stream*>(source)->Tell()); }

// The stream belongs to the caller and closes with its own object, so the close call from ov_clear
// does nothing.
int OggStreamClose(void*) { return 0; }

const char* OggErrorText(long code) {
  switch (code) {
    case OV_EREAD: return "read error";
    case OV_ENOTVORBIS: return "not Vorbis data";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "broken Vorbis header";
    case OV_EFAULT: return "decoder fault";
    case OV_EBADLINK: return "broken stream link";
    default: return "decoding failed";
  }
}

}  // namespace

// Decodes to signed 16-bit little-endian samples in the layout of the first chained section. It
// returns false with empty samples on an open, layout or read error. It returns true with what was
// decoded when a later section changes layout or the max_bytes cap is reached.
bool DecodeOggVorbis(_stream& stream, const char* name, std::vector<uint8_t>& samples, int32_t& format,
                     int32_t& rate, uint64_t max_bytes) {
  samples.clear();
  const ov_callbacks callbacks = {OggStreamRead, OggStreamSeek, OggStreamClose, OggStreamTell};
  OggVorbis_File file;
  const int opened = ov_open_callbacks(&stream, &file, nullptr, 0, callbacks);
  if (opened != 0) {
    engine_log("!error: music %s not played: %s.\n", name, OggErrorText(opened));
    return false;
  }
  const vorbis_info* info = ov_info(&file, -1);
  // Only mono or stereo, with a rate that fits the signed ALsizei later passed to OpenAL.
  if (!info || (info->channels != 1 && info->channels != 2) || info->rate <= 0 || info->rate > 0x7FFFFFFF) {
    engine_log("!error: music %s not played: %d channels at %ld Hz.\n", name, info ? info->channels : 0,
               info ? info->rate : 0L);
    ov_clear(&file);
    return false;
  }
  const int channels = info->channels;
  const long first_rate = info->rate;
  format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  rate = static_cast<int32_t>(first_rate);
  const uint64_t frame_bytes = 2 * static_cast<uint64_t>(channels);
  // The cap is trimmed to whole frames: stereo frames are 4 bytes, so a cap of 10 becomes 8.
  max_bytes -= max_bytes % frame_bytes;
  // The length the stream states, when it states one, spares the copies of a growing block.
  const ogg_int64_t stated = ov_seekable(&file) ? ov_pcm_total(&file, -1) : OV_EINVAL;
  if (stated > 0)
    samples.reserve(
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(stated), max_bytes / frame_bytes) * frame_bytes));

  // Bytes as the samples hold them, so that appending a piece is one block copy.
  uint8_t piece[32768];
  int first_link = -1;
  bool ok = true;
  for (;;) {
    int link = 0;
    // The arguments 0, 2 and 1 ask for little-endian, 2-byte, signed samples; link receives the
    // chained section that was read.
    const long got = ov_read(&file, reinterpret_cast<char*>(piece), sizeof piece, 0, 2, 1, &link);
    if (got == 0) break;
    // A hole is a gap in the data, and decoding goes on past it.
    if (got == OV_HOLE) continue;
    if (got < 0) {
      engine_log("!error: music %s not played: %s.\n", name, OggErrorText(got));
      ok = false;
      break;
    }
    if (first_link < 0) first_link = link;
    if (link != first_link) {
      const vorbis_info* next = ov_info(&file, link);
      // A later section with another channel count or rate ends the music there.
      if (!next || next->channels != channels || next->rate != first_rate) break;
    }
    if (samples.size() + static_cast<uint64_t>(got) > max_bytes) {
      // Only the bytes up to the cap are kept: with a cap of 100000 and 98304 held, a 4096-byte
      // piece adds 1696.
      samples.insert(samples.end(), piece, piece + (max_bytes - samples.size()));
      engine_log("!warning: music %s: more than %llu bytes of samples, the rest is left out.\n", name,
                 static_cast<unsigned long long>(max_bytes));
      break;
    }
    samples.insert(samples.end(), piece, piece + got);
  }
  ov_clear(&file);
  // After a read error nothing partial is returned.
  if (!ok) samples.clear();
  return ok;
}

bool DecodeOggVorbis(const char* path, std::vector<uint8_t>& samples, int32_t& format, int32_t& rate) {
  _stream stream(path, IO_READ);
  if (!stream.is_open) {
    samples.clear();
    engine_log("!error: music %s not played: the file does not open.\n", path);
    return false;
  }
  return DecodeOggVorbis(stream, path, samples, format, rate);
}

// Decodes the whole file and uploads it to a new buffer before touching the current music, so a
// file that fails leaves the old music playing; returns whether the new music started.
bool PlayMusicFile(const char* path, int32_t loop) {
  if (!SoundContextAvailable()) return false;
  const _load_scope load(path);
  std::vector<uint8_t> samples;
  int32_t format = 0, rate = 0;
  if (!DecodeOggVorbis(path, samples, format, rate)) return false;

  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, format, samples.data(), static_cast<ALsizei>(samples.size()), rate);
  if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
    engine_log("!error: music %s not played: OpenAL refused its samples (0x%x).\n", path, error);
    alDeleteBuffers(1, &buffer);
    return false;
  }
  if (music.source) {
    // A buffer still attached to a source cannot be deleted.
    alSourceStop(music.source);
    alSourcei(music.source, AL_BUFFER, 0);
  } else {
    // Made once, as a source relative to the listener at the origin, so the music stays with the
    // listener.
    alGenSources(1, &music.source);
    alSource3f(music.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcei(music.source, AL_SOURCE_RELATIVE, AL_TRUE);
  }
  // The old buffer is deleted only after the detach above.
  if (music.buffer) alDeleteBuffers(1, &music.buffer);
  music.buffer = buffer;
  // Any nonzero loop value makes the music loop.
  alSourcei(music.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  alSourcei(music.source, AL_BUFFER, static_cast<ALint>(music.buffer));
  alSourcePlay(music.source);
  return true;
}
