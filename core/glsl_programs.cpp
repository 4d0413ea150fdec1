// GLSL program registry: registration, building, uniform lookup and the error summary.
#include "core/glsl_programs.h"

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gl_utils.h"
#include "core/log.h"
#include "core/stream.h"

// One slot per program id; the id is the array index.
_glsl_program_slot glsl_program_registry[kGlslProgramSlots];
// Each stored program takes the next value, so the first build is 1. A rebuilt program gets a
// higher number than the one it replaced.
uint32_t glsl_program_builds = 0;

// Inserted into every stage's source after the precision line. It is replaced only by
// BuildAllGlslPrograms with a non-empty argument, and otherwise kept across builds.
_string glsl_global_defines;
// Cleared at the start of each program build. Compile logs are appended to it, while a link log is
// kept only if no compile log came first.
_string glsl_build_log;
// Collects the failure blocks of all builds since the last BuildAllGlslPrograms or
// RebuildGlslProgram.
_string glsl_error_summary;

// Name i is bound to attribute location i before every link.
const char* const glsl_attribute_names[kGlslAttributeCount] = {
    "in_position", "in_texcoord",     "in_normal",       "in_tangent", "in_color",
    "in_bone_indices", "in_bone_weights", "in_lumex0", "in_lumex1", "in_lumex2"};

