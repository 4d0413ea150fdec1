// Material scripts of BSP levels: shader names whatever the line ends and comments, keywords in
// any case, blend shorthands, stages and their texture modifiers, and what the parser skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "import/shader_script.h"
#include "support/harness.h"
#include "support/shader_scripts.h"

namespace {

using Parsed = tamber_test::ParsedShaders;

// Feeds material script text through the test harness's parsed-shader wrapper and checks the
// shader records it yields: the shader name, surface flags, sky and fog values, cull mode and the
// ordered stages with their blend, wave and texture-coordinate settings. Each test builds the
// script as a string, constructs `Parsed` from it, then reads `shaders` by index. The last tests
// cover what the parser drops: text outside a named shader, blocks nested past stage depth, stages
// and `tcMod` lines past the caps, and the log lines those caps produce. The blend-factor and
// wave-form name tables are checked directly.
TEST(ShaderScript, NamesAreTheFirstWordWhateverTheLineEnd) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Every variant must give exactly one shader named `textures/a/b`. Comments, whitespace and a
  // glued brace must not become part of the name, and bare `\r` must count as a line end.
  const Case cases[] = {
      {"LF", "textures/a/b\n{\n}\n"},
      {"CRLF", "textures/a/b\r\n{\r\n}\r\n"},
      {"trailing comment", "textures/a/b // the floor\n{\n}\n"},
      {"comment glued on", "textures/a/b//note\n{\n}\n"},
      {"indented with tab and blanks", "\t textures/a/b \t\r\n{\n}\n"},
      {"comment lines and blank lines around", "// header\n\n   \r\n// textures/x\ntextures/a/b\n// {\n{\n}\n"},
      {"brace glued to the name", "textures/a/b{\n}\n"},
      {"carriage returns alone", "textures/a/b\r{\r\tsurfaceparm trans\r}\r"},
      {"brace after the name", "textures/a/b {\n}\n"},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_EQ(p.shaders.count, 1u) << c.name;
    EXPECT_STREQ(p.shaders[0]->name.text, "textures/a/b") << c.name;
  }
}

TEST(ShaderScript, KeywordsAndTheirWordsIgnoreCase) {
  // The keywords and their words mix upper, lower and mixed case. `ge128` is one word with no
  // space before the number.
  Parsed p(
      "textures/sky/x\n{\n\tSurfaceParm SKY\n\tSKYPARMS env/cloudy - -\n\tCull Disable\n}\n"
      "textures/glass\n{\n\tsurfaceparm Trans\n\tPolygonOffset\n\tPORTAL\n\tcull BACK\n"
      "\t{\n\t\tMap textures/glass.tga\n\t\tBlendFunc gl_src_alpha GL_ONE_MINUS_SRC_ALPHA\n"
      "\t\tRGBGEN WAVE Sin 0.5 0.25 0 2\n\t\ttcGen Environment\n\t\ttcMod Scroll 1 2\n\t\tAlphaFunc ge128\n\t\tGLOW\n\t}\n}\n");
  ASSERT_EQ(p.shaders.count, 2u);
  const _bsp_shader& sky = *p.shaders[0];
  EXPECT_EQ(sky.sky, 1);
  EXPECT_STREQ(sky.sky_box_name.text, "env/cloudy");
  // `Cull Disable` gives mode 2, the same as `none` and `twosided` in the cull table further down.
  EXPECT_EQ(sky.cull_mode, 2);
  const _bsp_shader& glass = *p.shaders[1];
  EXPECT_EQ(glass.translucent, 1);
  EXPECT_EQ(glass.polygon_offset, 1);
  EXPECT_EQ(glass.portal, 1);
  EXPECT_EQ(glass.cull_mode, 1);
  // Only the glass shader is expected to be animated, and its one stage holds both the wave
  // `rgbGen` and the `tcMod Scroll`.
  EXPECT_EQ(glass.animated, 1);
  ASSERT_EQ(glass.stages.count, 1u);
  const _bsp_shader_stage& stage = *glass.stages[0];
  EXPECT_STREQ(stage.texture_name.text, "textures/glass.tga");
  EXPECT_EQ(BlendFactorFromName(stage.blend_source), 0x302);
  EXPECT_EQ(BlendFactorFromName(stage.blend_destination), 0x303);
  EXPECT_EQ(stage.wave, 1);
  // The words after `wave` are the form, then base, amplitude, phase and frequency. So `Sin 0.5
  // 0.25 0 2` gives form 0, base 0.5, amplitude 0.25 and frequency 2.
  EXPECT_EQ(stage.rgb_wave.form, 0);
  EXPECT_FLOAT_EQ(stage.rgb_wave.base, 0.5f);
  EXPECT_FLOAT_EQ(stage.rgb_wave.amplitude, 0.25f);
  EXPECT_FLOAT_EQ(stage.rgb_wave.frequency, 2.0f);
  EXPECT_EQ(stage.environment, 1);
  EXPECT_EQ(stage.scroll, 1);
  // The expected threshold for `ge128` is 0.5.
  EXPECT_FLOAT_EQ(stage.alpha_threshold, 0.5f);
  EXPECT_EQ(stage.glow, 1);
}

