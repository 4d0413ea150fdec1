/*
 * Reads BSP ".shader" scripts line by line into _bsp_shader records, and maps blend and wave names
 * to their codes. ParseShaderScript splits each line into words and tracks brace depth: a line at
 * depth 0 names a shader, depth 1 lines go to ParseShaderWords, and depth 2 lines go to
 * ParseStageWords for the current stage. A stage is created on the first depth 2 line after its
 * opening brace, and a closing brace drops the stage or the shader. Words point into the line
 * buffer, so they last only until the next line is read.
 */
#include "import/shader_script.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/stream.h"

// Deletes every stage the shader owns before freeing the pointer array, because the array holds
// raw pointers.
_bsp_shader::~_bsp_shader() {
  for (_bsp_shader_stage* stage : stages) delete stage;
  stages.Free();
}

namespace {

struct _word {
  const char* text;
  size_t length;
};

// Compares a word with a keyword by exact length and with ASCII letters folded to lower case, so
// "SkyParms" matches "skyparms" but "sky" does not match "skyparms".
bool Is(const _word& word, const char* keyword) {
  const size_t n = std::strlen(keyword);
  if (word.length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = word.text[i], b = keyword[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Splits at blanks, tabs and line ends; "//" starts a comment that runs to the line's end.
void SplitWords(const char* line, std::vector<_word>& words) {
  // Each word holds a pointer into line and a length, so the words are valid only as long as line
  // is. A "//" inside a word ends both the word and the line, so "map//x" yields the word "map".
  words.clear();
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p || (p[0] == '/' && p[1] == '/')) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && !(p[0] == '/' && p[1] == '/')) ++p;
    words.push_back({start, static_cast<size_t>(p - start)});
  }
}

// Reads words[i] as a number when there is one (0 otherwise) and steps past it.
float NextNumber(const std::vector<_word>& words, size_t& i) {
  // Nothing is consumed when no word follows, so the caller's next read sees the same end of line.
  if (i + 1 >= words.size()) return 0.0f;
  ++i;
  char buffer[64];
  // The number is copied into a NUL-terminated buffer because the word is not NUL-terminated in
  // the line; more than 63 bytes are cut off.
  const size_t n = words[i].length < sizeof(buffer) - 1 ? words[i].length : sizeof(buffer) - 1;
  std::memcpy(buffer, words[i].text, n);
  buffer[n] = 0;
  return std::strtof(buffer, nullptr);
}

// The next number of a parenthesised list: a lone "(" or ")" is stepped over, one glued to the
// number is cut off; a missing number reads as 0.
float ParenthesisedNumber(const std::vector<_word>& words, size_t& i) {
  // A word that is only parentheses strips to length 0 and is skipped. So "( 1 0.5 0 )" read three
  // times gives 1, 0.5 and 0 and leaves ")" unread, where the caller's loop meets it and matches
  // nothing.
  while (i + 1 < words.size()) {
    const _word& w = words[i + 1];
    const char* text = w.text;
    size_t length = w.length;
    while (length && *text == '(') ++text, --length;
    while (length && text[length - 1] == ')') --length;
    ++i;
    if (!length) continue;
    char buffer[64];
    const size_t n = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return std::strtof(buffer, nullptr);
  }
  return 0.0f;
}

// The next word (consumed), or null when the line has no more.
const _word* NextWord(const std::vector<_word>& words, size_t& i) {
  // Returns a pointer into words, which stays valid only until the vector is refilled by the next
  // SplitWords.
  if (i + 1 >= words.size()) return nullptr;
  return &words[++i];
}

void Assign(_string& target, const _word& word) { target.Assign(word.text, word.length); }

// "form base amplitude phase [frequency]" after the current word.
void ReadWave(const std::vector<_word>& words, size_t& i, _bsp_wave& wave) {
  // The form name is copied into a zeroed buffer, so a missing or over-long word still gives
  // WaveFormFromName a NUL-terminated string.
  char form[32] = {0};
  if (const _word* f = NextWord(words, i)) {
    const size_t n = f->length < sizeof(form) - 1 ? f->length : sizeof(form) - 1;
    std::memcpy(form, f->text, n);
  }
  wave.form = WaveFormFromName(form);
  wave.base = NextNumber(words, i);
  wave.amplitude = NextNumber(words, i);
  wave.phase = NextNumber(words, i);
  // The frequency is optional: with no fifth word, wave.frequency keeps the value it already had.
  if (i + 1 < words.size()) wave.frequency = NextNumber(words, i);
}

// Handles one depth 1 line of a shader block. Each recognised keyword consumes its own arguments
// through i, and any other word is passed over.
void ParseShaderWords(_bsp_shader& shader, const std::vector<_word>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const _word& w = words[i];
    if (Is(w, "surfaceparm")) {
      const _word* p = NextWord(words, i);
      if (!p) continue;
      if (Is(*p, "trans")) {
        shader.translucent = 1;
      } else if (Is(*p, "nonsolid")) {
        shader.nonsolid = 1;
      } else if (Is(*p, "sky")) {
        shader.sky = 1;
      } else if (Is(*p, "forcefield")) {
        // "forcefield" sets both flags that "trans" and "nonsolid" set one at a time.
        shader.translucent = 1;
        shader.nonsolid = 1;
      } else if (Is(*p, "nolightmap")) {
        shader.lightmapped = 0;
      }
    } else if (Is(w, "fogparms")) {
      // The word after "fogparms" is skipped as the opening parenthesis, and the next three words
      // are read as the colour. A number glued to the parenthesis is not split off here as it is
      // for "rgbGen const".
      NextWord(words, i);  // the opening parenthesis
      for (float& c : shader.fog_color) c = NextNumber(words, i);
    } else if (Is(w, "cull")) {
      const _word* p = NextWord(words, i);
      if (!p) continue;
      if (Is(*p, "back")) {
        shader.cull_mode = 1;
      } else if (Is(*p, "disable") || Is(*p, "twosided") || Is(*p, "none")) {
        shader.cull_mode = 2;
      }
    } else if (Is(w, "skyParms")) {
      if (const _word* p = NextWord(words, i)) Assign(shader.sky_box_name, *p);
      // The height is taken only when the next word starts with a digit or '.'. A word such as "-"
      // is left for the loop, and sky_cloud_height keeps its earlier value.
      if (i + 1 < words.size() && (std::isdigit(static_cast<unsigned char>(words[i + 1].text[0])) ||
                                   words[i + 1].text[0] == '.')) {
        const float height = NextNumber(words, i);
        shader.sky_cloud_height = height > 0.0f ? height : 128.0f;
      }
    } else if (Is(w, "polygonOffset")) {
      shader.polygon_offset = 1;
    } else if (Is(w, "portal")) {
      shader.portal = 1;
    } else if (Is(w, "deformVertexes")) {
      const _word* p = NextWord(words, i);
      if (p && Is(*p, "autosprite")) shader.autosprite = 1;
      // "autosprite" only sets its flag. Only "move" goes on to read the vector and the wave, so
      // other deform kinds leave their arguments for the loop.
      if (!p || !Is(*p, "move")) continue;
      shader.deform_move = 1;
      for (float& v : shader.move_vector) v = NextNumber(words, i);
      ReadWave(words, i, shader.move_wave);
    }
  }
}

