// Bytes become calls of the actor script functions, projectiles and world steps in a running
// engine: numbers that are NaN, infinite, huge or negative, texts, ids of live and deleted
// actors and of other objects. Needs an X display (xvfb-run) for the GL context.
#include <AL/al.h>
#include <AL/alc.h>
#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "gameplay/projectile.h"
#include "scene/shape.h"
#include "world/physics.h"
#include "world/room_graph.h"

#ifndef TAMBER_SOURCE_DIR_DEFAULT
// This is used when the TAMBER_SOURCE_DIR environment variable is unset; Start copies the gamedata
// folder found below it.
#define TAMBER_SOURCE_DIR_DEFAULT "."
#endif

namespace {

namespace fs = std::filesystem;

// These are candidates only: Start keeps just those the console sees as non-nil globals, so a name
// the engine lacks uses up no input bytes.
const char* const kActorFunctions[] = {
    "IsActorUserControlled", "SetUserControlledActor", "SetActorInFocus", "CreateActor", "CloneActor",
    "DeleteActor", "ActivateSpawn", "DeactivateSpawn", "DeleteActorAllMeshes", "SetActorf", "SetActorui",
    "GetActorf", "GetActorui", "GetActorScriptParameterf", "GetActorScriptParameter", "GetActorHealth",
    "GetActorAction", "GetActorPosition", "GetActorMatrix", "SetActorPosition", "SetActorMatrix",
    "SetActorOrientationFromEuler", "MoveActorAlongAxis", "MoveActorAlongAxisGlobal", "RotateActorAroundAxis",
    "SetActorScriptName", "SetActorScriptFunctionName", "GetActorScriptName", "GetActorScriptFunctionName",
    "ReloadActorScript", "ActorUse", "ActorThrow", "ActorPick", "ActorIdleTyping", "ActorMelee",
    "ActorGotoTargetNode", "SetActorTargetNode", "GetActorTargetNode", "SearchActorNode", "CanActorSeeNode",
    "SearchActorNearestRoomGraphNode", "SearchActorNearestActor", "AddActorToActorInventory",
    "RemoveActorFromActorInventory", "SearchInventory", "ActorBeingDamaged", "ActorHasBeenDamaged", "ActorHeal",
    "AddSpellToActor", "ImportSkeletalController", "AddSkeletalControllerToActor",
};

// These are Lua source, not C numbers: "0/0", "1/0" and "-1/0" evaluate to NaN and the two
// infinities, and "2^31" and above evaluate to floats.
const char* const kNumbers[] = {
    "0",    "1",     "-1",   "2",    "3",     "0.5",   "-0.5",  "63",     "64",      "127",
    "128",  "255",   "256",  "1e9",  "-1e9",  "2^31",  "2^32",  "2^53",   "1e38",    "1e300",
    "-1e300", "0/0", "1/0",  "-1/0", "-0.0",  "4",     "5",     "20",     "21",      "22",
};

// Each entry is a Lua string literal that includes its quotes. "a%sb%n" goes through Run's
// doubling of '%', "\"\\0\"" is a one-byte string holding NUL, and the 300-'x' entry gives a long
// name.
const std::string kTexts[] = {
    "\"humanoid\"", "\"object\"",  "\"brute\"",          "\"walker\"",       "\"\"",
    "\"fz_h\"",     "\"fz_o\"",    "\"fz_d\"",           "\"fz_room\"",      "\"rhang_tag_bone\"",
    "\"a%sb%n\"",   "\"../x\"",    "\"data://x.lua\"",   "\"" + std::string(300, 'x') + "\"", "\"fireball_spell\"",
    "\"fz_h#1\"",   "\"init\"",    "\"data://fz.gla\"",  "\"update\"",       "\"\\0\"",
};

// Ids: live actors, a deleted one, the room, and numbers that name nothing.
const char* const kObjects[] = {"a1", "a2", "a3", "d1", "room", "0", "12345", "a1 + 1"};

// Values of other Lua types: nil, tables, a boolean and the global print.
const char* const kOther[] = {"nil", "{}", "true", "print", "{1, 2}"};

std::vector<const char*> functions;  // those the engine registers
tamberSDK* engine = nullptr;

void Quiet(const char*, ...) {}

// Reads the input from front to back. Past the end, Next yields 0, so a call or number that is cut
// short is completed with the first choice instead of stopping.
struct _bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

// A kind byte mod 5 is followed by an index byte: bytes 7, 3 give kind 2 and kTexts[3], "walker".
// Kind 3 makes an integer from -16 to 239.
std::string Argument(_bytes& b) {
  const uint8_t kind = b.Next();
  switch (kind % 5) {
    case 0: return kNumbers[b.Next() % std::size(kNumbers)];
    case 1: return kObjects[b.Next() % std::size(kObjects)];
    case 2: return kTexts[b.Next() % std::size(kTexts)];
    case 3: return std::to_string(static_cast<int>(b.Next()) - 16);
    default: return kOther[b.Next() % std::size(kOther)];
  }
}

// Bytes 0 to 15 pick the table's special values. Any other byte is read as a signed byte times
// 0.25, so 200 becomes -56 and then -14.
float Number(_bytes& b) {
  static const float kValues[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, -10.0f, 1e30f, -1e30f, 3e38f,
                                  __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e-30f, 60.0f, 200.0f, 5.0f};
  const uint8_t v = b.Next();
  return v < 16 ? kValues[v] : static_cast<float>(static_cast<int8_t>(v)) * 0.25f;
}

// The text is the format itself (a %s argument would arrive quoted), so '%' is doubled.
void Run(const std::string& lua) {
  std::string format;
  // For example, a%sb becomes a%%sb, which the formatting turns back into a%sb.
  for (char c : lua) {
    format += c;
    if (c == '%') format += '%';
  }
  engine->ConsoleCommand(format.c_str());
}

// Only the GL steps can make the set-up fail; without an OpenAL device or context it still returns
// true and runs without sound.
bool MakeContexts() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window* window = SDL_CreateWindow("tamber fuzz", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return false;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return false;
  SDL_GL_MakeCurrent(window, gl);
  glewExperimental = GL_TRUE;
  glewInit();
  // Drains errors left by glewInit, so later glGetError calls report only their own errors.
  while (glGetError() != GL_NO_ERROR) {
  }
  ALCdevice* device = alcOpenDevice(nullptr);
  ALCcontext* context = device ? alcCreateContext(device, nullptr) : nullptr;
  if (context) alcMakeContextCurrent(context);
  return true;
}

void Start() {
  // The last argument, 0, keeps any driver choice already set in the environment.
  setenv("ALSOFT_DRIVERS", "null", 0);
  if (!MakeContexts()) {
    std::fprintf(stderr, "fuzz_actor_calls: no GL context (run under xvfb-run)\n");
    std::abort();
  }
  const char* source = std::getenv("TAMBER_SOURCE_DIR");
  const fs::path gamedata = fs::path(source ? source : TAMBER_SOURCE_DIR_DEFAULT) / "gamedata";
  // The game data is copied into a fresh temporary folder, so whatever the engine writes while
  // fuzzing stays out of the source tree.
  char pattern[] = "/tmp/tamber_fuzz_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) std::abort();
  fs::copy(gamedata, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string options = std::string("datapath = \"") + dir + "/\"\nwidth = 64\nheight = 64\n";
  engine = new tamberSDK(options.c_str(), Quiet, nullptr);

  // A room with a floor and a wall that rebounds every kind, for actors and projectiles.
  _room_graph_node* room = room_graph.CreateRoom("fz_room", 0, 0, 0);
  // Corner i takes x from bit 0, y from bit 1 and z from bit 2, so i = 5 sits at (20, -20, 10).
  for (int i = 0; i < 8; ++i) {
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 p = {(i & 1) ? 20.0f : -20.0f, (i & 2) ? 20.0f : -20.0f, (i & 4) ? 10.0f : -1.0f};
    corner->SetLocalTransform(&p, nullptr);
  }
  const struct {
    const char* name;
    _vec3 half, at;
  } boxes[] = {{"floor", {20, 20, 0.5f}, {0, 0, -0.5f}}, {"wall", {0.5f, 20, 10}, {10, 0, 5}}};
  for (const auto& b : boxes) {
    _shape2* s = AddShapeNode(room, b.name, false, nullptr, false);
    s->shape_type = SHAPE_BOX;
    s->size[0] = b.half.x;
    s->size[1] = b.half.y;
    s->size[2] = b.half.z;
    s->SetLocalTransform(&b.at, nullptr);
    s->SetAllRebounds(true);
    s->SetAllHitFactors(1.0f);
    RebuildShapePhysics(s);
  }
  room->UpdateBounds();

  for (const char* name : kActorFunctions) {
    // The console's state has no base library: no type().
    Run(std::string("return ") + name + " ~= nil and 1 or 0");
    // The result text is "1" only for a defined function; any other text reads as 0.
    if (std::atoi(engine->GetConsoleResultString()) == 1) functions.push_back(name);
  }
  std::fprintf(stderr, "fuzz_actor_calls: %zu of %zu actor functions registered\n", functions.size(),
               std::size(kActorFunctions));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Start runs only once, on the first input.
  if (!engine) Start();
  // Every input starts from the same world: leftover projectiles and actors are removed, then four
  // fresh actors are made. The fourth is deleted at once, so d1 holds a stale id.
  FreeAllProjectiles();
  DeleteAllActors();
  Run("a1 = CreateActor(\"humanoid\", \"fz_h\") a2 = CreateActor(\"object\", \"fz_o\") "
      "a3 = CreateActor(\"brute\", \"fz_b\") d1 = CreateActor(\"walker\", \"fz_d\") "
      "room = SearchClass(\"fz_room\") SetActorPosition(a1, 0, 0, 1) SetActorPosition(a3, 3, 0, 1) DeleteActor(d1)");
  engine->Simulate(1.0f / 60.0f);

  _bytes b{data, size};
  // Pick values below functions.size() call a function, the next value steps the world and the
  // last one spawns a projectile; with 40 functions, byte 41 spawns a projectile.
  const size_t choices = functions.size() + 2;
  for (int op = 0; op < 48 && !b.Empty(); ++op) {
    const size_t pick = b.Next() % choices;
    if (pick < functions.size()) {
      std::string call = std::string(functions[pick]) + "(";
      // Zero to seven arguments, each one built by Argument.
      const int count = b.Next() % 8;
      for (int i = 0; i < count; ++i) call += (i ? ", " : "") + Argument(b);
      Run(call + ")");
    } else if (pick == functions.size()) {
      engine->Simulate(Number(b));
    } else {
      const _vec3 from = {Number(b), Number(b), Number(b)};
      const _vec3 velocity = {Number(b), Number(b), Number(b)};
      static const char* const kShooters[] = {"fz_h", "fz_o", "fz_b", "fz_d"};
      // A null shooter is still passed on, with a byte used as its id instead.
      _actor3* shooter = AsActor(FindClassByName(kShooters[b.Next() % 4]));
      const uint32_t kinds[] = {1, 2, 3, 4, 5, 6, 20, 21, 22, 23, 0, 127, 128, 200, 0xFFFFFFFFu, 0x80000000u};
      const _projectile_spec spec = {Number(b), Number(b), kinds[b.Next() % 16]};
      SpawnProjectile(from, velocity, shooter, shooter ? shooter->id : b.Next(), spec);
    }
  }
  engine->Simulate(1.0f / 60.0f);
  return 0;
}