// skyParms: the far box's name, then the cloud layers' height; a missing, non-positive or
// non-numeric height counts as 128, and a stage right after the keyword still parses.
TEST(ShaderScript, SkyParmsCloudHeight) {
  struct Case {
    const char* line;
    float height;
  };
  const Case cases[] = {
      {"skyParms full 700 -", 700.0f}, {"skyParms - 512 -", 512.0f},  {"skyParms env/a .5 -", 0.5f},
      {"skyParms env/a 0 -", 128.0f},  {"skyParms env/a - -", 128.0f}, {"skyParms env/a", 128.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The stage block comes right after the `skyParms` line, so a height word that is missing must
    // not swallow the following `{`.
    Parsed p(std::string("textures/s\n{\n\t") + c.line + "\n\t{\n\t\tmap textures/c.tga\n\t}\n}\n");
    ASSERT_EQ(p.shaders.count, 1u);
    EXPECT_FLOAT_EQ(p.shaders[0]->sky_cloud_height, c.height);
    ASSERT_EQ(p.shaders[0]->stages.count, 1u);
    EXPECT_STREQ(p.shaders[0]->stages[0]->texture_name.text, "textures/c.tga");
  }
}

TEST(ShaderScript, BlendShorthandsAndCullNames) {
  struct Case {
    const char* line;
    int source;
    int destination;
  };
  // `filter` and `blend` are two-factor shorthands. A single factor leaves the destination at 0,
  // and words that name no factor give 0 for both.
  const Case blends[] = {
      {"blendfunc add", 1, 1},           {"blendFunc ADD", 1, 1},
      {"blendfunc filter", 0x306, 0},    {"blendfunc blend", 0x302, 0x303},
      {"blendfunc GL_DST_COLOR GL_ONE_MINUS_DST_ALPHA", 0x306, 0x305},
      {"blendfunc GL_ONE GL_ZERO // opaque", 1, 0},
      {"blendfunc GL_ONE", 1, 0},        {"blendfunc something else", 0, 0},
  };
  for (const Case& c : blends) {
    // The name `s` and the unindented lines show that no path-like name and no indentation are
    // needed.
    Parsed p(std::string("s\n{\n{\nmap x.tga\n") + c.line + "\n}\n}\n");
    ASSERT_EQ(p.shaders.count, 1u) << c.line;
    ASSERT_EQ(p.shaders[0]->stages.count, 1u) << c.line;
    EXPECT_EQ(BlendFactorFromName(p.shaders[0]->stages[0]->blend_source), c.source) << c.line;
    EXPECT_EQ(BlendFactorFromName(p.shaders[0]->stages[0]->blend_destination), c.destination) << c.line;
  }
  // A bare `cull` with no word gives 0, the same as `front`.
  const std::pair<const char*, int> culls[] = {{"cull none", 2},   {"cull disable", 2}, {"cull twosided", 2},
                                               {"cull back", 1},   {"cull front", 0},   {"cull", 0}};
  for (const auto& [line, mode] : culls) {
    Parsed p(std::string("s\n{\n") + line + "\n}\n");
    EXPECT_EQ(p.shaders[0]->cull_mode, mode) << line;
  }
}

TEST(ShaderScript, StagesKeepTheirOrderAndTheirModifiers) {
  Parsed p(
      "textures/two\n{\n\tsurfaceparm nonsolid\n\tsurfaceparm nolightmap\n\tfogparms ( 0.1 0.2 0.3 ) 128\n"
      "\t{\n\t\tclampmap textures/one.tga\n\t\ttcmod scale 2 2\n\t\ttcmod rotate 30\n\t\ttcmod scroll 0.1 0\n\t}\n"
      "\t{ // second\n\t\tmap $lightmap\n\t\trgbgen wave triangle 1 2 3\n\t\tblendfunc GL_DST_COLOR GL_ZERO\n\t}\n}\n");
  ASSERT_EQ(p.shaders.count, 1u);
  const _bsp_shader& s = *p.shaders[0];
  EXPECT_EQ(s.nonsolid, 1);
  // `surfaceparm nolightmap` clears `lightmapped`.
  EXPECT_EQ(s.lightmapped, 0);
  EXPECT_FLOAT_EQ(s.fog_color[0], 0.1f);
  EXPECT_FLOAT_EQ(s.fog_color[2], 0.3f);
  ASSERT_EQ(s.stages.count, 2u);
  const _bsp_shader_stage& first = *s.stages[0];
  EXPECT_STREQ(first.texture_name.text, "textures/one.tga");
  EXPECT_EQ(first.clamp, 1);
  // Three `tcmod` lines give only two entries, because `rotate` is not kept. `scale` and `scroll`
  // keep their order.
  ASSERT_EQ(first.tcmods.count, 2u);
  EXPECT_EQ(first.tcmods[0].type, BSP_TCMOD_SCALE);
  EXPECT_FLOAT_EQ(first.tcmods[0].s, 2.0f);
  EXPECT_EQ(first.tcmods[1].type, BSP_TCMOD_SCROLL);
  EXPECT_FLOAT_EQ(first.tcmods[1].s, 0.1f);
  EXPECT_FLOAT_EQ(first.tcmods[1].t, 0.0f);
  // The scale also reaches the stage's `texture_scale`.
  EXPECT_FLOAT_EQ(first.texture_scale[0], 2.0f);
  const _bsp_shader_stage& second = *s.stages[1];
  EXPECT_STREQ(second.texture_name.text, "$lightmap");
  EXPECT_EQ(second.rgb_wave.form, 1);
  EXPECT_FLOAT_EQ(second.rgb_wave.phase, 3.0f);
  // With `triangle 1 2 3`, the third number lands in phase, and the missing fourth leaves
  // frequency at 0.
  EXPECT_FLOAT_EQ(second.rgb_wave.frequency, 0.0f);
  EXPECT_EQ(s.animated, 1);
}

TEST(ShaderScript, SkipsWhatItCannotPlace) {
  // Keywords before any shader, deeper levels and unknown words change nothing.
  Parsed q("{\nsurfaceparm trans\n{\nmap lost.tga\n}\n}\nreal\n{\nunknown words here\n{\n{\nmap deep.tga\n}\n"
           "map kept.tga\n}\n}\n");
  ASSERT_EQ(q.shaders.count, 1u);
  EXPECT_STREQ(q.shaders[0]->name.text, "real");
  EXPECT_EQ(q.shaders[0]->translucent, 0);
  ASSERT_EQ(q.shaders[0]->stages.count, 1u);
  EXPECT_STREQ(q.shaders[0]->stages[0]->texture_name.text, "kept.tga");
}

// The game's limits: 8 stages a shader, 4 "tcMod" a stage (of any kind). What lies past them
// is left out, with one line per shader and limit.
TEST(ShaderScript, StagesAndTcModsPastTheGamesLimitsAreLeftOut) {
  auto repeat = [](int n, const std::string& text) {
    std::string all;
    for (int k = 0; k < n; ++k) all += text;
    return all;
  };
  const std::string stage = "{\nmap x.tga\n}\n";
  const std::string scale = "tcMod scale 2 1\n";
  const std::string stages_line = "!warning: a shader script: shader %s has more than 8 stages, the rest are left out.\n";
  const std::string tcmods_line =
      "!warning: a shader script: shader %s has a stage of more than 4 tcMod, the rest are left out.\n";
  // Puts the shader name in place of the first `%s` of a warning template.
  auto line = [](std::string text, const char* name) { return text.replace(text.find("%s"), 2, name); };
  struct Row {
    const char* what;
    std::string text;
    std::vector<uint32_t> stages;  // per shader
    std::vector<uint32_t> tcmods;  // per stage of the first shader
    std::string log;
  };
  const Row rows[] = {
      {"one block of 10,000 stages", "s\n{\n" + repeat(10000, stage) + "cull none\n}\n", {8},
       std::vector<uint32_t>(8, 0), line(stages_line, "s")},
      {"a stage of 1,000 tcMod", "s\n{\n{\nmap x.tga\n" + repeat(1000, scale) + "}\n}\n", {1}, {4},
       line(tcmods_line, "s")},
      {"tcMod of kinds not kept count too",
       "s\n{\n{\ntcMod rotate 30\ntcMod turb 0 1 0 1\ntcMod rotate 5\ntcMod transform 1 0 0 1 0 0\n"
       "tcMod scroll 1 0\n}\n}\n",
       {1}, {0}, line(tcmods_line, "s")},
      {"each stage counts its own", "s\n{\n{\n" + repeat(4, scale) + "}\n{\n" + repeat(4, scale) + "}\n}\n", {2},
       {4, 4}, ""},
      {"each shader names its limits once",
       "a\n{\n{\n" + repeat(6, scale) + "}\n{\n" + repeat(6, scale) + "}\n" + repeat(9, stage) + "}\nb\n{\n" +
           repeat(10, stage) + "}\n",
       {8, 8}, {4, 4, 0, 0, 0, 0, 0, 0}, line(tcmods_line, "a") + line(stages_line, "a") + line(stages_line, "b")},
  };
  for (const Row& row : rows) {
    tamber_test::LogCapture log;
    Parsed p(row.text);
    ASSERT_EQ(p.shaders.count, row.stages.size()) << row.what;
    for (uint32_t i = 0; i < p.shaders.count; ++i) EXPECT_EQ(p.shaders[i]->stages.count, row.stages[i]) << row.what;
    const _bsp_shader& first = *p.shaders[0];
    // Compares only as many stages as both the shader and the row have.
    for (uint32_t k = 0; k < first.stages.count && k < row.tcmods.size(); ++k)
      EXPECT_EQ(first.stages[k]->tcmods.count, row.tcmods[k]) << row.what << " stage " << k;
    EXPECT_EQ(first.animated, 0) << row.what;  // the scroll past the limit is left out
    // The capture holds every line logged while this row's script was parsed, so an empty expected
    // log means no warning at all.
    EXPECT_EQ(log.All(), row.log) << row.what;
  }
  // Past the stages left out the shader's own keywords still count.
  Parsed p(rows[0].text);
  EXPECT_EQ(p.shaders[0]->cull_mode, 2);
}

TEST(ShaderScript, NameTables) {
  // The factor values follow the names regardless of case.
  EXPECT_EQ(BlendFactorFromName(_string("GL_ONE_MINUS_DST_COLOR")), 0x307);
  EXPECT_EQ(BlendFactorFromName(_string("gl_src_color")), 0x300);
  // An empty name maps to 0.
  EXPECT_EQ(BlendFactorFromName(_string("")), 0);
  // `inversesawtooth` is 4, `Random` is 5 and `noise` is 9, with the name's case ignored.
  EXPECT_EQ(WaveFormFromName("inversesawtooth"), 4);
  EXPECT_EQ(WaveFormFromName("Random"), 5);
  EXPECT_EQ(WaveFormFromName("noise"), 9);
}

}  // namespace
