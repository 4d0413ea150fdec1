// Level shader scripts become passes, one keyword at a time: script text in, the passes the
// level renderer draws out. Every row also runs without the lines of its keyword and must then
// give something else, so no row passes while its keyword is ignored.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/glsl_programs.h"
#include "core/stream.h"
#include "core/waves.h"
#include "import/shader_script.h"
#include "support/shader_scripts.h"
#include "support/harness.h"
#include "world/bsp_look.h"

namespace {

using Parsed = tamber_test::ParsedShaders;

// Textures by name and edge mode: each found gets its own number (100 on), a clamped one named
// with " clamped"; names with "missing" in them are not there. Clamped requests are noted.
struct Textures {
  _bsp_stage_texture Finder() {
    return [this](const char* name, bool clamp) -> unsigned int {
      if (std::string(name).find("missing") != std::string::npos) return 0;
      const std::string key = std::string(name) + (clamp ? " clamped" : "");
      auto [it, added] = ids.try_emplace(key, 100 + static_cast<unsigned int>(ids.size()));
      if (clamp) clamped.push_back(name);
      return it->second;
    };
  }
  std::string Name(unsigned int id) const {
    for (const auto& [name, number] : ids)
      if (number == id) return name;
    return "?";
  }
  std::map<std::string, unsigned int> ids;
  std::vector<std::string> clamped;
};

std::string Factor(uint32_t f) {
  static const std::map<uint32_t, std::string> names = {
      {GL_ZERO, "0"},          {GL_ONE, "1"},           {GL_SRC_COLOR, "sc"},           {GL_ONE_MINUS_SRC_COLOR, "1-sc"},
      {GL_SRC_ALPHA, "sa"},     {GL_ONE_MINUS_SRC_ALPHA, "1-sa"}, {GL_DST_COLOR, "dc"}, {GL_ONE_MINUS_DST_COLOR, "1-dc"},
      {GL_DST_ALPHA, "da"},     {GL_ONE_MINUS_DST_ALPHA, "1-da"}};
  auto it = names.find(f);
  return it == names.end() ? std::to_string(f) : it->second;
}

void Numbers(std::ostringstream& out, const char* what, const float* v, int n) {
  out << " " << what << "=";
  for (int i = 0; i < n; ++i) out << (i ? "," : "") << v[i];
}

// One pass in words, naming only what differs from a plain opaque pass of the colour layer
// under a constant light of 1.
std::string Describe(const _bsp_pass_state& s, const Textures& textures) {
  std::ostringstream out;
  out << (s.texture ? "tex:" + textures.Name(s.texture) : s.shows_lightmap ? "lightmap" : "colour");
  static const char* const kCoords[] = {"", " lmcoords", " env", " sprite"};
  out << kCoords[s.codes[0] & 3];
  if (s.codes[1] == BSP_RGBGEN_LIGHTMAP) out << " lit";
  if (s.codes[1] == BSP_RGBGEN_VERTEX) out << " vertex";
  if (s.codes[1] == BSP_RGBGEN_ONE_MINUS_VERTEX) out << " oneminus";
  if (s.light_color[0] != 1.0f) out << " light=" << s.light_color[0];
  if (s.codes[2] == BSP_ALPHAGEN_VERTEX) out << " valpha";
  if (s.codes[2] == BSP_ALPHAGEN_SPECULAR) out << " specular";
  static const char* const kTests[] = {"", " GT0", " LT128", " GE128"};
  out << kTests[s.codes[3] & 3];
  if (s.codes[3]) out << "@" << s.mask[0];
  if (s.blend) out << " blend=" << Factor(s.blend_source) << "," << Factor(s.blend_destination);
  if (s.depth_function == GL_EQUAL) out << " equal";
  if (!s.depth_write) out << " nowrite";
  if (s.mask[3] == static_cast<float>(BSP_WRITE_MULTIPLIER)) out << " factor";
  if (s.color[0] != 1 || s.color[1] != 1 || s.color[2] != 1 || s.color[3] != 1) Numbers(out, "color", s.color, 4);
  if (s.translate_scale[2] != 1 || s.translate_scale[3] != 1) Numbers(out, "scale", s.translate_scale + 2, 2);
  if (s.translate_scale[0] != 0 || s.translate_scale[1] != 0) Numbers(out, "move", s.translate_scale, 2);
  if (s.second) {
    // A second picture: "+" added, "*" multiplying, with its factor and coordinates.
    out << (s.second == BSP_SECOND_ADD ? " +" : " *") << (s.second_texture ? textures.Name(s.second_texture) : "?");
    Numbers(out, "by", s.second_color, 3);
    if (s.second_transform[2] != 1 || s.second_transform[3] != 1) Numbers(out, "scale", s.second_transform + 2, 2);
    if (s.second_transform[0] != 0 || s.second_transform[1] != 0) Numbers(out, "move", s.second_transform, 2);
  }
  return out.str();
}

struct Built {
  std::vector<std::string> passes;
  bool sprite = false;
  std::vector<std::string> clamped;
};

// The script's first shader as its faces with a lightmap (or without one) draw it.
Built Build(const std::string& script, bool lit, bool vertex_lit, bool translucent) {
  Parsed parsed(script);
  Textures textures;
  _bsp_look look = BuildBSPLook(parsed.First(), textures.Finder());
  look.vertex_lit = vertex_lit;
  FinishBSPLook(look, translucent);
  Built built;
  for (uint32_t k = 0; k < look.pass_count; ++k) built.passes.push_back(Describe(look.states[lit][k], textures));
  built.sprite = look.sprite;
  built.clamped = textures.clamped;
  return built;
}

// The script without the lines that hold the keyword, or with the keyword replaced.
std::string Without(const std::string& script, const std::string& keyword, const std::string& instead) {
  std::istringstream in(script);
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t at = line.find(keyword);
    if (at == std::string::npos) {
      out += line + "\n";
    } else if (!instead.empty()) {
      out += line.replace(at, keyword.size(), instead) + "\n";
    }
  }
  return out;
}