// tcmods counts the stage's "tcMod" lines so far; those past the game's limit are read but
// left out, and set over.
void ParseStageWords(_bsp_shader& shader, _bsp_shader_stage& stage, const std::vector<_word>& words,
                     uint32_t& tcmods, bool& over) {
  // Handles one depth 2 line of a stage. tcmods carries across the stage's lines, so the
  // kBspMaxTcMods limit counts every "tcMod" of the stage, not just those on this line.
  for (size_t i = 0; i < words.size(); ++i) {
    const _word& w = words[i];
    if (Is(w, "map")) {
      if (const _word* p = NextWord(words, i)) Assign(stage.texture_name, *p);
    } else if (Is(w, "clampmap")) {
      if (const _word* p = NextWord(words, i)) Assign(stage.texture_name, *p);
      stage.clamp = 1;
    } else if (Is(w, "animMap")) {
      // A still picture shows the first frame.
      NextWord(words, i);  // frames a second
      const _word* p = NextWord(words, i);
      if (p && stage.texture_name.Empty()) Assign(stage.texture_name, *p);
      i = words.size();
    } else if (Is(w, "blendfunc")) {
      const _word* a = NextWord(words, i);
      if (!a) continue;
      const _word* b = NextWord(words, i);
      // The three shorthands apply only when there is a single word. Two words are stored as given
      // and later turned into GL factors by BlendFactorFromName, and a lone unknown word sets only
      // the source.
      if (!b && Is(*a, "add")) {
        stage.blend_source = "GL_ONE";
        stage.blend_destination = "GL_ONE";
      } else if (!b && Is(*a, "filter")) {
        stage.blend_source = "GL_DST_COLOR";
        stage.blend_destination = "GL_ZERO";
      } else if (!b && Is(*a, "blend")) {
        stage.blend_source = "GL_SRC_ALPHA";
        stage.blend_destination = "GL_ONE_MINUS_SRC_ALPHA";
      } else {
        Assign(stage.blend_source, *a);
        if (b) Assign(stage.blend_destination, *b);
      }
    } else if (Is(w, "alphaFunc")) {
      const _word* p = NextWord(words, i);
      if (!p) continue;
      if (Is(*p, "GT0")) {
        stage.alpha_threshold = 0.0f;
        stage.alpha_func = BSP_ALPHA_GT0;
      } else if (Is(*p, "LT128")) {
        // The 128 in LT128 and GE128 is half of a 0-255 alpha, hence the 0.5 threshold.
        stage.alpha_threshold = 0.5f;
        stage.alpha_func = BSP_ALPHA_LT128;
      } else if (Is(*p, "GE128")) {
        stage.alpha_threshold = 0.5f;
        stage.alpha_func = BSP_ALPHA_GE128;
      }
    } else if (Is(w, "tcmod")) {
      const _word* p = NextWord(words, i);
      // The count goes up even for a bare "tcMod" and for kinds not handled below, so those also
      // use up the limit.
      const bool kept = ++tcmods <= kBspMaxTcMods;
      over = over || !kept;
      if (!p) continue;
      if (Is(*p, "scale")) {
        // Both numbers are read before the limit check, so a left-out "tcMod" still steps i past
        // its arguments. "scale" also sets texture_scale, and the last kept "scale" wins.
        const float s = NextNumber(words, i), t = NextNumber(words, i);
        if (!kept) continue;
        stage.texture_scale[0] = s;
        stage.texture_scale[1] = t;
        stage.tcmods.Append({BSP_TCMOD_SCALE, s, t});
      } else if (Is(*p, "scroll")) {
        const float s = NextNumber(words, i), t = NextNumber(words, i);
        if (!kept) continue;
        stage.scroll = 1;
        shader.animated = 1;
        stage.tcmods.Append({BSP_TCMOD_SCROLL, s, t});
      } else if (Is(*p, "stretch")) {
        _bsp_tcmod stretch = {BSP_TCMOD_STRETCH, 0.0f, 0.0f};
        ReadWave(words, i, stretch.wave);
        if (kept) stage.tcmods.Append(stretch);
      }
    } else if (Is(w, "rgbgen")) {
      const _word* p = NextWord(words, i);
      if (!p) continue;
      if (Is(*p, "wave")) {
        // The stage flag and the shader's animated flag are both set, so a shader with a waving
        // colour counts as animated.
        stage.wave = 1;
        stage.rgb_gen = BSP_GEN_WAVE;
        shader.animated = 1;
        ReadWave(words, i, stage.rgb_wave);
      } else if (Is(*p, "const")) {
        // "( r g b )": the parentheses may stand apart or touch the numbers.
        stage.rgb_gen = BSP_GEN_CONST;
        for (float& c : stage.rgb_const) c = ParenthesisedNumber(words, i);
      } else if (Is(*p, "vertex")) {
        stage.rgb_gen = BSP_GEN_VERTEX;
      } else if (Is(*p, "exactVertex")) {
        stage.rgb_gen = BSP_GEN_EXACT_VERTEX;
      } else if (Is(*p, "oneMinusVertex")) {
        stage.rgb_gen = BSP_GEN_ONE_MINUS_VERTEX;
      } else if (Is(*p, "identityLighting")) {
        stage.rgb_gen = BSP_GEN_IDENTITY_LIGHTING;
      } else {
        stage.rgb_gen = BSP_GEN_IDENTITY;
      }
    } else if (Is(w, "alphaGen")) {
      const _word* p = NextWord(words, i);
      if (!p) continue;
      if (Is(*p, "wave")) {
        stage.alpha_gen = BSP_GEN_WAVE;
        ReadWave(words, i, stage.alpha_wave);
      } else if (Is(*p, "const")) {
        stage.alpha_gen = BSP_GEN_CONST;
        stage.alpha_const = NextNumber(words, i);
      } else if (Is(*p, "vertex")) {
        stage.alpha_gen = BSP_GEN_VERTEX;
      } else if (Is(*p, "lightingSpecular")) {
        stage.alpha_gen = BSP_GEN_SPECULAR;
      } else {
        stage.alpha_gen = BSP_GEN_IDENTITY;
      }
    } else if (Is(w, "detail")) {
      stage.detail = 1;
    } else if (Is(w, "depthFunc")) {
      const _word* p = NextWord(words, i);
      // Any word other than "equal" clears depth_equal, so the last depthFunc line decides.
      if (p) stage.depth_equal = Is(*p, "equal") ? 1 : 0;
    } else if (Is(w, "tcgen")) {
      const _word* p = NextWord(words, i);
      if (p && Is(*p, "environment")) stage.environment = 1;
    } else if (Is(w, "glow")) {
      stage.glow = 1;
    }
  }
}

}  // namespace

