// Material scripts of BSP levels (".shader" files): per shader name, surface properties and
// texture stages. Only a small vocabulary is understood; everything else is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/engine_strings.h"

class _stream;

enum : int32_t { BSP_TCMOD_SCROLL = 0, BSP_TCMOD_SCALE = 1, BSP_TCMOD_STRETCH = 2 };

// The game's limits: a shader has at most this many stages, a stage this many "tcMod" lines
// (of any kind). Further ones are left out, with a line naming the shader.
constexpr uint32_t kBspMaxStages = 8;
constexpr uint32_t kBspMaxTcMods = 4;

// Where a stage's colour or alpha comes from ("rgbGen", "alphaGen"); a name not listed counts as
// identity. A colour that no "rgbGen" names stays BSP_GEN_DEFAULT: the game then takes identity
// or its identity light by the stage's blending.
enum : uint8_t {
  BSP_GEN_IDENTITY = 0,
  BSP_GEN_CONST = 1,
  BSP_GEN_WAVE = 2,
  BSP_GEN_VERTEX = 3,
  BSP_GEN_SPECULAR = 4,
  BSP_GEN_IDENTITY_LIGHTING = 5,
  BSP_GEN_EXACT_VERTEX = 6,
  BSP_GEN_ONE_MINUS_VERTEX = 7,
  BSP_GEN_DEFAULT = 8,
};
// "alphaFunc": the fragments a stage keeps.
enum : uint8_t { BSP_ALPHA_ALL = 0, BSP_ALPHA_GT0 = 1, BSP_ALPHA_LT128 = 2, BSP_ALPHA_GE128 = 3 };

// WaveFormFromName of a name that is no wave form: a wave without a table, which stays at its
// base.
constexpr int32_t BSP_WAVE_NONE = 9;

// A periodic value: WaveValue's form code (WAVE_SINE to WAVE_NOISE, or BSP_WAVE_NONE), base,
// amplitude, phase and frequency.
struct _bsp_wave {
  int32_t form = BSP_WAVE_NONE;
  float base = 0.0f;
  float amplitude = 0.0f;
  float phase = 0.0f;
  float frequency = 0.0f;
};

struct _bsp_tcmod {
  int32_t type;  // BSP_TCMOD_SCROLL, BSP_TCMOD_SCALE or BSP_TCMOD_STRETCH
  float s;
  float t;
  _bsp_wave wave;  // stretch: the factor the picture shrinks by about its centre
};

struct _bsp_shader_stage {
  _string texture_name;  // "map", "clampmap", or the first frame of "animMap"
  _string blend_source;
  _string blend_destination;
  float texture_scale[2] = {1.0f, 1.0f};
  uint8_t environment = 0;
  uint8_t wave = 0;     // "rgbGen wave": the colour follows rgb_wave
  _bsp_wave rgb_wave;
  uint8_t scroll = 0;
  _array<_bsp_tcmod> tcmods;  // in script order
  float alpha_threshold = 0.0f;
  uint8_t glow = 0;
  uint8_t clamp = 0;
  // The still picture of the stage: its colour ("rgbGen": the wave is rgb_wave) and alpha
  // ("alphaGen"), the fragments it keeps, and whether it is a detail layer.
  uint8_t rgb_gen = BSP_GEN_DEFAULT;
  float rgb_const[3] = {1.0f, 1.0f, 1.0f};
  uint8_t alpha_gen = BSP_GEN_IDENTITY;
  float alpha_const = 1.0f;
  _bsp_wave alpha_wave;
  uint8_t alpha_func = BSP_ALPHA_ALL;
  uint8_t detail = 0;
  // "depthFunc equal": drawn only where the depth equals the surface's own.
  uint8_t depth_equal = 0;

  _bsp_shader_stage() = default;
  _bsp_shader_stage(const _bsp_shader_stage&) = delete;
  _bsp_shader_stage& operator=(const _bsp_shader_stage&) = delete;
  ~_bsp_shader_stage() { tcmods.Free(); }
};

struct _bsp_shader {
  _string name;
  uint8_t translucent = 0;
  uint8_t animated = 0;
  uint8_t nonsolid = 0;
  uint8_t sky = 0;
  float fog_color[3] = {0.5f, 0.5f, 0.5f};
  int32_t cull_mode = 0;  // 1 back, 2 none
  _string sky_box_name;
  // "skyParms"' second word: the height of the cloud layers over the eye (a missing or
  // non-positive height counts as 128).
  float sky_cloud_height = 128.0f;
  int32_t sky_id = -1;
  uint8_t polygon_offset = 0;
  uint8_t portal = 0;
  uint8_t lightmapped = 1;
  _array<_bsp_shader_stage*> stages;
  // "deformVertexes move x y z form base amplitude phase frequency": the faces move along the
  // vector by the wave's value.
  uint8_t deform_move = 0;
  float move_vector[3] = {0.0f, 0.0f, 0.0f};
  _bsp_wave move_wave;
  // "deformVertexes autosprite": each quad of its faces is a sprite turned to the eye, showing
  // its whole picture.
  uint8_t autosprite = 0;

  _bsp_shader() = default;
  _bsp_shader(const _bsp_shader&) = delete;
  _bsp_shader& operator=(const _bsp_shader&) = delete;
  ~_bsp_shader();
};

// Whether a shader of that name (length bytes, no NUL) is wanted.
using _shader_name_filter = std::function<bool(const char* name, size_t length)>;

// Appends one shader per block of the script to the list (the caller owns them); stages and
// "tcMod" lines past the limits above are left out. With a filter, a shader it does not want
// is read and left out: a level keeps only the shaders it names, however many a script holds.
void ParseShaderScript(_array<_bsp_shader*>& shaders, _stream* stream, const _shader_name_filter& wanted = nullptr);

// GL blend factor of a name ("GL_ONE", any case); 0 for anything else.
int BlendFactorFromName(const _string& name);
// Wave-table code of a form name ("sin" 0 ... "random" 5, any case); 9 for anything else.
int WaveFormFromName(const char* name);
