/*
 * Script bindings that check their Lua arguments through ScriptArgs and hand them to the sound
 * module: importing a WAV sound, playing a sound descriptor at a world point, and replacing the
 * music. Each function returns 0, so none pushes a result; when an argument check fails, the call
 * stops there.
 */
#include "gameplay/sound_script_functions.h"

#include <cstring>

#include "core/log.h"
#include "core/script_api.h"
#include "core/engine_strings.h"
#include "gameplay/sound.h"

namespace script {

int ImportSound(lua_State* L) {
  ScriptArgs args(L, "ImportSound");
  const char* file = nullptr;
  const char* second = nullptr;
  if (!args.Exactly(2) || !args.Text(1, file) || !args.Text(2, second)) return 0;
  // The extension after the last dot must match ".wav" under NameEquals, and a path with no dot is
  // refused too; "theme.ogg", for example, gets the log line that points at PlayMusic.
  const char* dot = std::strrchr(file, '.');
  if (!dot || !NameEquals(dot, ".wav")) {
    args.InvalidArgument(1);
    engine_log("'ImportSound' : %s is not a .wav file; sounds are read from WAV files (8 or 16-bit PCM, mono or "
               "stereo), and PlayMusic plays Ogg Vorbis files.\n", file);
    return 0;
  }
  // Checked before importing because ImportWaveSound also returns null without a context, which
  // would otherwise be reported as a missing file.
  if (!SoundContextAvailable()) return 0;
  if (!ImportWaveSound(file)) args.NotFound(file);
  return 0;
}

int PlaySoundAt(lua_State* L) {
  ScriptArgs args(L, "PlaySoundAt");
  if (!args.Exactly(4)) return 0;
  // A zero id is reported as an invalid first argument before As looks up the descriptor.
  if (args.Id(1) == 0) {
    args.InvalidArgument(1);
    return 0;
  }
  auto* sound = args.As<_sound_descriptor>(1, CT_SOUND_DESCRIPTOR, "CT_SOUND_DESCRIPTOR");
  _vec3 position;
  if (!sound || !args.Float(2, position.x) || !args.Float(3, position.y) || !args.Float(4, position.z)) return 0;
  sound->PlayAt(position);
  return 0;
}

int PlayMusic(lua_State* L) {
  ScriptArgs args(L, "PlayMusic");
  const char* file = nullptr;
  int32_t loop = 0;
  if (!args.Exactly(2) || !args.Text(1, file) || !args.Integer(2, loop)) return 0;
  // The result is dropped: on failure the music already playing carries on.
  PlayMusicFile(file, loop);
  return 0;
}

}  // namespace script
