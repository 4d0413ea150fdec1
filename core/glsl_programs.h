// GLSL program registry: 1024 slots addressed by small ids. Registration records where a
// program's sources are; building compiles and links every registered slot. Every stage gets
// the same prelude (version line, precision block, engine-wide defines, glsl_math.h, slot
// defines) and every program binds the engine's vertex attributes to fixed locations and
// looks its uniforms up once, so renderers set uniforms by field.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"

class _stream;

constexpr int32_t kGlslProgramSlots = 1024;

// Program ids. The facade registers the first table (RegisterEngineGlslPrograms) and the level
// programs 70 to 72 (RegisterBSPGlslPrograms, with the level's defines); the tools
// and the baker register theirs when they first need them.
constexpr int32_t PROGRAM_SIMPLE = 0;
constexpr int32_t PROGRAM_SIMPLE_TEXTURED = 1;
constexpr int32_t PROGRAM_SIMPLE2 = 3;
constexpr int32_t PROGRAM_SIMPLE2_LIGHTMAPPED = 4;
constexpr int32_t PROGRAM_SIMPLE2_SKELETAL = 5;
constexpr int32_t PROGRAM_SIMPLE2_MIRROR = 6;
constexpr int32_t PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR = 7;
constexpr int32_t PROGRAM_SKY = 8;
constexpr int32_t PROGRAM_SKY_HDR = 9;
constexpr int32_t PROGRAM_SAO = 43;
constexpr int32_t PROGRAM_GLOW = 44;
constexpr int32_t PROGRAM_GLOW_DOF = 45;
constexpr int32_t PROGRAM_DOWNSAMPLE = 46;
constexpr int32_t PROGRAM_GLOW_FILTER = 47;
constexpr int32_t PROGRAM_GLOW_BLUR = 48;
constexpr int32_t PROGRAM_PP_ONLY_TEXTURING = 49;
constexpr int32_t PROGRAM_BARREL_DISTORTION = 50;
constexpr int32_t PROGRAM_ANAGLYPH = 51;
constexpr int32_t PROGRAM_BSP = 70;
constexpr int32_t PROGRAM_BSP_MIRROR = 71;
constexpr int32_t PROGRAM_BSP_TRANSPARENT = 72;
constexpr int32_t PROGRAM_SKY_DYNAMIC_CLOUDS = 91;
constexpr int32_t PROGRAM_SIMPLE2_EDITOR = 92;
constexpr int32_t PROGRAM_COMPUTE_TEST = 100;  // development only, never registered
constexpr int32_t PROGRAM_FONT = 128;
constexpr int32_t PROGRAM_VOLUMETRIC_LINE = 300;
constexpr int32_t PROGRAM_BILLBOARD = 301;
constexpr int32_t PROGRAM_QUAD_DISPLACEMENT = 400;      // development only, never registered
constexpr int32_t PROGRAM_TRIANGLE_DISPLACEMENT = 401;  // development only, never registered
constexpr int32_t PROGRAM_PHONG_TESSELLATION = 402;     // development only, never registered
constexpr int32_t PROGRAM_BEZIER_TESS = 403;
constexpr int32_t PROGRAM_RADIOSITY_HEMICUBE = 512;
constexpr int32_t PROGRAM_RADIOSITY_LIGHTPROBE = 515;
constexpr int32_t PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT = 516;
constexpr int32_t PROGRAM_RADIOSITY_LIGHTPROBE_TEST = 517;
constexpr int32_t PROGRAM_RADIOSITY_LIGHTPROBE_2 = 518;
constexpr int32_t PROGRAM_LIGHTPROBE_SPECULAR = 519;
constexpr int32_t PROGRAM_RADIOSITY_HEMICUBE_LIGHT = 520;
constexpr int32_t PROGRAM_UV_TRIANGLE_RENDER = 521;
constexpr int32_t PROGRAM_RADIOSITY_COMPUTE = 522;
// Level passes: one program per combination of a pass's codes, 600 to 1007 (the level module's
// kBspPassPrograms of them), registered and built when a level first needs it.
constexpr int32_t PROGRAM_BSP_PASSES = 600;

// Slot kinds.
constexpr int32_t GLSL_KIND_PAIR = 0;         // vertex + fragment (+ optional geometry) files
constexpr int32_t GLSL_KIND_SHADER_FILE = 1;  // one ".shader" file holding every stage
constexpr int32_t GLSL_KIND_COMPUTE = 2;      // one compute ".shader" file

// Fixed vertex attribute locations, bound before every link.
enum _glsl_attribute : uint32_t {
  ATTRIBUTE_POSITION = 0,
  ATTRIBUTE_TEXCOORD = 1,
  ATTRIBUTE_NORMAL = 2,
  ATTRIBUTE_TANGENT = 3,
  ATTRIBUTE_COLOR = 4,
  ATTRIBUTE_BONE_INDICES = 5,
  ATTRIBUTE_BONE_WEIGHTS = 6,
  ATTRIBUTE_LUMEX0 = 7,
  ATTRIBUTE_LUMEX1 = 8,
  ATTRIBUTE_LUMEX2 = 9,
};
constexpr int kGlslAttributeCount = 10;
// Attribute names by location.
extern const char* const glsl_attribute_names[kGlslAttributeCount];