std::string Shader(const std::string& body) { return "textures/a/s\n{\n" + body + "}\n"; }
std::string Stage(const std::string& lines) { return " {\n" + lines + " }\n"; }

struct Row {
  const char* keyword;  // the lines holding it are left out for the check (or it is replaced)
  std::string script;
  std::vector<std::string> passes;
  const char* instead = "";
};

TEST(BspLook, EachKeywordShapesThePasses) {
  BuildWaveTables();  // stages at a standstill read the wave tables
  const std::string map = "  map textures/a/picture.tga\n";
  const std::string lightmap = Stage("  map $lightmap\n  blendFunc GL_DST_COLOR GL_ZERO\n");
  const Row rows[] = {
      // Pictures and the lightmap. A stage that names no colour takes the game's identity light
      // (a half) when it lays its picture down or adds it, identity when it multiplies.
      {"blendFunc GL_DST_COLOR", Shader(Stage(map) + lightmap), {"colour lit light=0.5"}},
      {"blendFunc filter", Shader(Stage("  map $lightmap\n") + Stage(map + "  blendFunc filter\n")),
       {"colour lit light=0.5"}},
      {"rgbGen identity", Shader(Stage("  map $lightmap\n  rgbGen identity\n") + Stage(map + "  blendFunc filter\n")),
       {"colour lit"}},
      {"blendFunc add", Shader(Stage(map + "  blendFunc add\n") + lightmap),
       {"colour light=0.25 blend=1,1 nowrite", "lightmap lmcoords blend=dc,0 nowrite factor"}},
      // A picture added after an opaque one is drawn with it, as its second picture at its own
      // light: the two add before the tone curve, as in the game's picture.
      {"map textures/a/second", Shader(Stage(map) + lightmap + Stage("  map textures/a/second.tga\n  blendFunc add\n")),
       {"colour lit light=0.5 +textures/a/second.tga by=0.25,0.25,0.25"}},
      {"rgbGen const", Shader(Stage(map) + Stage("  map textures/a/second.tga\n  blendFunc add\n  rgbGen const ( 1 0.5 0 )\n  tcMod scale 0.5 0.25\n")),
       {"colour light=0.25 +textures/a/second.tga by=0.5,0.25,0 scale=0.5,0.25"}},
      // Over a picture that blends it stays a pass of its own.
      {"blendFunc blend", Shader(Stage(map + "  blendFunc blend\n") + Stage("  map textures/a/second.tga\n  blendFunc add\n")),
       {"colour light=0.25 blend=sa,1-sa nowrite", "tex:textures/a/second.tga light=0.25 blend=1,1 nowrite"}},
      {"clampMap", Shader(Stage(map) + Stage("  clampMap textures/a/edge.tga\n  blendFunc blend\n")),
       {"colour light=0.25", "tex:textures/a/edge.tga clamped light=0.25 blend=sa,1-sa nowrite"}, "map"},
      // Its first frame, after the frame rate.
      {"animMap", Shader(Stage(map) + Stage("  animMap 5 textures/a/f1.tga textures/a/f2.tga\n  blendFunc add\n")),
       {"colour light=0.25 +textures/a/f1.tga by=0.25,0.25,0.25"}, "map"},
      // Detail layers multiply by twice their picture, as the game draws them: the second
      // picture of the lit pass.
      {"blendFunc GL_DST_COLOR GL_SRC_COLOR",
       Shader(Stage(map) + lightmap + Stage("  map textures/a/grain.tga\n  blendFunc GL_DST_COLOR GL_SRC_COLOR\n  detail\n")),
       {"colour lit light=0.5 *textures/a/grain.tga by=2,2,2"}},
      // After a pass that keeps only some fragments the detail stays a pass of its own.
      {"blendFunc GL_DST_COLOR GL_SRC_COLOR",
       Shader(Stage(map + "  alphaFunc GE128\n") + lightmap +
              Stage("  map textures/a/grain.tga\n  blendFunc GL_DST_COLOR GL_SRC_COLOR\n  detail\n")),
       {"colour lit light=0.5 GE128@0.5", "tex:textures/a/grain.tga light=0.5 blend=dc,sc nowrite factor"}},
      // Colour at a standstill, at the game's light of each rgbGen: identity and constants 1,
      // identityLighting, vertex colours and waves a half, exact vertex colours 1.
      {"rgbGen identity", Shader(Stage(map + "  rgbGen identity\n")), {"colour light=0.5"}},
      {"rgbGen identityLighting",
       Shader(Stage(map) + Stage("  map textures/a/grain.tga\n  blendFunc filter\n  rgbGen identityLighting\n")),
       {"colour light=0.25 *textures/a/grain.tga by=0.5,0.5,0.5"}},
      {"rgbGen const", Shader(Stage(map + "  rgbGen const ( 0.5 0.25 1 )\n")), {"colour light=0.5 color=0.5,0.25,1,1"}},
      {"rgbGen wave", Shader(Stage(map + "  rgbGen wave sin 0.25 0.5 0.25 1\n")),
       {"colour light=0.25 color=0.75,0.75,0.75,1"}},
      {"rgbGen vertex", Shader(Stage(map + "  rgbGen vertex\n")), {"colour vertex light=0.5 valpha"}},
      {"exactVertex", Shader(Stage(map + "  rgbGen exactVertex\n")), {"colour vertex valpha"}, "vertex"},
      // One less the vertex colours weighs an environment picture laid over the texture.
      {"rgbGen oneMinusVertex",
       Shader(Stage(map + "  rgbGen identity\n") + Stage("  map textures/a/env.tga\n  tcGen environment\n  rgbGen oneMinusVertex\n")),
       {"colour light=0.5", "tex:textures/a/env.tga env oneminus light=0.25 nowrite"}},
      // A vertex-coloured picture keeps its colours: the lightmap filters it in a pass of its own.
      {"rgbGen vertex", Shader(Stage(map + "  rgbGen vertex\n") + lightmap),
       {"colour vertex light=0.5 valpha", "lightmap lmcoords blend=dc,0 nowrite factor"}},
      {"alphaGen const", Shader(Stage(map + "  alphaGen const 0.5\n  blendFunc blend\n")),
       {"colour light=0.25 blend=sa,1-sa nowrite color=1,1,1,0.5"}},
      {"alphaGen wave", Shader(Stage(map + "  alphaGen wave square 0.5 0.25 0 1\n  blendFunc blend\n")),
       {"colour light=0.25 blend=sa,1-sa nowrite color=1,1,1,0.75"}},
      {"alphaGen vertex", Shader(Stage(map + "  alphaGen vertex\n  blendFunc blend\n")),
       {"colour light=0.25 valpha blend=sa,1-sa nowrite"}},
      {"alphaGen lightingSpecular", Shader(Stage(map + "  alphaGen lightingSpecular\n  blendFunc blend\n")),
       {"colour light=0.25 specular blend=sa,1-sa nowrite"}},
      // Vertex colours and the highlight combine.
      {"alphaGen lightingSpecular",
       Shader(Stage(map + "  rgbGen vertex\n  alphaGen lightingSpecular\n  blendFunc blend\n")),
       {"colour vertex light=0.5 specular blend=sa,1-sa nowrite"}},
      // Kept fragments and depth.
      {"alphaFunc GT0", Shader(Stage(map + "  alphaFunc GT0\n") + lightmap), {"colour lit light=0.5 GT0@0"}},
      {"alphaFunc LT128", Shader(Stage(map + "  alphaFunc LT128\n")), {"colour light=0.25 LT128@0.5"}},
      {"alphaFunc GE128", Shader(Stage(map + "  alphaFunc GE128\n")), {"colour light=0.25 GE128@0.5"}},
      {"depthFunc equal",
       Shader(Stage(map + "  alphaFunc GE128\n") + Stage("  map textures/a/glow.tga\n  blendFunc add\n  depthFunc equal\n")),
       {"colour light=0.25 GE128@0.5", "tex:textures/a/glow.tga light=0.25 blend=1,1 equal nowrite"}},
      // Coordinates.
      {"tcMod scale", Shader(Stage(map + "  tcMod scale 2 4\n")), {"colour light=0.25 scale=2,4"}},
      {"tcMod stretch", Shader(Stage(map + "  tcMod stretch sin 0.5 0 0 1\n")),
       {"colour light=0.25 scale=2,2 move=-0.5,-0.5"}},
      {"tcGen environment", Shader(Stage(map) + Stage("  map textures/a/env.tga\n  tcGen environment\n  blendFunc add\n")),
       {"colour light=0.25", "tex:textures/a/env.tga env light=0.25 blend=1,1 nowrite"}},
      {"autosprite", Shader(" deformVertexes autosprite\n" + Stage(map + "  blendFunc add\n")),
       {"colour sprite light=0.25 blend=1,1 nowrite"}},
      // Up to the game's eight stages are drawn: a fifth stage that is the lightmap filtering all
      // below it stays.
      {"map $lightmap",
       Shader(Stage(map) + Stage("  map textures/a/env.tga\n  tcGen environment\n  blendFunc add\n") +
              Stage("  map textures/a/glow.tga\n  blendFunc blend\n") +
              Stage("  map textures/a/second.tga\n  blendFunc add\n") + lightmap),
       {"colour light=0.25", "tex:textures/a/env.tga env light=0.25 blend=1,1 nowrite",
        "tex:textures/a/glow.tga light=0.25 blend=sa,1-sa nowrite",
        "tex:textures/a/second.tga light=0.25 blend=1,1 nowrite", "lightmap lmcoords blend=dc,0 nowrite factor"}},
      // Stages left out: missing pictures.
      {"missing", Shader(Stage(map) + Stage("  map textures/a/missing.tga\n  blendFunc add\n")), {"colour light=0.25"},
       "present"},
      // Sky shaders and faces without a script: the colour layer under the face's light.
      {"surfaceparm sky", Shader(" surfaceparm sky\n" + Stage(map + "  tcMod scale 3 3\n")), {"colour lit"}},
  };
  for (const Row& row : rows) {
    const Built built = Build(row.script, true, false, false);
    EXPECT_EQ(built.passes, row.passes) << row.keyword << "\n" << row.script;
    const Built without = Build(Without(row.script, row.keyword, row.instead), true, false, false);
    EXPECT_NE(without.passes, row.passes) << "passes without " << row.keyword;
  }
}

