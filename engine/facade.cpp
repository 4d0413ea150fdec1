// Facade start-up and shut-down, and the console entry points.
#include "engine/tamber_sdk.h"

#include <GL/glew.h>
#include <AL/al.h>

#include <cstdarg>
#include <cstdio>

#include "core/engine_globals.h"
#include "core/format.h"
#include "core/gl_utils.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/script.h"
#include "core/stream.h"
#include "core/waves.h"
#include "engine/device_identity.h"
#include "engine/render.h"
#include "engine/script_registration.h"
#include "engine/simulate.h"
#include "engine/user_input.h"
#include "gameplay/actor.h"
#include "gameplay/bsp_entities_spawn.h"
#include "gameplay/projectile.h"
#include "gameplay/legacy_level_start.h"
#include "gameplay/actor_animation.h"
#include "gameplay/sound.h"
#include "import/mesh_import_formats.h"
#include "scene/animation_path.h"
#include "scene/bitmap_font.h"
#include "scene/camera.h"
#include "scene/default_textures.h"
#include "scene/material.h"
#include "scene/mesh_utilities.h"
#include "scene/skeletal_controller.h"
#include "scene/sky.h"
#include "scene/trail_renderer.h"
#include "world/bsp_level.h"
#include "world/influence.h"
#include "world/physics.h"
#include "engine/render_probes.h"
#include "world/room_graph.h"
#include "world/room_graph2.h"
#include "world/room_kits.h"

namespace {

// Room for 2047 characters plus the terminator; a longer command is refused as a whole.
constexpr size_t kConsoleBufferSize = 2048;

// Whether the last ConsoleCommand was refused or raised a Lua error.
bool console_command_failed = false;

// Installed as render_hooks.user_controlled_actor; gives null when no actor is steered.
_class* SteeredActor() { return user_controlled_actor; }

// Distance from the camera to the steered actor's aim point, measured along the first column of
// the camera placement. Example: eye at the origin, that column (1, 0, 0) and aim point (5, 3, 0)
// give 5. Without a steered actor the answer is 1.
float AimPointDistance(const _camera& camera) {
  if (!user_controlled_actor) return 1.0f;
  const _mat4& p = camera.placement;
  const _vec3 forward = {p.m[0], p.m[1], p.m[2]};
  const _vec3 eye = {p.m[12], p.m[13], p.m[14]};
  _vec3 offset;
  SubVec3(offset, user_controlled_actor->aim_point, eye);
  return Dot(offset, forward);
}

// Fills the hook records that actor and render code call through; the constructor runs it before
// the options script and any loading.
void InstallActorLinks() {
  InstallActorHooks();
  InstallBSPSpawnHooks();
  InstallLegacyLevelHooks();
  actor_hooks.set_spectator_placement = SetSpectatorPlacement;
  render_hooks.user_controlled_actor = SteeredActor;
  render_hooks.focus_distance = AimPointDistance;
}

// Start values, overwritten from the options script's globals in the constructor.
struct _options {
  int32_t width = 320;
  int32_t height = 240;
  int32_t width2 = 320;
  int32_t height2 = 320;
  int32_t num_threads = 1;
  _string datapath;
  _string shader_defines;
};

}  // namespace

