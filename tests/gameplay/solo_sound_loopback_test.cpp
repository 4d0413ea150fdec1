// Sound on a loopback device: nothing plays or stops until the test renders samples, so the
// source pool, the mixing and the music can be checked exactly. Its own process, since the
// facade must start in this context.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/tamber_sdk.h"
#include "gameplay/sound.h"
#include "scene/camera.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "support/wav_writer.h"

namespace {

using namespace tamber_test;

// Output rate of the loopback context. Render turns seconds into frames with it, and Beep sizes
// its tone as kRate / 10 = 4410 samples, which is 0.1 s.
constexpr int kRate = 44100;

// The device, context and render entry point are opened once for the suite and shared by every
// test. The last test destroys the context and closes the device, so it has to stay last in
// declaration order.
ALCdevice* device = nullptr;
ALCcontext* context = nullptr;
LPALCRENDERSAMPLESSOFT render_samples = nullptr;
// Built only after the context is current. Resetting it in the last test is what releases the
// pool, the sounds and the music.
std::unique_ptr<tamberSDK> engine;

// Runs Lua on this file's facade (the shared helper would start one on the default device).
std::string RunLua(const std::string& lua) {
  // The text is the format (a %s argument would arrive quoted), so '%' is doubled.
  std::string format;
  // Example: "a % b" becomes "a %% b", which formatting turns back into a single '%'.
  for (char c : lua) format += c == '%' ? "%%" : std::string(1, c);
  engine->ConsoleCommand(format.c_str());
  return engine->GetConsoleResultString();
}

class LoopbackSound : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EnsureGlContext());
    // A missing extension fails the suite setup, so no test here runs on a real device.
    ASSERT_TRUE(alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"));
    // Extension entry points are fetched by name at run time instead of being linked.
    auto open_loopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render_samples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ASSERT_TRUE(open_loopback && render_samples);
    device = open_loopback(nullptr);
    ASSERT_NE(device, nullptr);
    // Stereo 16-bit at kRate, which matches the interleaved int16 buffers of Render. HRTF is off
    // so left and right come from plain panning. The trailing 0 ends the list.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, ALC_FALSE, 0};
    context = alcCreateContext(device, attributes);
    // The context must be current before the facade starts. The last test shows that without one,
    // sound stays off.
    ASSERT_TRUE(context && alcMakeContextCurrent(context));
    const std::string options = "datapath = \"" + DataRoot() + "\"\nwidth = 320\nheight = 240\n";
    engine = std::make_unique<tamberSDK>(options.c_str(), nullptr, nullptr);
  }

  // Mixes seconds of output; interleaved left, right.
  static std::vector<int16_t> Render(double seconds) {
    // Example: 0.2 s gives 8820 frames and 17640 int16 values. Rendering is the only thing that
    // advances the mixer's time.
    const int frames = static_cast<int>(std::lround(seconds * kRate));
    std::vector<int16_t> out(size_t(frames) * 2);
    // The count is in frames, not in single samples.
    render_samples(device, out.data(), frames);
    return out;
  }

  static std::string WriteData(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(DataRoot() + "sounds");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything imports it.
    std::ofstream(DataRoot() + "sounds/" + name, std::ios::binary) << bytes;
    return "data://sounds/" + name;
  }

  // A 0.1 s tone, imported once.
  static std::string Beep() {
    // A static local, so the file is written and imported only on the first call, and later tests
    // reuse that descriptor. After the facade is reset, the path is still returned but names no
    // sound.
    static const std::string path = [] {
      const std::string p = WriteData("beep.wav", PcmWav(1, kRate, 16, SineSamples16(kRate / 10, 1, kRate, 440, 0.5)));
      RunLua("ImportSound(\"" + p + "\", \"\")");
      return p;
    }();
    return path;
  }

  static ALint SourceValue(uint32_t source, ALenum what) {
    // -1 stays in place if the query sets nothing.
    ALint value = -1;
    alGetSourcei(source, what, &value);
    return value;
  }
};

