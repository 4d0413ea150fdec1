#include "world/bsp_look.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/waves.h"
#include "import/shader_script.h"

static_assert(kBspMaxPasses >= kBspMaxStages, "every stage a script keeps can be a pass");

namespace {

bool IsLightmapStage(const _bsp_shader_stage& stage) { return NameEquals(stage.texture_name.text, "$lightmap"); }

bool Blends(const _bsp_shader_stage& stage) {
  uint32_t source, destination;
  BSPStageBlend(stage, source, destination);
  return source || destination;
}

// Multiplies what lies below by the stage's picture ("blendfunc filter").
bool Filters(const _bsp_shader_stage& stage) {
  uint32_t source, destination;
  BSPStageBlend(stage, source, destination);
  return (source == GL_DST_COLOR && destination == GL_ZERO) || (source == GL_ZERO && destination == GL_SRC_COLOR);
}

float Clamped(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Multiplies what lies below by the pass's colour: the factors read the destination's colour,
// or leave it alone and scale it by the source's ("blendfunc filter", GL_DST_COLOR GL_ONE,
// detail layers).
bool Multiplies(uint32_t source, uint32_t destination) {
  return source == GL_DST_COLOR || source == GL_ONE_MINUS_DST_COLOR ||
         (source == GL_ZERO && (destination == GL_SRC_COLOR || destination == GL_ONE_MINUS_SRC_COLOR));
}

// The stage's colour comes from the vertex colours.
bool VertexColoured(const _bsp_shader_stage& stage) {
  return stage.rgb_gen == BSP_GEN_VERTEX || stage.rgb_gen == BSP_GEN_EXACT_VERTEX ||
         stage.rgb_gen == BSP_GEN_ONE_MINUS_VERTEX;
}

// How a stage after an opaque pass of texture coordinates joins it as its second picture
// (BSP_SECOND_*): a picture of its own coordinates and constant light, added or multiplying.
uint8_t SecondKind(const _bsp_pass& pass, const _bsp_shader_stage& stage, bool sprites) {
  if (pass.blend_source || pass.blend_destination || pass.coords != BSP_COORDS_TEXTURE || pass.alpha_func || sprites)
    return BSP_SECOND_NONE;
  if (IsLightmapStage(stage) || stage.environment || stage.alpha_func || VertexColoured(stage)) return BSP_SECOND_NONE;
  uint32_t source, destination;
  BSPStageBlend(stage, source, destination);
  if (source == GL_ONE && destination == GL_ONE) return BSP_SECOND_ADD;
  if (Filters(stage) || (source == GL_DST_COLOR && destination == GL_SRC_COLOR)) return BSP_SECOND_MULTIPLY;
  return BSP_SECOND_NONE;
}

// Colour and alpha of the stage at a standstill, its blending, kept fragments and depth test.
void StageLook(_bsp_pass& pass, const _bsp_shader_stage& stage) {
  if (stage.rgb_gen == BSP_GEN_CONST) {
    for (int k = 0; k < 3; ++k) pass.color[k] = Clamped(stage.rgb_const[k]);
  } else if (stage.rgb_gen == BSP_GEN_WAVE) {
    pass.color[0] = pass.color[1] = pass.color[2] = Clamped(BSPWaveAtRest(stage.rgb_wave));
  }
  if (stage.alpha_gen == BSP_GEN_CONST) pass.color[3] = Clamped(stage.alpha_const);
  if (stage.alpha_gen == BSP_GEN_WAVE) pass.color[3] = Clamped(BSPWaveAtRest(stage.alpha_wave));
  if (stage.alpha_gen == BSP_GEN_VERTEX) pass.alpha = BSP_ALPHAGEN_VERTEX;
  if (stage.alpha_gen == BSP_GEN_SPECULAR) pass.alpha = BSP_ALPHAGEN_SPECULAR;
  BSPStageBlend(stage, pass.blend_source, pass.blend_destination);
  pass.alpha_func = stage.alpha_func;
  pass.depth_equal = stage.depth_equal;
}

// The stage's texture modifiers at a standstill, in script order (scrolling has not moved
// yet, a stretch is at its wave's value).
void StageCoordinates(_bsp_pass& pass, const _bsp_shader_stage& stage) {
  float* a = pass.scale;
  float* b = pass.translate;
  for (const _bsp_tcmod& m : stage.tcmods) {
    if (m.type == BSP_TCMOD_SCALE) {
      a[0] *= m.s;
      a[1] *= m.t;
      b[0] *= m.s;
      b[1] *= m.t;
    } else if (m.type == BSP_TCMOD_STRETCH) {
      const float factor = BSPWaveAtRest(m.wave);
      if (factor == 0.0f) continue;
      const float k = 1.0f / factor;
      for (int i = 0; i < 2; ++i) {
        a[i] *= k;
        b[i] = b[i] * k + 0.5f - 0.5f * k;
      }
    }
  }
}

// The alpha reference of each alphaFunc code.
constexpr float kAlphaReference[4] = {0.0f, 0.0f, 0.5f, 0.5f};

_bsp_pass_state PassState(const _bsp_look& look, uint32_t k, bool lit, bool translucent) {
  const _bsp_pass& pass = look.passes[k];
  _bsp_pass_state state;
  state.texture = pass.texture;
  state.shows_lightmap = !pass.texture && pass.coords == BSP_COORDS_LIGHTMAP;
  const bool by_lightmap = lit && (pass.light == BSP_LIGHT_LIGHTMAP || pass.light == BSP_LIGHT_AUTO);
  state.by_lightmap = by_lightmap;
  const bool vertex_light =
      !by_lightmap && (pass.light == BSP_LIGHT_VERTEX || (pass.light == BSP_LIGHT_AUTO && look.vertex_lit));
  // Lightmaps, pictures of them and vertex colours hold half the game's light, so they take the
  // stage's light as it is; a constant light takes the game's white times it. A face without a
  // lightmap shows the game's white picture in a lightmap's place, and one that the compiler
  // lit by nothing takes the identity light.
  float light = kBspWhiteLight * pass.stage_light;
  if (by_lightmap || vertex_light || (lit && pass.coords == BSP_COORDS_LIGHTMAP)) light = pass.stage_light;
  if (pass.light == BSP_LIGHT_AUTO && !by_lightmap && !vertex_light) light = kBspIdentityLight;
  state.light_color[0] = state.light_color[1] = state.light_color[2] = light;
  int32_t alpha = pass.alpha;
  // Vertex colours bring their alpha unless the stage says where its alpha comes from.
  if (vertex_light && alpha == BSP_ALPHAGEN_CONSTANT) alpha = BSP_ALPHAGEN_VERTEX;
  state.blend = pass.blend_source || pass.blend_destination;
  state.blend_source = pass.blend_source;
  state.blend_destination = pass.blend_destination;
  // Only an opaque first pass of an opaque face writes depth; later passes lie on it.
  state.depth_write = !translucent && !state.blend && k == 0;
  state.depth_function = pass.depth_equal ? GL_EQUAL : GL_LEQUAL;
  state.reads_normals =
      pass.coords == BSP_COORDS_ENVIRONMENT || pass.coords == BSP_COORDS_SPRITE || alpha == BSP_ALPHAGEN_SPECULAR;
  const bool one_minus_vertex = pass.light == BSP_LIGHT_ONE_MINUS_VERTEX;
  state.reads_colours = vertex_light || one_minus_vertex || alpha == BSP_ALPHAGEN_VERTEX;
  state.emissive = k == 0;
  const int32_t test = pass.alpha_func < 4 ? pass.alpha_func : 0;
  state.codes[0] = pass.coords;
  state.codes[1] = by_lightmap        ? BSP_RGBGEN_LIGHTMAP
                   : vertex_light     ? BSP_RGBGEN_VERTEX
                   : one_minus_vertex ? BSP_RGBGEN_ONE_MINUS_VERTEX
                                      : BSP_RGBGEN_CONSTANT;
  state.codes[2] = alpha;
  state.codes[3] = test;
  std::memcpy(state.color, pass.color, sizeof state.color);
  state.translate_scale[0] = pass.translate[0];
  state.translate_scale[1] = pass.translate[1];
  state.translate_scale[2] = pass.scale[0];
  state.translate_scale[3] = pass.scale[1];
  state.mask[0] = kAlphaReference[test];
  const int32_t write = !state.blend                                              ? BSP_WRITE_OPAQUE
                        : Multiplies(pass.blend_source, pass.blend_destination) ? BSP_WRITE_MULTIPLIER
                                                                                  : BSP_WRITE_BLENDED;
  state.mask[3] = static_cast<float>(write);
  if (pass.second) {
    state.second = pass.second;
    state.second_texture = pass.second_texture;
    state.second_transform[0] = pass.second_translate[0];
    state.second_transform[1] = pass.second_translate[1];
    state.second_transform[2] = pass.second_scale[0];
    state.second_transform[3] = pass.second_scale[1];
    for (int i = 0; i < 3; ++i) state.second_color[i] = pass.second_color[i];
    state.second_color[3] = pass.second == BSP_SECOND_MULTIPLY ? 1.0f : 0.0f;
  }
  for (int emissive = 0; emissive < 2; ++emissive)
    state.programs[emissive] = BSPPassProgram(state.codes, emissive && state.emissive, pass.second != BSP_SECOND_NONE);
  return state;
}

}  // namespace

float BSPWaveAtRest(const _bsp_wave& wave) {
  if (wave.form < WAVE_SINE || wave.form > WAVE_NOISE) return wave.base;
  return WaveValue(wave.form, 0.0, wave.base, wave.amplitude, wave.phase, wave.frequency);
}

float BSPStageLight(const _bsp_shader_stage& stage) {
  switch (stage.rgb_gen) {
    case BSP_GEN_IDENTITY:
    case BSP_GEN_CONST:
    case BSP_GEN_EXACT_VERTEX:
      return 1.0f;
    case BSP_GEN_DEFAULT: {
      // By the source factor as named (GL_ONE, GL_ZERO included); a name not known is GL_ONE.
      const uint32_t source =
          stage.blend_source.Empty() ? GL_ONE : static_cast<uint32_t>(BlendFactorFromName(stage.blend_source));
      return source == GL_ONE || source == GL_SRC_ALPHA || source == 0 ? 0.5f : 1.0f;
    }
    default:
      return 0.5f;
  }
}

const _bsp_shader_stage* BSPColourStage(const _bsp_shader& shader) {
  for (const _bsp_shader_stage* stage : shader.stages)
    if (!stage->texture_name.Equals("$lightmap") && !stage->environment) return stage;
  return nullptr;
}

void BSPStageBlend(const _bsp_shader_stage& stage, uint32_t& source, uint32_t& destination) {
  source = destination = 0;
  if (stage.blend_source.Empty() || stage.blend_destination.Empty()) return;
  source = static_cast<uint32_t>(BlendFactorFromName(stage.blend_source));
  destination = static_cast<uint32_t>(BlendFactorFromName(stage.blend_destination));
  // An unknown name blends nothing; GL_ONE, GL_ZERO is the opaque default.
  if (!source && !destination) return;
  if (source == GL_ONE && destination == GL_ZERO) source = destination = 0;
}

_bsp_look BuildBSPLook(const _bsp_shader* shader, const _bsp_stage_texture& texture) {
  _bsp_look look;
  look.passes[0].light = BSP_LIGHT_AUTO;
  if (!shader || shader->sky) return look;
  look.sprite = shader->autosprite;
  std::vector<const _bsp_shader_stage*> stages;
  for (const _bsp_shader_stage* stage : shader->stages)
    if (!stage->texture_name.Empty()) stages.push_back(stage);
  if (stages.empty()) return look;
  const _bsp_shader_stage* colour = BSPColourStage(*shader);
  uint32_t count = 0;
  for (size_t k = 0; k < stages.size() && count < kBspMaxPasses;) {
    const _bsp_shader_stage& stage = *stages[k];
    const _bsp_shader_stage* next = k + 1 < stages.size() ? stages[k + 1] : nullptr;
    _bsp_pass pass;
    const _bsp_shader_stage* picture = &stage;
    if (!IsLightmapStage(stage) && !Blends(stage) && !VertexColoured(stage) && next && IsLightmapStage(*next) &&
        Filters(*next)) {
      // A picture laid down and the lightmap that filters it: the picture lit. Over a picture
      // that blends, the lightmap filters all below it, so it stays a pass of its own.
      StageLook(pass, stage);
      pass.light = BSP_LIGHT_LIGHTMAP;
      pass.stage_light = BSPStageLight(stage) * BSPStageLight(*next);
      k += 2;
    } else if (IsLightmapStage(stage) && stage.blend_source.Empty() && next && !IsLightmapStage(*next) &&
               !VertexColoured(*next) && Filters(*next)) {
      // The lightmap laid down and a picture filtering it: the same, drawn as one.
      StageLook(pass, *next);
      pass.blend_source = pass.blend_destination = 0;
      pass.light = BSP_LIGHT_LIGHTMAP;
      pass.stage_light = BSPStageLight(stage) * BSPStageLight(*next);
      picture = next;
      k += 2;
    } else {
      StageLook(pass, stage);
      if (stage.rgb_gen == BSP_GEN_VERTEX || stage.rgb_gen == BSP_GEN_EXACT_VERTEX) pass.light = BSP_LIGHT_VERTEX;
      if (stage.rgb_gen == BSP_GEN_ONE_MINUS_VERTEX) pass.light = BSP_LIGHT_ONE_MINUS_VERTEX;
      pass.stage_light = BSPStageLight(stage);
      k += 1;
    }
    if (IsLightmapStage(*picture)) {
      pass.coords = BSP_COORDS_LIGHTMAP;
    } else {
      pass.coords = picture->environment ? BSP_COORDS_ENVIRONMENT
                    : shader->autosprite  ? BSP_COORDS_SPRITE
                                          : BSP_COORDS_TEXTURE;
      StageCoordinates(pass, *picture);
      // The colour layer's picture is the material's; any other is the level's own.
      if (picture != colour && texture) {
        pass.texture = texture(picture->texture_name.text, picture->clamp != 0);
        if (!pass.texture) continue;
      }
    }
    if (k < stages.size()) {
      const _bsp_shader_stage& after = *stages[k];
      if (const uint8_t kind = SecondKind(pass, after, look.sprite)) {
        // Its picture missing, the stage is left out, as a pass of its own would be.
        const unsigned int picture_of = texture ? texture(after.texture_name.text, after.clamp != 0) : 0;
        if (picture_of || !texture) {
          _bsp_pass second;
          StageLook(second, after);
          StageCoordinates(second, after);
          uint32_t source, destination;
          BSPStageBlend(after, source, destination);
          float factor = BSPStageLight(after);
          if (kind == BSP_SECOND_ADD) factor *= kBspWhiteLight;
          if (source == GL_DST_COLOR && destination == GL_SRC_COLOR) factor *= 2.0f;
          pass.second = kind;
          pass.second_texture = picture_of;
          for (int i = 0; i < 2; ++i) {
            pass.second_scale[i] = second.scale[i];
            pass.second_translate[i] = second.translate[i];
          }
          for (int i = 0; i < 3; ++i) pass.second_color[i] = second.color[i] * factor;
        }
        k += 1;
      }
    }
    look.passes[count++] = pass;
  }
  look.pass_count = count ? count : 1;
  return look;
}

void FinishBSPLook(_bsp_look& look, bool translucent) {
  for (int lit = 0; lit < 2; ++lit)
    for (uint32_t k = 0; k < look.pass_count && k < kBspMaxPasses; ++k)
      look.states[lit][k] = PassState(look, k, lit != 0, translucent);
}

bool BSPCobweb(const char* shader_name) { return std::strstr(shader_name, "cobweb") != nullptr; }

_bsp_material_look BSPMaterialLook(const _bsp_shader& shader, const char* shader_name) {
  _bsp_material_look m;
  // The stage whose picture the colour layer shows decides its edges (a banner's stage after
  // its lightmap clamps as much as a first one).
  const _bsp_shader_stage* colour = BSPColourStage(shader);
  m.clamp = BSPCobweb(shader_name) || (colour && colour->clamp);
  m.translucent = shader.translucent != 0;
  if (shader.stages.count && !shader.stages[0]->blend_source.Empty() && !shader.stages[0]->blend_destination.Empty()) {
    m.blend_source = static_cast<uint32_t>(BlendFactorFromName(shader.stages[0]->blend_source));
    m.blend_destination = static_cast<uint32_t>(BlendFactorFromName(shader.stages[0]->blend_destination));
  }
  if (m.translucent && !m.blend_source && !m.blend_destination) {
    m.translucent = false;
    m.blend_missing = true;
  }
  // A first stage that blends lays the surface over what lies behind it, as the game draws
  // it, whether or not the script says "surfaceparm trans" (flames, additive glows).
  if (m.blend_source && m.blend_destination) m.translucent = true;
  if (m.blend_source == GL_ONE && m.blend_destination == GL_ZERO) m.translucent = false;
  if (shader.polygon_offset) m.translucent = m.polygon_offset = true;
  return m;
}

std::vector<_bsp_sky_layer> BSPSkyLayers(const _bsp_shader& shader, const char* shader_name) {
  std::vector<_bsp_sky_layer> layers;
  uint32_t stages = 0;
  for (const _bsp_shader_stage* stage : shader.stages) {
    if (IsLightmapStage(*stage) || stage->texture_name.Empty() || stage->texture_name.text[0] == '$') continue;
    if (++stages > kBspMaxSkyLayers) continue;
    _bsp_pass pass;
    StageLook(pass, *stage);
    StageCoordinates(pass, *stage);
    _bsp_sky_layer layer;
    layer.texture = stage->texture_name.text;
    layer.cloud_height = shader.sky_cloud_height;
    layer.scale[0] = pass.scale[0];
    layer.scale[1] = pass.scale[1];
    layer.blend_source = pass.blend_source;
    layer.blend_destination = pass.blend_destination;
    std::memcpy(layer.color, pass.color, sizeof layer.color);
    layers.push_back(layer);
  }
  if (stages > kBspMaxSkyLayers)
    engine_log("!warning: sky %s has %u cloud layers, the first %u are drawn.\n", shader_name, stages,
               kBspMaxSkyLayers);
  return layers;
}

std::string BspProgramDefines() {
  struct _define {
    const char* name;
    int32_t value;
  };
  static const _define codes[] = {
      {"BSP_COORDS_TEXTURE", BSP_COORDS_TEXTURE},       {"BSP_COORDS_LIGHTMAP", BSP_COORDS_LIGHTMAP},
      {"BSP_COORDS_ENVIRONMENT", BSP_COORDS_ENVIRONMENT}, {"BSP_COORDS_SPRITE", BSP_COORDS_SPRITE},
      {"BSP_RGBGEN_CONSTANT", BSP_RGBGEN_CONSTANT},     {"BSP_RGBGEN_VERTEX", BSP_RGBGEN_VERTEX},
      {"BSP_RGBGEN_LIGHTMAP", BSP_RGBGEN_LIGHTMAP},     {"BSP_RGBGEN_ONE_MINUS_VERTEX", BSP_RGBGEN_ONE_MINUS_VERTEX},
      {"BSP_WRITE_BLENDED", BSP_WRITE_BLENDED},         {"BSP_WRITE_OPAQUE", BSP_WRITE_OPAQUE},
      {"BSP_WRITE_MULTIPLIER", BSP_WRITE_MULTIPLIER},
      {"BSP_ALPHAGEN_CONSTANT", BSP_ALPHAGEN_CONSTANT}, {"BSP_ALPHAGEN_VERTEX", BSP_ALPHAGEN_VERTEX},
      {"BSP_ALPHAGEN_SPECULAR", BSP_ALPHAGEN_SPECULAR}, {"BSP_ALPHA_ALL", BSP_ALPHA_ALL},
      {"BSP_ALPHA_GT0", BSP_ALPHA_GT0},                 {"BSP_ALPHA_LT128", BSP_ALPHA_LT128},
      {"BSP_ALPHA_GE128", BSP_ALPHA_GE128},
  };
  std::string text;
  char line[96];
  // Floats with a decimal point, as GLSL wants them.
  const struct {
    const char* name;
    float value;
  } values[] = {{"LEVEL_LIGHT_SCALE", kBspLightScale},      {"LEVEL_TONE_EXPOSURE", kBspToneExposure},
                {"LEVEL_TONE_SHOULDER", kBspToneCurve[0]},   {"LEVEL_TONE_LINEAR", kBspToneCurve[1]},
                {"LEVEL_TONE_ANGLE", kBspToneCurve[2]},      {"LEVEL_TONE_TOE", kBspToneCurve[3]},
                {"LEVEL_TONE_TOE_NUMERATOR", kBspToneCurve[4]}, {"LEVEL_TONE_TOE_DENOMINATOR", kBspToneCurve[5]}};
  for (const auto& v : values) {
    std::snprintf(line, sizeof line, "#define %s %#.9g\n", v.name, static_cast<double>(v.value));
    text += line;
  }
  for (const _define& d : codes) {
    std::snprintf(line, sizeof line, "#define %s %d\n", d.name, d.value);
    text += line;
  }
  return text;
}

namespace {

// The pass program key, digit by digit: coords, rgb, alpha, test, emissive. Keys from
// kPlainPrograms on are those with a second picture: rgb, alpha, emissive (coords
// BSP_COORDS_TEXTURE, test BSP_ALPHA_ALL).
constexpr int kPassDigitCount = 5;
constexpr int32_t kPassDigits[kPassDigitCount] = {4, 4, 3, 4, 2};
const char* const kPassDefineNames[kPassDigitCount] = {"PASS_COORDS", "PASS_RGBGEN", "PASS_ALPHAGEN",
                                                       "PASS_ALPHA_TEST", "PASS_EMISSIVE"};
constexpr int32_t kPlainPrograms = 4 * 4 * 3 * 4 * 2;
static_assert(kPlainPrograms + 4 * 3 * 2 == kBspPassPrograms);
static_assert(PROGRAM_BSP_PASSES + kBspPassPrograms <= kGlslProgramSlots, "the pass programs must fit the registry");
static_assert(PROGRAM_BSP_PASSES + kBspPassPrograms - 1 == 1007, "core/glsl_programs.h names the last pass program");

int32_t Digit(int32_t value, int d) { return value >= 0 && value < kPassDigits[d] ? value : 0; }

}  // namespace

int32_t BSPPassProgram(const int32_t codes[4], bool emissive, bool second) {
  if (second && codes[0] == BSP_COORDS_TEXTURE && codes[3] == BSP_ALPHA_ALL)
    return PROGRAM_BSP_PASSES + kPlainPrograms + Digit(codes[1], 1) + 4 * (Digit(codes[2], 2) + 3 * (emissive ? 1 : 0));
  const int32_t values[kPassDigitCount] = {codes[0], codes[1], codes[2], codes[3], emissive ? 1 : 0};
  int32_t key = 0;
  for (int d = kPassDigitCount - 1; d >= 0; --d) key = key * kPassDigits[d] + Digit(values[d], d);
  return PROGRAM_BSP_PASSES + key;
}

std::string BSPPassDefines(int32_t program) {
  int32_t key = program - PROGRAM_BSP_PASSES;
  if (key < 0 || key >= kBspPassPrograms) return std::string();
  int32_t values[kPassDigitCount];
  const bool second = key >= kPlainPrograms;
  if (second) {
    key -= kPlainPrograms;
    values[0] = BSP_COORDS_TEXTURE;
    values[1] = key % 4;
    values[2] = key / 4 % 3;
    values[3] = BSP_ALPHA_ALL;
    values[4] = key / 12;
  } else {
    for (int d = 0; d < kPassDigitCount; ++d) {
      values[d] = key % kPassDigits[d];
      key /= kPassDigits[d];
    }
  }
  std::string text;
  char line[48];
  for (int d = 0; d < kPassDigitCount; ++d) {
    std::snprintf(line, sizeof line, "#define %s %d\n", kPassDefineNames[d], values[d]);
    text += line;
  }
  text += second ? "#define PASS_SECOND 1\n" : "#define PASS_SECOND 0\n";
  return text;
}