// A built program. Each uniform location is -1 when the program lacks that uniform.
struct _glsl_program {
  uint32_t program = 0;  // GL program name
  _string reserved_text[2];  // never filled

  // Transforms and per-draw values.
  int32_t mvp = -1;
  int32_t view_pos = -1;
  int32_t forward_vector = -1;
  int32_t model = -1;
  int32_t inv_model = -1;
  int32_t mv = -1;
  int32_t shadow_matrix = -1;
  int32_t time = -1;
  int32_t offset_2d = -1;
  int32_t hdr_params = -1;
  int32_t specular_color = -1;
  int32_t specular_dir = -1;
  int32_t inv_mvp = -1;
  int32_t proj = -1;
  int32_t ldr_scale = -1;
  int32_t instance_positions = -1;
  int32_t instance_parameters = -1;
  int32_t view_matrix = -1;

  // Samplers.
  int32_t color_map = -1;
  int32_t normal_map = -1;
  int32_t mask_map = -1;
  int32_t env_map = -1;
  int32_t depth_map = -1;
  int32_t bones_x = -1;
  int32_t bones_y = -1;
  int32_t bones_z = -1;
  int32_t shadow_map = -1;
  int32_t light_map0 = -1;
  int32_t light_map1 = -1;
  int32_t light_map2 = -1;
  int32_t emissive_map = -1;
  int32_t glow_map0 = -1;
  int32_t glow_map1 = -1;
  int32_t glow_map2 = -1;
  int32_t glow_map3 = -1;
  int32_t mirror_map = -1;
  int32_t ssao_map = -1;

  // Colours, lights and material parameters.
  int32_t color = -1;
  int32_t light_color = -1;
  int32_t light_position = -1;
  int32_t depth_parameters = -1;
  int32_t mask_parameters = -1;
  int32_t attenuation_parameter = -1;
  int32_t light_x = -1;
  int32_t light_y = -1;
  int32_t light_z = -1;
  int32_t spot_cos = -1;
  int32_t inv_resolution = -1;
  int32_t translate_scale = -1;
  int32_t lightprobe_colors = -1;
  int32_t reflection = -1;
  int32_t refraction = -1;
  int32_t refraction_eta = -1;
  int32_t reflection_fresnel = -1;
  int32_t refraction_fresnel = -1;
  int32_t emissive_color = -1;
  int32_t mirror_parameters = -1;
  int32_t ssao_radius = -1;
  int32_t aspect_ratio = -1;
  int32_t corners = -1;
  int32_t focus_distance = -1;

  // Lightmap baking and tessellation.
  int32_t lumel_normal = -1;
  int32_t lumel_plane0 = -1;
  int32_t lumel_plane1 = -1;
  int32_t lumel_plane2 = -1;
  int32_t tessellation_factor = -1;

  // The registry's build count when this program was built: a rebuilt program has another,
  // even when the driver hands out its old GL name.
  uint32_t build = 0;
};

struct _glsl_program_slot {
  int32_t kind = GLSL_KIND_PAIR;
  uint8_t registered = 0;
  _string path0;  // vertex file, or the ".shader" file
  _string path1;  // fragment file (pairs)
  _string path2;  // optional geometry file (pairs)
  _string defines;
  _glsl_program* program = nullptr;  // null until built, or when the build failed
};

extern _glsl_program_slot glsl_program_registry[kGlslProgramSlots];
// Raised by every program built.
extern uint32_t glsl_program_builds;

// The engine-wide defines (option shader_defines), the log of the program being built, and
// the logs of every program whose build left log text (shown on screen by the renderer).
extern _string glsl_global_defines;
extern _string glsl_build_log;
extern _string glsl_error_summary;

// Registration records the sources only. Ids outside 0..1023 are refused (logged, false).
bool RegisterGlslProgram(int32_t id, const char* vertex_path, const char* fragment_path, const char* geometry_path,
                         const char* defines);
bool RegisterGlslShaderFile(int32_t id, const char* path, const char* defines);
bool RegisterGlslComputeShader(int32_t id, const char* path, const char* defines);

// Registers the engine's own programs (the facade does this before the first build).
void RegisterEngineGlslPrograms();

// The slot's program, or null (not built, failed, or id out of range).
_glsl_program* GetGlslProgram(int32_t id);

// Empties the error summary, replaces the global defines when defines is not empty, deletes
// every program and builds every slot.
void BuildAllGlslPrograms(const char* defines);
// Deletes and rebuilds one slot; a non-empty defines text replaces the slot's defines.
// Returns the new program or null.
_glsl_program* RebuildGlslProgram(int32_t id, const char* defines);
void DeleteAllGlslPrograms();

// Compiles the open stream's text as one stage after the six-part prelude. Returns the shader
// object whether or not it compiled (see its GL_COMPILE_STATUS), or 0 when the stream did not
// open or no shader object could be made.
uint32_t CompileGlslShader(uint32_t stage, _stream& stream, const char* precision, const char* defines,
                           const char* version);
// Links; true when linked. A failure's info log goes into glsl_build_log when that is empty.
bool LinkGlslProgram(uint32_t program);
void LookupGlslUniforms(_glsl_program& program);
// Puts "<black>", the non-empty texts each followed by "\n" and "<white>" in front of
// glsl_build_log and appends the result to glsl_error_summary; nothing when the log is empty.
void AppendGlslErrorSummary(const char* text0, const char* text1, const char* text2, const char* text3);