tamberSDK::tamberSDK(const char* options_text, LogFunction log, FrameFunction frame) {
  _options options;
  // The modules reach the ones above them through tables and hook records filled here.
  InstallScriptFunctionTable();
  InstallLightInfluenceHooks();
  InstallBSPNavigationHooks();
  InstallMeshImporters();
  InstallDialogueInputHook();
  InstallActorLinks();
  InstallActorAnimationHooks();
  render_hooks.bone_skin = SkeletonBoneSkin;
  InstallProbeRenderHooks();
  // Null arguments keep whatever logger and frame callback were already set.
  if (log) engine_log = log;
  if (frame) frame_callback = frame;

  CreateGlobalScript();
  _string ignored;
  // The options text is run as Lua; its globals are what the reads below take, and its result text
  // is discarded.
  RunLuaText(options_text ? options_text : "", ignored);

  GetGlobalString(options.datapath, "datapath");
  GetGlobalInteger(options.width, "width");
  GetGlobalInteger(options.height, "height");
  GetGlobalInteger(options.width2, "width2");
  GetGlobalInteger(options.height2, "height2");
  GetGlobalInteger(options.num_threads, "num_threads");
  GetGlobalString(options.shader_defines, "shader_defines");

  engine_log(".info: datapath=%s", options.datapath.text);
  engine_log(".info: width=%d", options.width);
  engine_log(".info: height=%d", options.height);
  engine_log(".info: width2=%d", options.width2);
  engine_log(".info: height2=%d", options.height2);
  engine_log(".info: num_threads=%d", options.num_threads);

  // glibc's threads need no process attach.
  AddIORoot("data://", options.datapath.text);

  LogAudioInfo();
  ProbeGlCapabilities();
  BuildWaveTables();
  // Strings from the GL and AL drivers; a GL context must be current here.
  device_identity.gl_vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  device_identity.gl_renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  device_identity.gl_version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  device_identity.al_vendor = alGetString(AL_VENDOR);
  device_identity.al_renderer = alGetString(AL_RENDERER);
  device_identity.al_version = alGetString(AL_VERSION);
  // Only printed; start-up carries on.
  if (!glIsProgram || !glCheckFramebufferStatus) std::printf("!!!error: no GLSL or FBO support!\n");

  // Resize runs before any program is built.
  Resize(options.width, options.height, options.width2, options.height2);

  // Programs are registered first and then all built with the defines from the options.
  RegisterEngineGlslPrograms();
  RegisterBSPGlslPrograms();
  BuildAllGlslPrograms(options.shader_defines.text);
  CreateSoundSources();

  InitPhysics({options.num_threads, 3, 3, false});

  ClearSkies();
  trail_renderer.Init(50);
  // Created only when not already present.
  if (!room_graph2) room_graph2 = new _room_graph2();
  BuildUnitSphere();

  // Rows of uploaded pixel data are taken as tightly packed, so textures of any width upload
  // correctly.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glDepthFunc(GL_LESS);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_NICEST);
  glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
  alListener3f(AL_POSITION, -100.0f, -100.0f, 100.0f);

  LoadStartupFonts();
  CreateDefaultTextures();
  CreateDefaultMaterial();
  room_graph.CreateRoomKit();
  room_graph.CreatePropKit();
  LoadVignetteTexture();
}

tamberSDK::~tamberSDK() {
  FreeAllProjectiles();
  DeleteAllActors();
  DeleteAllAnimationPaths();
  delete room_graph2;
  // The level's buffers, textures and bodies go while the host's context is still current.
  room_graph.ReleaseBSP();
  room_graph.DeleteAllRooms();
  // Probe cube maps are the host's context's textures.
  room_graph.DeleteLightprobes();
  room_graph.DeleteEnvprobes();
  ShutdownSound();
  DeleteAllGlslPrograms();
  // What the engine made and no owner above holds: the skies, the scripts' own scripts, and
  // the shared resources (clips, sounds, imported and kit geometry, then the materials the
  // geometry used); their GL and AL objects go while the host's contexts are current.
  ClearSkies();
  DeleteGlobalScript();
  for (int32_t type : {CT_SCRIPT, CT_ANIMATION_CLIP, CT_SOUND_DESCRIPTOR, CT_MESH_DESCRIPTOR, CT_GMATERIAL})
    DeleteRegisteredObjectsOfType(type);
  // glibc's threads need no thread detach.
}

// Assignment copies nothing and returns the object unchanged.
tamberSDK& tamberSDK::operator=(const tamberSDK&) { return *this; }

void* tamberSDK::ConsoleCommand(const char* format, ...) {
  char buffer[kConsoleBufferSize];
  va_list args;
  va_start(args, format);
  // A length at or above the buffer size means the formatted text did not fit.
  size_t length = FormatText(buffer, sizeof buffer, format ? format : "", args);
  va_end(args);
  // Cleared first, so a refused command leaves an empty result.
  console_result.Assign("");
  if (length >= sizeof buffer) {
    // Running a cut-off chunk could do something other than what was asked.
    engine_log("!error: console command of %u characters refused, the limit is %u.\n",
               static_cast<unsigned>(length), static_cast<unsigned>(sizeof buffer - 1));
    console_command_failed = true;
    return nullptr;
  }
  // RunLuaText's result comes back cast to a pointer; it also writes the output text and the
  // failure flag.
  return reinterpret_cast<void*>(RunLuaText(buffer, console_result, &console_command_failed));
}

// Holds the last ConsoleCommand's output until the next command replaces it.
const char* tamberSDK::GetConsoleResultString() { return console_result.text; }

// Set by the last ConsoleCommand, whether it was refused or run.
bool tamberSDK::LastConsoleCommandFailed() { return console_command_failed; }

void tamberSDK::DebugInit(const char*) {}

void tamberSDK::DebugLoad(const char* text) { DebugInit(text); }

void tamberSDK::DebugAction(const char* text) {
  int a = 0, b = 0, c = 0;
  if (text) std::sscanf(text, "%d %d %d", &a, &b, &c);
}
