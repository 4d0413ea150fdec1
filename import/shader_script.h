// Material scripts of BSP levels (".shader" files): per shader name, surface properties and
// texture stages. Only a small vocabulary is understood; everything else is skipped.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"

class _stream;

enum : int32_t { BSP_TCMOD_SCROLL = 0, BSP_TCMOD_SCALE = 1 };

struct _bsp_tcmod {
  int32_t type;  // BSP_TCMOD_SCROLL or BSP_TCMOD_SCALE
  float s;
  float t;
};

struct _bsp_shader_stage {
  _string texture_name;
  _string blend_source;
  _string blend_destination;
  float texture_scale[2] = {1.0f, 1.0f};
  uint8_t environment = 0;
  uint8_t wave = 0;
  int32_t wave_form = 0;
  float wave_base = 0.0f;
  float wave_amplitude = 0.0f;
  float wave_phase = 0.0f;
  float wave_frequency = 0.0f;
  uint8_t scroll = 0;
  _array<_bsp_tcmod> tcmods;  // in script order
  float alpha_threshold = 0.0f;
  uint8_t glow = 0;
  uint8_t clamp = 0;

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
  int32_t sky_id = -1;
  uint8_t polygon_offset = 0;
  uint8_t portal = 0;
  uint8_t lightmapped = 1;
  _array<_bsp_shader_stage*> stages;

  _bsp_shader() = default;
  _bsp_shader(const _bsp_shader&) = delete;
  _bsp_shader& operator=(const _bsp_shader&) = delete;
  ~_bsp_shader();
};

// Appends one shader per block of the script to the list (the caller owns them).
void ParseShaderScript(_array<_bsp_shader*>& shaders, _stream* stream);

// GL blend factor of a name ("GL_ONE", any case); 0 for anything else.
int BlendFactorFromName(const _string& name);
// Wave-table code of a form name ("sin" 0 ... "random" 5, any case); 9 for anything else.
int WaveFormFromName(const char* name);