namespace {

// The precision lines only take effect in GLSL ES, because of the GL_ES guard.
const char kHighPrecision[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
const char kMediumPrecision[] = "#ifdef GL_ES\nprecision mediump float;\n#endif\n";
const char kShaderFileVersion[] = "#version 400 compatibility\n";
const char kComputeVersion[] = "#version 430 compatibility\n";
// This file is prepended to every compiled stage, after the global defines.
const char kMathIncludePath[] = "data://glsl_shaders/glsl_math.h";
const char kShaderFolder[] = "data://glsl_shaders/";

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

bool IdInRange(int32_t id) { return id >= 0 && id < kGlslProgramSlots; }

// Without these entry points (no GLSL in the driver) a build would call through null.
bool GlslAvailable() {
  return glCreateShader && glShaderSource && glCompileShader && glGetShaderiv && glGetShaderInfoLog &&
         glDeleteShader && glCreateProgram && glAttachShader && glBindAttribLocation && glLinkProgram &&
         glGetProgramiv && glGetProgramInfoLog && glDeleteProgram && glGetUniformLocation;
}

// Returns true when GLSL is missing, after logging it, so callers stop when it returns true.
bool ReportNoGlsl() {
  if (GlslAvailable()) return false;
  engine_log("!!!error: no GLSL support, programs not built.\n");
  return true;
}

// Shaders and programs keep their info logs alike, each behind its own pair of entry points.
_string InfoLog(GLuint object, PFNGLGETSHADERIVPROC get_parameter, PFNGLGETSHADERINFOLOGPROC get_log) {
  GLint length = 0;
  get_parameter(object, GL_INFO_LOG_LENGTH, &length);
  _string log;
  // The reported length counts the terminator, so 0 or 1 means an empty log. The buffer gets one
  // extra zeroed byte.
  if (length > 1) {
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    get_log(object, length, nullptr, text.data());
    log.Assign(text.data());
  }
  return log;
}

_string ShaderInfoLog(GLuint shader) { return InfoLog(shader, glGetShaderiv, glGetShaderInfoLog); }

_string ProgramInfoLog(GLuint program) { return InfoLog(program, glGetProgramiv, glGetProgramInfoLog); }

bool ShaderCompiled(GLuint shader) {
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return status == GL_TRUE;
}

// Opens a source for reading; a file that is not there is worth a line, since the slot
// then has no program.
std::unique_ptr<_stream> OpenSource(const _string& path) {
  // The stream is returned even when it failed to open; callers test is_open.
  auto stream = std::make_unique<_stream>(path.text, IO_READ);
  if (!stream->is_open) engine_log("!warning: shader source %s not found.\n", path.text);
  return stream;
}

// Frees both the GL program and its record. On an empty slot it does nothing, so repeated calls
// are harmless.
void DeleteSlotProgram(_glsl_program_slot& slot) {
  if (!slot.program) return;
  glDeleteProgram(slot.program->program);
  delete slot.program;
  slot.program = nullptr;
}

// Links the compiled stages into a program and stores it in the slot when every stage
// compiled and the link succeeded; otherwise the GL program goes and the slot stays empty.
// The shader objects are released either way (a linked program keeps what it needs).
_glsl_program* LinkAndStore(int32_t id, _glsl_program_slot& slot, const GLuint* shaders, int count,
                            bool all_compiled) {
  GLuint program = glCreateProgram();
  for (int i = 0; i < count; ++i) glAttachShader(program, shaders[i]);
  // Attribute bindings only take effect at link time, so they must come before LinkGlslProgram.
  for (int i = 0; i < kGlslAttributeCount; ++i)
    glBindAttribLocation(program, static_cast<GLuint>(i), glsl_attribute_names[i]);
  bool linked = LinkGlslProgram(program);
  // Deleting an attached shader is deferred by GL until the program lets go of it, so this is done
  // before the success check.
  for (int i = 0; i < count; ++i) glDeleteShader(shaders[i]);
  if (!all_compiled || !linked) {
    glDeleteProgram(program);
    engine_log("!warning: GLSL program %d (%s) failed to build, its slot stays empty.\n", id, slot.path0.text);
    return nullptr;
  }
  auto* record = new _glsl_program;
  record->program = program;
  record->build = ++glsl_program_builds;
  // Locations are read only after a successful link, and only for a program that is kept.
  LookupGlslUniforms(*record);
  slot.program = record;
  return record;
}

// The stages compiled so far for one program. A stage the driver gave no shader object ends
// the build; one that failed to compile still goes to the link, which logs it.
struct _stage_shaders {
  // Five entries, one for each stage table row in BuildShaderFile, the longest stage list used.
  GLuint shaders[5] = {};
  int count = 0;
  bool all_compiled = true;

  bool Add(GLuint shader) {
    // A zero name means no shader object was created. The earlier stages are released here, and
    // the caller returns without linking.
    if (!shader) {
      for (int i = 0; i < count; ++i) glDeleteShader(shaders[i]);
      return false;
    }
    shaders[count++] = shader;
    all_compiled = all_compiled && ShaderCompiled(shader);
    return true;
  }
};

// All sources are opened before anything compiles, so a missing file costs no GL objects. The
// geometry stage is used only when path2 is non-empty.
_glsl_program* BuildPair(int32_t id, _glsl_program_slot& slot) {
  glsl_build_log.Assign("");
  if (slot.path0.Empty()) return nullptr;  // nothing registered here

  bool has_geometry = !slot.path2.Empty();
  std::unique_ptr<_stream> vertex = OpenSource(slot.path0);
  std::unique_ptr<_stream> fragment = OpenSource(slot.path1);
  std::unique_ptr<_stream> geometry = has_geometry ? OpenSource(slot.path2) : nullptr;
  // OpenSource has already logged each missing file; the slot simply stays empty.
  if (!vertex->is_open || !fragment->is_open || (geometry && !geometry->is_open)) return nullptr;

  _stage_shaders built;
  struct _stage {
    GLenum type;
    _stream* stream;
    const char* precision;
  };
  // The vertex stage gets highp and the fragment stage mediump; geometry gets no precision line.
  // None gets a version line, since version is passed as "".
  const _stage stages[3] = {{GL_VERTEX_SHADER, vertex.get(), kHighPrecision},
                            {GL_FRAGMENT_SHADER, fragment.get(), kMediumPrecision},
                            {GL_GEOMETRY_SHADER, geometry.get(), ""}};
  for (const _stage& stage : stages) {
    // Skips the geometry entry when the slot has no geometry path.
    if (!stage.stream) continue;
    if (!built.Add(CompileGlslShader(stage.type, *stage.stream, stage.precision, slot.defines.text, "")))
      return nullptr;
  }

  _glsl_program* result = LinkAndStore(id, slot, built.shaders, built.count, built.all_compiled);
  // Runs after every link attempt, but adds to the summary only when the build logged something.
  AppendGlslErrorSummary(slot.path0.text, slot.path1.text, slot.path2.text, slot.defines.text);
  return result;
}

// One file holds every stage. A stage is compiled when its entry name appears anywhere in the
// text, and each compile adds a #define of that name so the file can pick the stage with #ifdef.
// For example, a file naming vertex_main and fragment_main is compiled twice from the same stream,
// once with each define.
_glsl_program* BuildShaderFile(int32_t id, _glsl_program_slot& slot) {
  glsl_build_log.Assign("");
  if (slot.path0.Empty()) return nullptr;
  std::unique_ptr<_stream> file = OpenSource(slot.path0);
  if (!file->is_open) return nullptr;

  struct _stage {
    const char* entry;
    GLenum type;
    const char* precision;
    const char* define;
  };
  static const _stage stages[] = {
      {"vertex_main", GL_VERTEX_SHADER, kHighPrecision, "#define vertex_main\n"},
      {"fragment_main", GL_FRAGMENT_SHADER, kMediumPrecision, "#define fragment_main\n"},
      {"geometry_main", GL_GEOMETRY_SHADER, "", "#define geometry_main\n"},
      {"tess_control_main", GL_TESS_CONTROL_SHADER, "", "#define tess_control_main\n"},
      {"tess_eval_main", GL_TESS_EVALUATION_SHADER, "", "#define tess_eval_main\n"},
  };
  const char* text = TextOrEmpty(file->Text());
  _stage_shaders built;
  _string stage_defines;
  for (const _stage& stage : stages) {
    if (!std::strstr(text, stage.entry)) continue;
    // Rebuilt from the slot defines on each pass, so one stage's define never leaks into the next.
    stage_defines.Assign(slot.defines);
    stage_defines.Append(stage.define);
    if (!built.Add(CompileGlslShader(stage.type, *file, stage.precision, stage_defines.text, kShaderFileVersion)))
      return nullptr;
  }
  if (built.count == 0) {
    // A program without stages would link in a compatibility context and draw with the
    // fixed pipeline; that is not what the file asked for.
    engine_log("!warning (%s): no stage entry (vertex_main, fragment_main, ...) found.\n", file->file_name.text);
    return nullptr;
  }

  _glsl_program* result = LinkAndStore(id, slot, built.shaders, built.count, built.all_compiled);
  // stage_defines holds the defines of the last stage compiled, so only those appear in the
  // summary header.
  AppendGlslErrorSummary(slot.path0.text, stage_defines.text, "", "");
  return result;
}

_glsl_program* BuildCompute(int32_t id, _glsl_program_slot& slot) {
  glsl_build_log.Assign("");
  if (slot.path0.Empty()) return nullptr;
  std::unique_ptr<_stream> file = OpenSource(slot.path0);
  if (!file->is_open) return nullptr;
  // Compute uses the 430 version line, unlike the 400 line of shader files.
  GLuint shader = CompileGlslShader(GL_COMPUTE_SHADER, *file, kHighPrecision, slot.defines.text, kComputeVersion);
  // No shader object means no program is created and nothing is logged to the summary.
  if (!shader) return nullptr;
  _glsl_program* result = LinkAndStore(id, slot, &shader, 1, ShaderCompiled(shader));
  AppendGlslErrorSummary(slot.path0.text, slot.defines.text, "", "");
  return result;
}

// An unregistered slot yields null, and any kind other than shader file or compute is built as a
// vertex/fragment pair.
_glsl_program* BuildSlot(int32_t id) {
  _glsl_program_slot& slot = glsl_program_registry[id];
  if (!slot.registered) return nullptr;
  switch (slot.kind) {
    case GLSL_KIND_SHADER_FILE:
      return BuildShaderFile(id, slot);
    case GLSL_KIND_COMPUTE:
      return BuildCompute(id, slot);
    default:
      return BuildPair(id, slot);
  }
}

// Re-registering overwrites the paths and defines but neither deletes nor rebuilds an existing
// program; that waits for the next build. Null texts are stored as empty strings.
bool RegisterSlot(int32_t id, int32_t kind, const char* path0, const char* path1, const char* path2,
                  const char* defines) {
  if (!IdInRange(id)) {
    engine_log("!warning: GLSL program id %d outside 0..%d, registration of %s refused.\n", id,
               kGlslProgramSlots - 1, TextOrEmpty(path0));
    return false;
  }
  _glsl_program_slot& slot = glsl_program_registry[id];
  slot.kind = kind;
  slot.registered = 1;
  slot.path0.Assign(TextOrEmpty(path0));
  slot.path1.Assign(TextOrEmpty(path1));
  slot.path2.Assign(TextOrEmpty(path2));
  slot.defines.Assign(TextOrEmpty(defines));
  return true;
}

}  // namespace

bool RegisterGlslProgram(int32_t id, const char* vertex_path, const char* fragment_path, const char* geometry_path,
                         const char* defines) {
  // A null or empty geometry path leaves the pair without a geometry stage.
  return RegisterSlot(id, GLSL_KIND_PAIR, vertex_path, fragment_path, geometry_path, defines);
}

bool RegisterGlslShaderFile(int32_t id, const char* path, const char* defines) {
  return RegisterSlot(id, GLSL_KIND_SHADER_FILE, path, "", "", defines);
}

bool RegisterGlslComputeShader(int32_t id, const char* path, const char* defines) {
  return RegisterSlot(id, GLSL_KIND_COMPUTE, path, "", "", defines);
}

// Every path gets the shader folder prefix. Pair rows register with no geometry stage; all other
// rows register as shader files, and their second name is unused.
void RegisterEngineGlslPrograms() {
  struct _row {
    int32_t id;
    int32_t kind;
    const char* first;
    const char* second;
    const char* defines;
  };
  static const _row rows[] = {
      {PROGRAM_SIMPLE, GLSL_KIND_PAIR, "simple.vs", "simple.fs", ""},
      {PROGRAM_SIMPLE_TEXTURED, GLSL_KIND_PAIR, "simple.vs", "simple_textured.fs", ""},
      {PROGRAM_GLOW, GLSL_KIND_PAIR, "pp.vs", "glow.fs", ""},
      {PROGRAM_GLOW_DOF, GLSL_KIND_PAIR, "pp.vs", "glow.fs", "#define DOF\n"},
      {PROGRAM_GLOW_BLUR, GLSL_KIND_PAIR, "glow_blur.vs", "glow_blur.fs", ""},
      {PROGRAM_GLOW_FILTER, GLSL_KIND_PAIR, "pp.vs", "glow_filter.fs", ""},
      {PROGRAM_DOWNSAMPLE, GLSL_KIND_PAIR, "downsample.vs", "downsample.fs", ""},
      {PROGRAM_SAO, GLSL_KIND_PAIR, "pp.vs", "sao.fs", ""},
      {PROGRAM_PP_ONLY_TEXTURING, GLSL_KIND_PAIR, "pp.vs", "pp_only_texturing.fs", ""},
      {PROGRAM_BARREL_DISTORTION, GLSL_KIND_PAIR, "barrel_distortion.vs", "barrel_distortion.fs", ""},
      {PROGRAM_ANAGLYPH, GLSL_KIND_PAIR, "anaglyph.vs", "anaglyph.fs", ""},
      {PROGRAM_SIMPLE2_LIGHTMAPPED, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs", "#define LIGHTMAPPED\n"},
      {PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs",
       "#define LIGHTMAPPED\n#define MIRROR\n#undef REFLECTION\n"},
      {PROGRAM_SIMPLE2, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs", ""},
      {PROGRAM_SIMPLE2_MIRROR, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs", "#define MIRROR\n"},
      {PROGRAM_SIMPLE2_SKELETAL, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs", "#define SKELETAL\n"},
      {PROGRAM_SKY, GLSL_KIND_PAIR, "sky.vs", "sky.fs", ""},
      {PROGRAM_SKY_HDR, GLSL_KIND_PAIR, "sky.vs", "sky.fs", "#define HDR\n"},
      {PROGRAM_SKY_DYNAMIC_CLOUDS, GLSL_KIND_PAIR, "sky.vs", "sky.fs", "#define DYNAMIC_CLOUDS\n"},
      {PROGRAM_SIMPLE2_EDITOR, GLSL_KIND_PAIR, "simple2.vs", "simple_textured2.fs", "#define EDITOR\n"},
      {PROGRAM_RADIOSITY_LIGHTPROBE, GLSL_KIND_SHADER_FILE, "radiosity_lightprobe.shader", "", ""},
      {PROGRAM_RADIOSITY_LIGHTPROBE_LIGHT, GLSL_KIND_SHADER_FILE, "radiosity_lightprobe.shader", "",
       "#define LIGHT\n"},
      {PROGRAM_RADIOSITY_LIGHTPROBE_TEST, GLSL_KIND_SHADER_FILE, "radiosity_lightprobe_test.shader", "", ""},
      {PROGRAM_RADIOSITY_LIGHTPROBE_2, GLSL_KIND_SHADER_FILE, "radiosity_lightprobe.shader", "", ""},
      {PROGRAM_LIGHTPROBE_SPECULAR, GLSL_KIND_PAIR, "lightprobe_specular.vs", "lightprobe_specular.fs", ""},
      {PROGRAM_VOLUMETRIC_LINE, GLSL_KIND_PAIR, "volumetric_line2.vs", "transparent_unlit.fs", ""},
      {PROGRAM_BILLBOARD, GLSL_KIND_PAIR, "billboard.vs", "transparent_unlit.fs", ""},
      {PROGRAM_FONT, GLSL_KIND_PAIR, "font.vs", "font.fs", ""},
  };
  // Reused across rows; each Assign resets the folder prefix.
  _string first, second;
  for (const _row& row : rows) {
    first.Assign(kShaderFolder);
    first.Append(row.first);
    if (row.kind == GLSL_KIND_PAIR) {
      second.Assign(kShaderFolder);
      second.Append(row.second);
      RegisterGlslProgram(row.id, first.text, second.text, "", row.defines);
    } else {
      RegisterGlslShaderFile(row.id, first.text, row.defines);
    }
  }
}

// Null for an id out of range, an unregistered slot, or a slot whose last build failed.
_glsl_program* GetGlslProgram(int32_t id) { return IdInRange(id) ? glsl_program_registry[id].program : nullptr; }

void BuildAllGlslPrograms(const char* defines) {
  glsl_error_summary.Assign("");
  // A null or empty argument keeps the previous global defines.
  if (defines && *defines) glsl_global_defines.Assign(defines);
  engine_log("ReloadRegisteredShaders");
  // Programs are deleted before GLSL is checked, so without GLSL every slot ends up empty.
  DeleteAllGlslPrograms();
  if (ReportNoGlsl()) return;
  // Each slot is built in id order; an empty or failed slot does not stop the loop.
  for (int32_t id = 0; id < kGlslProgramSlots; ++id) BuildSlot(id);
}

_glsl_program* RebuildGlslProgram(int32_t id, const char* defines) {
  if (!IdInRange(id)) {
    engine_log("!warning: GLSL program id %d outside 0..%d, not rebuilt.\n", id, kGlslProgramSlots - 1);
    return nullptr;
  }
  _glsl_program_slot& slot = glsl_program_registry[id];
  // Deleted first, so a failed rebuild leaves the slot empty rather than keeping the old program.
  DeleteSlotProgram(slot);
  // A non-empty argument replaces the slot's defines permanently, so later full builds use them
  // too.
  if (defines && *defines) slot.defines.Assign(defines);
  glsl_error_summary.Assign("");
  if (ReportNoGlsl()) return nullptr;
  return BuildSlot(id);
}

void DeleteAllGlslPrograms() {
  for (_glsl_program_slot& slot : glsl_program_registry) DeleteSlotProgram(slot);
}

// Returns 0 when the stream is closed or GL gives no shader object. Otherwise it returns the
// shader even if compilation failed, and callers check ShaderCompiled.
uint32_t CompileGlslShader(uint32_t stage, _stream& stream, const char* precision, const char* defines,
                           const char* version) {
  if (!stream.is_open) return 0;
  // The math include is read again on every compile; when it is missing, an empty string takes its
  // place.
  _stream math(kMathIncludePath, IO_READ);
  const char* math_text = math.is_open ? TextOrEmpty(math.Text()) : "";

  GLuint shader = glCreateShader(stage);
  if (!shader) {
    CheckGLError("glCreateShader", __LINE__);
    engine_log("!warning (%s): no shader object for stage 0x%x.\n", stream.file_name.text, stage);
    return 0;
  }
  // The order of the six parts is version, precision, global defines, math include, stage defines,
  // then the file text. A #version line must come first, so version leads.
  const GLchar* sources[6] = {TextOrEmpty(version), TextOrEmpty(precision), glsl_global_defines.text, math_text,
                              TextOrEmpty(defines), TextOrEmpty(stream.Text())};
  // Null lengths make GL read each part up to its terminator.
  glShaderSource(shader, 6, sources, nullptr);
  glCompileShader(shader);
  if (ShaderCompiled(shader)) {
    engine_log(".info(%s): compiled.\n", stream.file_name.text);
  } else {
    _string log = ShaderInfoLog(shader);
    glsl_build_log.Append(log);
    engine_log("!warning (%s): %s\n", stream.file_name.text, log.text);
  }
  return shader;
}

bool LinkGlslProgram(uint32_t program) {
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status == GL_TRUE) {
    engine_log(".info(program): linked.\n");
    return true;
  }
  _string log = ProgramInfoLog(program);
  // A compile log already in glsl_build_log takes precedence over the link log.
  if (glsl_build_log.Empty()) glsl_build_log.Assign(log);
  engine_log("!warning (program): %s\n", log.text);
  return false;
}

void LookupGlslUniforms(_glsl_program& p) {
  struct _uniform {
    const char* name;
    int32_t _glsl_program::*field;
  };
  static const _uniform uniforms[] = {
      {"mvp", &_glsl_program::mvp},
      {"view_pos", &_glsl_program::view_pos},
      {"forward_vector", &_glsl_program::forward_vector},
      {"model", &_glsl_program::model},
      {"inv_model", &_glsl_program::inv_model},
      {"mv", &_glsl_program::mv},
      {"shadow_matrix", &_glsl_program::shadow_matrix},
      {"time", &_glsl_program::time},
      {"offset_2d", &_glsl_program::offset_2d},
      {"hdr_params", &_glsl_program::hdr_params},
      {"specular_color", &_glsl_program::specular_color},
      {"specular_dir", &_glsl_program::specular_dir},
      {"inv_mvp", &_glsl_program::inv_mvp},
      {"proj", &_glsl_program::proj},
      {"ldr_scale", &_glsl_program::ldr_scale},
      {"instance_positions", &_glsl_program::instance_positions},
      {"instance_parameters", &_glsl_program::instance_parameters},
      {"view_matrix", &_glsl_program::view_matrix},

      {"color_map", &_glsl_program::color_map},
      {"normal_map", &_glsl_program::normal_map},
      {"mask_map", &_glsl_program::mask_map},
      {"env_map", &_glsl_program::env_map},
      {"depth_map", &_glsl_program::depth_map},
      {"bones_x", &_glsl_program::bones_x},
      {"bones_y", &_glsl_program::bones_y},
      {"bones_z", &_glsl_program::bones_z},
      {"shadow_map", &_glsl_program::shadow_map},
      {"light_map0", &_glsl_program::light_map0},
      {"light_map1", &_glsl_program::light_map1},
      {"light_map2", &_glsl_program::light_map2},
      {"emissive_map", &_glsl_program::emissive_map},
      {"glow_map0", &_glsl_program::glow_map0},
      {"glow_map1", &_glsl_program::glow_map1},
      {"glow_map2", &_glsl_program::glow_map2},
      {"glow_map3", &_glsl_program::glow_map3},
      {"mirror_map", &_glsl_program::mirror_map},
      {"ssao_map", &_glsl_program::ssao_map},

      {"color", &_glsl_program::color},
      {"light_color", &_glsl_program::light_color},
      {"light_position", &_glsl_program::light_position},
      {"depth_parameters", &_glsl_program::depth_parameters},
      {"mask_parameters", &_glsl_program::mask_parameters},
      {"attenuation_parameter", &_glsl_program::attenuation_parameter},
      {"light_x", &_glsl_program::light_x},
      {"light_y", &_glsl_program::light_y},
      {"light_z", &_glsl_program::light_z},
      {"spot_cos", &_glsl_program::spot_cos},
      {"inv_resolution", &_glsl_program::inv_resolution},
      {"translate_scale", &_glsl_program::translate_scale},
      {"lightprobe_colors", &_glsl_program::lightprobe_colors},
      {"reflection", &_glsl_program::reflection},
      {"refraction", &_glsl_program::refraction},
      {"refraction_eta", &_glsl_program::refraction_eta},
      {"reflection_fresnel", &_glsl_program::reflection_fresnel},
      {"refraction_fresnel", &_glsl_program::refraction_fresnel},
      {"emissive_color", &_glsl_program::emissive_color},
      {"mirror_parameters", &_glsl_program::mirror_parameters},
      {"ssao_radius", &_glsl_program::ssao_radius},
      {"aspect_ratio", &_glsl_program::aspect_ratio},
      {"corners", &_glsl_program::corners},
      {"focus_distance", &_glsl_program::focus_distance},

      {"lumel_normal", &_glsl_program::lumel_normal},
      {"lumel_plane0", &_glsl_program::lumel_plane0},
      {"lumel_plane1", &_glsl_program::lumel_plane1},
      {"lumel_plane2", &_glsl_program::lumel_plane2},
      {"tessellation_factor", &_glsl_program::tessellation_factor},
  };
  // GL returns -1 for any name that is not an active uniform, so fields for unused uniforms hold
  // -1.
  for (const _uniform& u : uniforms) p.*u.field = glGetUniformLocation(p.program, u.name);
}

void AppendGlslErrorSummary(const char* text0, const char* text1, const char* text2, const char* text3) {
  // An empty build log means success, and nothing is recorded.
  if (glsl_build_log.Empty()) return;
  // Example: with texts "a.vs" and "b.fs" and two empty texts, the block is
  // "<black>a.vs\nb.fs\n<white>" followed by the log. The build log is replaced by that block
  // before it is added to the summary.
  _string block("<black>");
  for (const char* text : {text0, text1, text2, text3}) {
    if (!text || !*text) continue;
    block.Append(text);
    block.Append("\n");
  }
  block.Append("<white>");
  block.Append(glsl_build_log);
  glsl_build_log = block;
  glsl_error_summary.Append(glsl_build_log);
}