// The game's eight stages at most: the stages after the eighth are left out, so a shader draws
// eight passes at most.
TEST(BspLook, AShaderDrawsAtMostTheGamesEightStages) {
  std::string stages = Stage("  map textures/a/1.tga\n");
  for (int k = 2; k <= 10; ++k) stages += Stage("  map textures/a/" + std::to_string(k) + ".tga\n  blendFunc blend\n");
  tamber_test::LogCapture log;
  const Built built = Build(Shader(stages), true, false, false);
  ASSERT_EQ(built.passes.size(), kBspMaxPasses);
  EXPECT_EQ(built.passes.back(), "tex:textures/a/8.tga light=0.25 blend=sa,1-sa nowrite");
  EXPECT_EQ(log.Count("has more than 8 stages"), 1u);
}

// A face's own light: with a lightmap the lightmap, without one the identity light or, where
// the compiler lit the faces by vertex colours, those (with their alpha).
TEST(BspLook, FacesWithoutAScriptTakeTheirOwnLight) {
  const struct {
    bool lit, vertex_lit, translucent;
    const char* pass;
  } cases[] = {{true, false, false, "colour lit"},
               {false, false, false, "colour light=0.25"},
               {false, true, false, "colour vertex valpha"},
               {true, true, false, "colour lit"},
               // Drawn in the translucent pass: no depth written.
               {true, false, true, "colour lit nowrite"}};
  for (const auto& c : cases) {
    Textures textures;
    _bsp_look look = BuildBSPLook(nullptr, textures.Finder());
    look.vertex_lit = c.vertex_lit;
    FinishBSPLook(look, c.translucent);
    ASSERT_EQ(look.pass_count, 1u);
    EXPECT_EQ(Describe(look.states[c.lit][0], textures), c.pass) << c.lit << c.vertex_lit;
  }
  // A shader whose stages name no picture draws the same.
  EXPECT_EQ(Build(Shader(" surfaceparm nolightmap\n"), false, true, false).passes,
            std::vector<std::string>{"colour vertex valpha"});
}