TEST_F(LoopbackSound, SixtyFourSourcesPlayAndComeBackAfterTheyEnd) {
  const std::string play = "PlaySoundAt(SearchClass(\"" + Beep() + "\"), 1, 2, 3)";
  // The pool starts all free. The checks below show it holds 64 sources.
  ASSERT_EQ(FreeSoundSourceCount(), kSoundSourceCount);
  for (uint32_t i = 0; i < kSoundSourceCount; ++i) RunLua(play);
  EXPECT_EQ(PlayingSoundSourceCount(), 64u);
  EXPECT_EQ(FreeSoundSourceCount(), 0u);
  RunLua(play);  // the 65th finds no source
  EXPECT_EQ(PlayingSoundSourceCount(), 64u);
  EXPECT_EQ(FreeSoundSourceCount(), 0u);

  // 0.2 s outlasts the 0.1 s tone, so all 64 stop in the mixer. The counts change only when
  // Simulate recycles them.
  Render(0.2);
  EXPECT_EQ(PlayingSoundSourceCount(), 64u);  // until the next frame recycles them
  engine->Simulate(1.0f / 60.0f);
  EXPECT_EQ(PlayingSoundSourceCount(), 0u);
  EXPECT_EQ(FreeSoundSourceCount(), 64u);
  // A recycled source can be taken again straight away.
  RunLua(play);
  EXPECT_EQ(PlayingSoundSourceCount(), 1u);
  Render(0.2);
  engine->Simulate(1.0f / 60.0f);
  EXPECT_EQ(PlayingSoundSourceCount(), 0u);
}

TEST_F(LoopbackSound, SoundOnTheCamerasRightIsLouderOnTheRight) {
  engine->Simulate(1.0f / 60.0f);  // places the listener at the camera
  // The placement is column-major: m[12..14] is the position and m[4..6] is axis 1.
  const _mat4& m = main_camera.placement;
  // Axis 1 of the placement points left.
  const float x = m.m[12] - 5 * m.m[4], y = m.m[13] - 5 * m.m[5], z = m.m[14] - 5 * m.m[6];
  RunLua("PlaySoundAt(SearchClass(\"" + Beep() + "\"), " + std::to_string(x) + ", " + std::to_string(y) + ", " +
      std::to_string(z) + ")");
  // 0.08 s stays inside the 0.1 s tone, so every frame measured has sound.
  const std::vector<int16_t> out = Render(0.08);
  double left = 0, right = 0;
  // Sum of squares per channel; even indices are left, odd are right.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    left += double(out[i]) * out[i];
    right += double(out[i + 1]) * out[i + 1];
  }
  EXPECT_GT(right, 0.0);
  // A factor of 4 in RMS is about 12 dB louder on the right.
  EXPECT_GE(std::sqrt(right), 4.0 * std::sqrt(left)) << "left " << left << " right " << right;
  // Lets the beep finish and returns its source, so later tests find the whole pool free.
  Render(0.1);
  engine->Simulate(1.0f / 60.0f);
}

TEST_F(LoopbackSound, MusicPlaysAndAFailedTrackKeepsIt) {
  const std::string folder = OpenArenaFolder();
  ASSERT_FALSE(folder.empty());
  LogCapture log;
  RunLua("PlayMusic(\"file://" + folder + "music/OA01.ogg\", 1)");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  ASSERT_NE(music.source, 0u);
  const uint32_t first_buffer = music.buffer;
  ALint value = 0;
  alGetBufferi(first_buffer, AL_SIZE, &value);
  // Size, rate and channels are those of this track as it decodes.
  EXPECT_EQ(value, 16227964);
  alGetBufferi(first_buffer, AL_FREQUENCY, &value);
  EXPECT_EQ(value, 32000);
  alGetBufferi(first_buffer, AL_CHANNELS, &value);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(SourceValue(music.source, AL_LOOPING), AL_TRUE);

  const std::vector<int16_t> out = Render(1.0);
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
  // A peak above 1000 shows the track is really mixed, not silence.
  EXPECT_GT(peak, 1000);

  // A track that does not decode leaves the music as it was.
  log.Clear();
  // The file does not exist: one line is logged, and the current buffer, loop flag and playback
  // stay.
  RunLua("PlayMusic(\"data://music/missing.ogg\", 0)");
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  EXPECT_EQ(music.buffer, first_buffer);
  EXPECT_EQ(SourceValue(music.source, AL_SOURCE_STATE), AL_PLAYING);
  EXPECT_EQ(SourceValue(music.source, AL_LOOPING), AL_TRUE);

  // The next track takes its own loop flag, and the old samples are released.
  log.Clear();
  RunLua("PlayMusic(\"file:///usr/share/sounds/freedesktop/stereo/bell.oga\", 0)");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  EXPECT_NE(music.buffer, first_buffer);
  // The first track's buffer is deleted once the source has moved on to the new one.
  EXPECT_FALSE(alIsBuffer(first_buffer));
  EXPECT_EQ(SourceValue(music.source, AL_LOOPING), AL_FALSE);
  EXPECT_EQ(SourceValue(music.source, AL_SOURCE_STATE), AL_PLAYING);
  EXPECT_EQ(SourceValue(music.source, AL_BUFFER), static_cast<ALint>(music.buffer));
}