void ParseShaderScript(_array<_bsp_shader*>& shaders, _stream* stream, const _shader_name_filter& wanted) {
  // A null or closed stream leaves the list untouched.
  if (!stream || !stream->is_open) return;
  char line[1024];
  std::vector<_word> words;
  int level = 0;
  _bsp_shader* shader = nullptr;
  _bsp_shader_stage* stage = nullptr;
  uint32_t tcmods = 0;  // of the stage
  // Each limit is named once per shader.
  bool stages_named = false, tcmods_named = false;
  const char* file = stream->file_name.Empty() ? "a shader script" : stream->file_name.text;
  // Called for every level 0 line and every named opening brace. It resets the stage and the
  // once-per-shader warnings. A shader the filter refuses leaves shader null, so its depth 1 and
  // depth 2 lines are dropped.
  auto new_shader = [&](const char* name, size_t length) {
    stage = nullptr;
    stages_named = tcmods_named = false;
    // An unwanted shader's lines are read as those of no shader.
    shader = nullptr;
    if (wanted && !wanted(name, length)) return;
    shader = new _bsp_shader;
    shader->name.Assign(name, length);
    shaders.Append(shader);
  };
  auto parse_line = [&](const char* text) {
    SplitWords(text, words);
    if (words.empty()) return;
    // Braces count only outside comments.
    bool open = false, close = false;
    // An open brace anywhere on the line wins over a close brace, and any other words on a brace
    // line are not parsed.
    for (const _word& w : words) {
      open = open || std::memchr(w.text, '{', w.length);
      close = close || std::memchr(w.text, '}', w.length);
    }
    if (open) {
      // "name{" at level 0 still names the block that the brace opens.
      const char* brace = static_cast<const char*>(std::memchr(words[0].text, '{', words[0].length));
      const size_t length = brace ? static_cast<size_t>(brace - words[0].text) : words[0].length;
      // A lone "{" at level 0 has length 0 and so creates no shader: the shader was already
      // created by the name on the line before. The '}' test keeps a word such as "}x{" from
      // naming a shader.
      if (level == 0 && length && !std::memchr(words[0].text, '}', length)) new_shader(words[0].text, length);
      ++level;
      return;
    }
    if (close) {
      // Closing to level 0 ends the shader, and closing to level 1 ends the stage. The next depth
      // 2 line then starts a new stage.
      --level;
      if (level == 0) {
        shader = nullptr;
        stage = nullptr;
      } else if (level == 1) {
        stage = nullptr;
      }
      return;
    }
    if (level == 0) {
      new_shader(words[0].text, words[0].length);
    } else if (level == 1) {
      if (shader) ParseShaderWords(*shader, words);
    } else if (level == 2) {
      if (!shader) return;
      if (!stage) {
        // Once a shader has kBspMaxStages stages, every line of a further stage returns here,
        // since stage stays null. stages_named makes sure the warning is logged only once per
        // shader.
        if (shader->stages.count >= kBspMaxStages) {
          if (!stages_named)
            engine_log("!warning: %s: shader %s has more than %u stages, the rest are left out.\n", file,
                       shader->name.text, kBspMaxStages);
          stages_named = true;
          return;
        }
        stage = new _bsp_shader_stage;
        shader->stages.Append(stage);
        // The tcMod count restarts with each new stage.
        tcmods = 0;
      }
      bool over = false;
      ParseStageWords(*shader, *stage, words, tcmods, over);
      if (over && !tcmods_named)
        engine_log("!warning: %s: shader %s has a stage of more than %u tcMod, the rest are left out.\n", file,
                   shader->name.text, kBspMaxTcMods);
      // Once over has been set for this shader, later stages of the same shader log no further
      // tcMod warning.
      tcmods_named = tcmods_named || over;
    }
  };
  while (!stream->Eof()) {
    stream->Gets(line, sizeof(line));
    // A carriage return ends a line too: some scripts end lines with it alone.
    char* start = line;
    // Every carriage return splits the buffer into its own line, so "a\rb\n" is parsed as "a" and
    // then "b". A CR-LF pair gives an extra empty piece that SplitWords leaves wordless.
    for (char* cr = std::strchr(start, '\r'); cr; cr = std::strchr(start, '\r')) {
      *cr = '\0';
      parse_line(start);
      start = cr + 1;
    }
    parse_line(start);
  }
}