// A face without a lightmap shows the game's white picture where its shader names the lightmap:
// a lit pass takes its stages' light over that white, and a lightmap pass filtering what lies
// below multiplies it by 1 (the white at the game's light, 0.5 x kBspLightScale x 2 /
// kBspLightScale).
TEST(BspLook, FacesWithoutALightmapShowTheGamesWhiteInItsPlace) {
  const std::string map = "  map textures/a/picture.tga\n";
  const std::string lightmap = Stage("  map $lightmap\n  blendFunc filter\n");
  const struct {
    std::string script;
    std::vector<std::string> passes;
  } cases[] = {
      {Shader(Stage(map + "  rgbGen identity\n") + lightmap), {"colour light=0.5"}},
      {Shader(Stage(map) + lightmap), {"colour light=0.25"}},
      {Shader(Stage(map + "  blendFunc add\n") + lightmap),
       {"colour light=0.25 blend=1,1 nowrite", "lightmap lmcoords light=0.5 blend=dc,0 nowrite factor"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(c.script, false, false, false).passes, c.passes) << c.script;
}

TEST(BspLook, SpritesAndClampedPicturesAreNoted) {
  EXPECT_TRUE(Build(Shader(" deformVertexes autosprite\n" + Stage("  map textures/a/p.tga\n")), true, false, false).sprite);
  EXPECT_FALSE(Build(Shader(Stage("  map textures/a/p.tga\n")), true, false, false).sprite);
  const Built built = Build(Shader(Stage("  map textures/a/p.tga\n") +
                                   Stage("  clampMap textures/a/c.tga\n  blendFunc add\n") +
                                   Stage("  map textures/a/r.tga\n  blendFunc add\n")),
                            true, false, false);
  EXPECT_EQ(built.clamped, std::vector<std::string>{"textures/a/c.tga"});
}

TEST(BspLook, MaterialsTakeTheirPassFromTheFirstStage) {
  struct Case {
    const char* what;
    std::string script;
    bool translucent, polygon_offset, clamp, blend_missing;
    uint32_t source, destination;
  } cases[] = {
      {"plain", Shader(Stage("  map a.tga\n")), false, false, false, false, 0, 0},
      {"first stage blends", Shader(Stage("  map a.tga\n  blendFunc GL_SRC_ALPHA GL_ONE\n")), true, false, false, false,
       GL_SRC_ALPHA, GL_ONE},
      {"trans without factors", Shader(" surfaceparm trans\n" + Stage("  map a.tga\n")), false, false, false, true, 0, 0},
      {"trans and blending", Shader(" surfaceparm trans\n" + Stage("  map a.tga\n  blendFunc blend\n")), true, false,
       false, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {"opaque factors", Shader(" surfaceparm trans\n" + Stage("  map a.tga\n  blendFunc GL_ONE GL_ZERO\n")), false,
       false, false, false, GL_ONE, GL_ZERO},
      {"polygon offset", Shader(" polygonOffset\n" + Stage("  map a.tga\n")), true, true, false, false, 0, 0},
      {"clamped colour layer", Shader(Stage("  map $lightmap\n") + Stage("  clampMap a.tga\n  blendFunc filter\n")),
       false, false, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    Parsed parsed(c.script);
    const _bsp_material_look m = BSPMaterialLook(*parsed.First(), "textures/a/s");
    EXPECT_EQ(m.translucent, c.translucent) << c.what;
    EXPECT_EQ(m.polygon_offset, c.polygon_offset) << c.what;
    EXPECT_EQ(m.clamp, c.clamp) << c.what;
    EXPECT_EQ(m.blend_missing, c.blend_missing) << c.what;
    EXPECT_EQ(m.blend_source, c.source) << c.what;
    EXPECT_EQ(m.blend_destination, c.destination) << c.what;
  }
  Parsed cobweb(Shader(Stage("  map a.tga\n")));
  EXPECT_TRUE(BSPMaterialLook(*cobweb.First(), "textures/a/cobweb1").clamp);
}

// Cloud layers: one per stage with a picture, blended and coloured as the stage says, at the
// shader's cloud height; four at most, with a line naming the shader.
TEST(BspLook, SkyStagesBecomeCloudLayersUpToTheCap) {
  const std::string layers = Stage("  map textures/skies/a.tga\n  tcMod scale 3 2\n") +
                             Stage("  map textures/skies/b.tga\n  blendFunc add\n  rgbGen const ( 0.5 0.5 0.5 )\n");
  {
    Parsed parsed("textures/skies/s\n{\n surfaceparm sky\n skyParms - 256 -\n" + layers + Stage("  map $lightmap\n") +
                  "}\n");
    tamber_test::LogCapture log;
    const std::vector<_bsp_sky_layer> sky = BSPSkyLayers(*parsed.First(), "textures/skies/s");
    ASSERT_EQ(sky.size(), 2u);
    EXPECT_EQ(sky[0].texture, "textures/skies/a.tga");
    EXPECT_FLOAT_EQ(sky[0].cloud_height, 256.0f);
    EXPECT_FLOAT_EQ(sky[0].scale[0], 3.0f);
    EXPECT_FLOAT_EQ(sky[0].scale[1], 2.0f);
    EXPECT_EQ(sky[0].blend_source, 0u);
    EXPECT_EQ(sky[1].texture, "textures/skies/b.tga");
    EXPECT_EQ(sky[1].blend_source, static_cast<uint32_t>(GL_ONE));
    EXPECT_EQ(sky[1].blend_destination, static_cast<uint32_t>(GL_ONE));
    EXPECT_FLOAT_EQ(sky[1].color[0], 0.5f);
    EXPECT_EQ(log.All(), "");
  }
  std::string many;
  for (int k = 0; k < 6; ++k) many += Stage("  map textures/skies/l" + std::to_string(k) + ".tga\n  blendFunc add\n");
  Parsed parsed("textures/skies/many\n{\n surfaceparm sky\n" + many + "}\n");
  tamber_test::LogCapture log;
  const std::vector<_bsp_sky_layer> sky = BSPSkyLayers(*parsed.First(), "textures/skies/many");
  ASSERT_EQ(sky.size(), kBspMaxSkyLayers);
  EXPECT_EQ(sky.back().texture, "textures/skies/l3.tga");
  EXPECT_EQ(log.All(), "!warning: sky textures/skies/many has 6 cloud layers, the first 4 are drawn.\n");
}

// Every combination of codes, emissive layer and second picture has a program id of its own in
// the range, whose defines give the combination back; a second picture exists only with
// texture coordinates and every fragment kept.
TEST(BspLook, EachPassCombinationHasItsOwnProgram) {
  std::map<int32_t, std::string> seen;
  for (int32_t coords = 0; coords < 4; ++coords)
    for (int32_t rgb = 0; rgb < 4; ++rgb)
      for (int32_t alpha = 0; alpha < 3; ++alpha)
        for (int32_t test = 0; test < 4; ++test)
          for (int emissive = 0; emissive < 2; ++emissive)
            for (int second = 0; second < 2; ++second) {
              if (second && (coords != BSP_COORDS_TEXTURE || test != BSP_ALPHA_ALL)) continue;
              const int32_t codes[4] = {coords, rgb, alpha, test};
              const int32_t id = BSPPassProgram(codes, emissive != 0, second != 0);
              ASSERT_GE(id, PROGRAM_BSP_PASSES);
              ASSERT_LT(id, PROGRAM_BSP_PASSES + kBspPassPrograms);
              ASSERT_LT(id, kGlslProgramSlots);
              const std::string defines = "#define PASS_COORDS " + std::to_string(coords) + "\n#define PASS_RGBGEN " +
                                          std::to_string(rgb) + "\n#define PASS_ALPHAGEN " + std::to_string(alpha) +
                                          "\n#define PASS_ALPHA_TEST " + std::to_string(test) +
                                          "\n#define PASS_EMISSIVE " + std::to_string(emissive) +
                                          "\n#define PASS_SECOND " + std::to_string(second) + "\n";
              EXPECT_EQ(BSPPassDefines(id), defines);
              EXPECT_TRUE(seen.emplace(id, defines).second) << id;
            }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kBspPassPrograms));
  EXPECT_EQ(BSPPassDefines(PROGRAM_BSP), "");
}

}  // namespace