TEST_F(LoopbackSound, DeletingAPlayingSoundStopsItsSourceAndFreesItsBuffer) {
  const std::string path = WriteData("short.wav", PcmWav(1, kRate, 16, SineSamples16(kRate / 10, 1, kRate, 660, 0.5)));
  RunLua("ImportSound(\"" + path + "\", \"\")");
  _class* found = FindClassByName(path.c_str());
  ASSERT_EQ(found->type, CT_SOUND_DESCRIPTOR);
  auto* sound = static_cast<_sound_descriptor*>(found);
  const uint32_t buffer = sound->buffer;
  sound->PlayAt({0, 0, 0});
  ASSERT_EQ(PlayingSoundSourceCount(), 1u);
  // Clears any earlier error so the check below sees only what the delete raised.
  alGetError();
  // The delete happens while the source plays. OpenAL refuses to delete a buffer still attached to
  // a source, so the destructor must stop and detach it first.
  delete sound;
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_FALSE(alIsBuffer(buffer));
  // Lookup by a dead name gives an object of type CT_INVALID, not a null pointer.
  EXPECT_EQ(FindClassByName(path.c_str())->type, CT_INVALID);
  engine->Simulate(1.0f / 60.0f);  // the stopped source comes back without rendering
  EXPECT_EQ(PlayingSoundSourceCount(), 0u);
  EXPECT_EQ(FreeSoundSourceCount(), kSoundSourceCount);
}

TEST_F(LoopbackSound, ShutdownReleasesEverythingAndNoContextMeansNoSound) {
  // At the reset, this beep is playing and the music from the earlier test is still loaded.
  RunLua("PlaySoundAt(SearchClass(\"" + Beep() + "\"), 0, 0, 0)");
  _class* beep = FindClassByName(Beep().c_str());
  ASSERT_EQ(beep->type, CT_SOUND_DESCRIPTOR);
  const uint32_t sound_buffer = static_cast<_sound_descriptor*>(beep)->buffer;
  const uint32_t music_source = music.source, music_buffer = music.buffer;
  ASSERT_TRUE(alIsBuffer(sound_buffer) && alIsSource(music_source) && alIsBuffer(music_buffer));

  // Destroying the facade shuts sound down.
  engine.reset();
  EXPECT_FALSE(alIsBuffer(sound_buffer));
  EXPECT_FALSE(alIsSource(music_source));
  EXPECT_FALSE(alIsBuffer(music_buffer));
  EXPECT_EQ(music.source, 0u);
  // The sound itself went with the facade.
  EXPECT_EQ(FindClassByName(Beep().c_str())->type, CT_INVALID);
  // The pool is emptied, not just returned to free.
  EXPECT_EQ(FreeSoundSourceCount() + PlayingSoundSourceCount(), 0u);

  // With no context current, each of the calls below must do nothing.
  alcMakeContextCurrent(nullptr);
  LogCapture log;
  CreateSoundSources();
  EXPECT_EQ(ImportWaveSound("data://sounds/beep2.wav"), nullptr);
  EXPECT_FALSE(PlayMusicFile("file:///usr/share/sounds/freedesktop/stereo/bell.oga", 0));
  RecycleStoppedSources();
  ShutdownSound();
  // Five calls, but only one warning line.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"!warning: no current OpenAL context, sound is off.\n"});
  EXPECT_EQ(FreeSoundSourceCount(), 0u);

  // This closes the suite's device, so no test can follow this one.
  alcDestroyContext(context);
  alcCloseDevice(device);
}

}  // namespace