// The values are the OpenGL enum values of the listed names. Any other name gives 0, the same as
// GL_ZERO.
int BlendFactorFromName(const _string& name) {
  static const struct {
    const char* name;
    int value;
  } kFactors[] = {{"GL_ZERO", 0},
                  {"GL_ONE", 1},
                  {"GL_SRC_COLOR", 0x300},
                  {"GL_ONE_MINUS_SRC_COLOR", 0x301},
                  {"GL_SRC_ALPHA", 0x302},
                  {"GL_ONE_MINUS_SRC_ALPHA", 0x303},
                  {"GL_DST_ALPHA", 0x304},
                  {"GL_ONE_MINUS_DST_ALPHA", 0x305},
                  {"GL_DST_COLOR", 0x306},
                  {"GL_ONE_MINUS_DST_COLOR", 0x307}};
  for (const auto& f : kFactors)
    if (NameEquals(name.text, f.name)) return f.value;
  return 0;
}

int WaveFormFromName(const char* name) {
  static const char* const kForms[] = {"sin", "triangle", "square", "sawtooth", "inversesawtooth", "random"};
  // The result is the name's index in kForms, so "sin" gives 0 and "random" gives 5. Any other
  // name gives BSP_WAVE_NONE.
  for (int i = 0; i < 6; ++i)
    if (NameEquals(name, kForms[i])) return i;
  return BSP_WAVE_NONE;
}
