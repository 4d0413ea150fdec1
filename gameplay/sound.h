// Sound: WAV effects played at world positions on a fixed pool of OpenAL sources, and one
// Ogg Vorbis music track at a time on a source of its own. Everything works in the host's
// current OpenAL context; with none, the sound calls do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/class_registry.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

class _stream;

constexpr uint32_t kSoundSourceCount = 64;
constexpr uint32_t kWaveFormatChunkSize = 40;
// Most sample bytes of one music track: over 12 minutes of 44.1 kHz stereo.
constexpr uint64_t kMaxMusicBytes = uint64_t(128) << 20;

enum _wave_format_type : uint32_t {
  WAVE_FORMAT_TYPE_NONE = 0,
  WAVE_FORMAT_TYPE_PCM = 1,
  WAVE_FORMAT_TYPE_EXTENSIBLE = 2,
};

// A parsed WAV file: its format chunk and its samples.
struct _wave_data {
  uint32_t loaded = 0;  // 1 after Parse, also when the file was not a RIFF/WAVE file
  uint32_t format_type = WAVE_FORMAT_TYPE_NONE;
  // PCM: the first 16 bytes of "fmt "; extensible: all 40.
  uint8_t format[kWaveFormatChunkSize] = {};
  std::vector<uint8_t> samples;  // empty when the file had none
  uint32_t data_size = 0;      // bytes of samples kept: whole frames present in the file
  uint32_t data_position = 0;  // offset of the samples in the file
  bool has_riff_header = false;

  // Reads the chunks of a whole WAV file from the stream (a memory stream).
  void Parse(_stream& stream);

  uint16_t FormatTag() const;
  uint16_t Channels() const;
  uint32_t SampleRate() const;
  uint16_t BitsPerSample() const;
  // Bytes of one sample frame (all channels); 0 while the format is unknown.
  uint32_t FrameSize() const;
};

// The OpenAL buffer format for the wave: PCM (plain or extensible), 8 or 16 bits, mono or
// stereo, a rate above 0. 0 when there is none; reason then says why.
int32_t ChooseWaveAlFormat(const _wave_data& wave, const char*& reason);

class _sound_descriptor : public _descriptor {
public:
  _link link;  // in sound_list
  _wave_data* wave_data = nullptr;
  uint32_t buffer = 0;  // OpenAL buffer name, 0 until filled

  explicit _sound_descriptor(const char* name);
  ~_sound_descriptor() override;

  // Plays the sound once at a world position on a free source; nothing when all are busy.
  void PlayAt(const _vec3& position);
  // Deletes the OpenAL buffer (stopping the pool sources that play it).
  void ReleaseBuffer();
};

extern _intrusive_list<_sound_descriptor, &_sound_descriptor::link> sound_list;

// True when an OpenAL context is current; the first time there is none, logs it.
bool SoundContextAvailable();

// The pool of sources, every one either free or playing.
void CreateSoundSources();
void RecycleStoppedSources();
// Stops and deletes the pool, the music source and buffer, and every descriptor's buffer.
void ShutdownSound();
uint32_t FreeSoundSourceCount();
uint32_t PlayingSoundSourceCount();

_sound_descriptor* NewSoundDescriptor(const char* name);
// The descriptor of the WAV file at path (the one made by an earlier import of the path when
// there is one), its samples uploaded when their format suits OpenAL. Null when the file does
// not open or there is no OpenAL context.
_sound_descriptor* ImportWaveSound(const char* path);

struct _music_state {
  uint32_t buffer = 0;
  uint32_t source = 0;
};
extern _music_state music;

// Decodes an Ogg Vorbis stream into 16-bit samples. False (logged with name) when it does not
// open or decode or has other than 1 or 2 channels; a chained link of other channels or rate
// ends the samples, and so does max_bytes (the rest is left out with one line).
bool DecodeOggVorbis(_stream& stream, const char* name, std::vector<uint8_t>& samples, int32_t& format, int32_t& rate,
                     uint64_t max_bytes = kMaxMusicBytes);
bool DecodeOggVorbis(const char* path, std::vector<uint8_t>& samples, int32_t& format, int32_t& rate);
// Replaces the music with the decoded file; on failure the current music plays on.
bool PlayMusicFile(const char* path, int32_t loop);
