// How a level shader looks: its script's stages become the one to eight passes the level
// renderer draws over its faces, and the cloud layers of its sky. Everything here is plain
// data and arithmetic, without GL or a level file, so each keyword of a script can be tested
// on its own; the loader calls it with the textures it finds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _bsp_shader;
struct _bsp_shader_stage;
struct _bsp_wave;

// Light values the level programs and the loader share. The maps' lighting (lightmaps, light
// grid, vertex colours) is compiled for the game's overbright boost: the game shows a lightmap
// byte b over a texture as texture x 4 b / 255. In the engine's radiance scale, where the
// start-up exposure 0.25 (global float 28) shows a radiance r as about r / 4 before the tone
// curve, that is radiance 16 b / 255.
constexpr float kBspLightScale = 16.0f;
// The light of a stage at the game's full colour ("rgbGen identity") over a picture, in that
// scale: lightmaps and vertex colours hold half the light the game gives them (a byte b is
// b / 255 here, 2 b / 255 in the game), so the game's white is a half.
constexpr float kBspWhiteLight = 0.5f;
// The level tone curve: the game's, measured on its pictures against our linear light (spawn
// views of eleven maps, each of our pixels' light after the exposure matched to the game's
// pixel of the same rank): Hable's filmic curve (a toe that deepens the shadows, a nearly
// linear middle and a shoulder) of the exposed light times kBspToneExposure, scaled so that the
// white point (global float 29) shows white. The game shows 0.11 as 0.13, 0.22 as 0.27, 0.34
// as 0.39, 0.48 as 0.49 and 0.65 as 0.62.
constexpr float kBspToneExposure = 2.4f;
// Hable's constants: shoulder strength, linear strength, linear angle, toe strength, toe
// numerator and denominator.
constexpr float kBspToneCurve[6] = {0.22f, 0.30f, 0.10f, 0.20f, 0.01f, 0.30f};
// The game's identity light ("rgbGen identityLighting", and the light of surfaces without a
// lightmap): half its white.
constexpr float kBspIdentityLight = 0.25f;
// The game shows its sky pictures at twice their texel values (its overbright doubling, which
// the sky keeps); in the level's radiance scale that is the sky parameter 16 x 2 / 4 = 8.
constexpr float kBspSkyScale = 8.0f;

// A shader draws at most this many passes over its faces: the game's eight stages (the shader
// scripts keep no more), each a pass or drawn within the one before it. Each pass is one more
// draw of the shader's faces, paid only by shaders that have it.
constexpr uint32_t kBspMaxPasses = 8;
// A sky draws at most this many cloud layers, each one more draw of the whole sky every frame;
// the skies of the shipped scripts have at most three.
constexpr uint32_t kBspMaxSkyLayers = 4;

// Codes of a level pass. Each combination has a program of its own, built from bsp.vs and
// bsp.fs with the codes as defines (PASS_COORDS, PASS_RGBGEN, PASS_ALPHAGEN, PASS_ALPHA_TEST,
// PASS_EMISSIVE; BSPPassDefines): a program for software rendering does only what its passes
// need. The names below reach the programs as defines of the same values
// (BspProgramDefines).
// x: where the picture's coordinates come from.
enum : int32_t {
  BSP_COORDS_TEXTURE = 0,      // the surface's texture coordinates
  BSP_COORDS_LIGHTMAP = 1,     // its lightmap coordinates (the pass shows the lightmap itself)
  BSP_COORDS_ENVIRONMENT = 2,  // the view reflected at the surface ("tcGen environment")
  BSP_COORDS_SPRITE = 3,       // a sprite quad turned to the eye ("deformVertexes autosprite")
};
// y: the light, times light_color.rgb.
enum : int32_t {
  BSP_RGBGEN_CONSTANT = 0,          // light_color.rgb alone
  BSP_RGBGEN_VERTEX = 1,            // the vertex colours
  BSP_RGBGEN_LIGHTMAP = 2,          // the face's lightmap (unit 1)
  BSP_RGBGEN_ONE_MINUS_VERTEX = 3,  // one less the game's vertex colours (twice ours), at least 0
};
// z: the pass's alpha besides its picture's and its constant one.
enum : int32_t {
  BSP_ALPHAGEN_CONSTANT = 0,  // none
  BSP_ALPHAGEN_VERTEX = 1,    // the vertex alpha ("alphaGen vertex")
  BSP_ALPHAGEN_SPECULAR = 2,  // the highlight of the game's fixed light ("alphaGen lightingSpecular")
};
// w: the fragments kept, BSP_ALPHA_* of the shader scripts ("alphaFunc").

// What a pass writes (mask_parameters.w, a uniform: every program writes all three).
enum : int32_t {
  BSP_WRITE_BLENDED = 0,     // its light through the tone curve, with its alpha
  BSP_WRITE_OPAQUE = 1,      // the same with alpha 1 (the picture's alpha is a mask at most)
  BSP_WRITE_MULTIPLIER = 2,  // the factor it multiplies what lies below by, as the game
                             // multiplies it: its light without the exposure or the curve
};

// The light that lights a pass.
enum : uint8_t {
  BSP_LIGHT_IDENTITY = 0,  // the game's identity light
  BSP_LIGHT_LIGHTMAP = 1,  // the face's lightmap; identity for a face without one
  BSP_LIGHT_VERTEX = 2,    // the face's vertex colours
  BSP_LIGHT_AUTO = 3,      // the face's lightmap; without one its vertex colours when the
                           // compiler lit it by them (the look's vertex_lit), else identity
  BSP_LIGHT_ONE_MINUS_VERTEX = 4,  // one less the game's vertex colours ("rgbGen oneMinusVertex")
};

// The light whose highlight "alphaGen lightingSpecular" shows, in the level file's units: the
// game places it there on every map.
constexpr float kBspSpecularLight[3] = {-960.0f, 1980.0f, 96.0f};

// A stage drawn within the pass before it, as a second picture: after an opaque picture, a
// picture added ("blendFunc add") or multiplied ("filter", detail layers) is one draw with
// it, and the two combine before the tone curve, as the game combines its stages in its
// high-range picture.
enum : uint8_t {
  BSP_SECOND_NONE = 0,
  BSP_SECOND_ADD = 1,       // adds its picture, lit by its own constant light
  BSP_SECOND_MULTIPLY = 2,  // multiplies the pass's light by its picture
};

// A pass as its stage says, at a standstill (scrolling has not moved, waves are at time 0).
struct _bsp_pass {
  unsigned int texture = 0;  // the level's own picture; 0: the material's colour layer (or the
                             // face's lightmap, see coords)
  int32_t coords = BSP_COORDS_TEXTURE;
  uint8_t light = BSP_LIGHT_IDENTITY;
  // The game's colour of the stage, or the product of the two stages drawn as one: 1 for
  // "rgbGen identity" and exact vertex colours, its identity light (a half) for
  // "identityLighting", vertex colours and waves (see BSPStageLight).
  float stage_light = 1.0f;
  int32_t alpha = BSP_ALPHAGEN_CONSTANT;  // BSP_ALPHAGEN_*
  uint8_t alpha_func = 0;   // BSP_ALPHA_* of the shader scripts
  uint8_t depth_equal = 0;  // "depthFunc equal"
  uint32_t blend_source = 0;  // GL factors; 0 and 0: not blended
  uint32_t blend_destination = 0;
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // constant colour and alpha
  float scale[2] = {1.0f, 1.0f};  // texture coordinates x scale + translate
  float translate[2] = {0.0f, 0.0f};
  // The second picture (BSP_SECOND_*): the level's picture (0 without GL), its coordinates as
  // above, and its factor: colour x the stage's light, x 2 for GL_DST_COLOR GL_SRC_COLOR.
  uint8_t second = BSP_SECOND_NONE;
  unsigned int second_texture = 0;
  float second_scale[2] = {1.0f, 1.0f};
  float second_translate[2] = {0.0f, 0.0f};
  float second_color[3] = {1.0f, 1.0f, 1.0f};
};

// What a pass sets for its draws, computed once at load (FinishBSPLook) for faces with and
// without a lightmap; the renderer binds only what differs from the draw before.
struct _bsp_pass_state {
  unsigned int texture = 0;      // as _bsp_pass::texture
  uint8_t shows_lightmap = 0;    // the face's lightmap is the picture (unit 0)
  uint8_t by_lightmap = 0;       // unit 1 holds the face's lightmap (code y BSP_RGBGEN_LIGHTMAP)
  uint8_t blend = 0;
  uint32_t blend_source = 0;
  uint32_t blend_destination = 0;
  uint8_t depth_write = 1;
  uint32_t depth_function = 0;   // GL_LEQUAL or GL_EQUAL
  uint8_t reads_normals = 0;     // vertex attribute 2 (environment, sprites, highlight)
  uint8_t reads_colours = 0;     // vertex attribute 4 (vertex light or alpha)
  uint8_t emissive = 0;          // the material's emissive layer adds to this pass
  int32_t codes[4] = {BSP_COORDS_TEXTURE, BSP_RGBGEN_CONSTANT, BSP_ALPHAGEN_CONSTANT, 0};  // x y z w above
  // The pass's program (BSPPassProgram) for materials without and with an emissive layer.
  int32_t programs[2] = {0, 0};
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float light_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // rgb: the constant light
  float translate_scale[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // x: alpha reference; w: what the pass writes (BSP_WRITE_*).
  float mask[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // The second picture (unit 3; 0: none): coordinates x zw + xy; rgb its factor in the
  // radiance scale, a 1 to multiply the pass's radiance by it, 0 to add it.
  unsigned int second_texture = 0;
  uint8_t second = BSP_SECOND_NONE;
  float second_transform[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  float second_color[4] = {1.0f, 1.0f, 1.0f, 0.0f};
};

struct _bsp_look {
  uint32_t pass_count = 1;
  _bsp_pass passes[kBspMaxPasses];
  // [1] for faces with a lightmap, [0] for faces without.
  _bsp_pass_state states[2][kBspMaxPasses];
  uint8_t vertex_lit = 0;  // its faces without a lightmap were compiled with vertex colours
  // Its faces are sprites: page vertices hold each quad's centre as position and the corner's
  // offset along the quad's right and up as normal x and y.
  uint8_t sprite = 0;
};

// The level's own picture of a stage that the material's colour layer does not show, by the
// name the script gives (clamped at its edges or repeated); 0 when it is missing, and the
// stage is then left out.
using _bsp_stage_texture = std::function<unsigned int(const char* name, bool clamp)>;

// The passes of a level shader. Without a script, or with one without stages, the colour
// layer lit by the face's lightmap, or by its vertex colours when it has none, as the game
// lights such surfaces. Sky shaders get that default too (their faces are not drawn).
_bsp_look BuildBSPLook(const _bsp_shader* shader, const _bsp_stage_texture& texture);

// The pass states of the look, for a shader drawn in the translucent pass or not; after
// vertex_lit is known.
void FinishBSPLook(_bsp_look& look, bool translucent);

// A wave's value at time 0, where a level at a standstill takes it; a form without a table
// gives its base.
float BSPWaveAtRest(const _bsp_wave& wave);

// The game's colour of a stage at its full light (see _bsp_pass::stage_light): a stage that
// names none takes the identity light when it lays its picture down or adds it (source factor
// GL_ONE or GL_SRC_ALPHA), identity when it multiplies.
float BSPStageLight(const _bsp_shader_stage& stage);

// The stage whose picture the material's colour layer shows: the first with a picture of its
// own; null for none.
const _bsp_shader_stage* BSPColourStage(const _bsp_shader& shader);

// The GL blend factors of a stage; 0 and 0 when it does not blend (no factors, unknown names,
// or GL_ONE, GL_ZERO).
void BSPStageBlend(const _bsp_shader_stage& stage, uint32_t& source, uint32_t& destination);

// A cobweb shader (its name holds "cobweb"): its picture clamps at the edges and glows, and its
// patches become cloth, tessellated finely, instead of drawn faces.
bool BSPCobweb(const char* shader_name);

// Material parameters of a shader with a script: its colour layer clamps at the edges; its
// faces go to the translucent pass; blend factors of the first stage (material unsigned
// parameters 7 and 8); a log line when a translucent shader names no blending.
struct _bsp_material_look {
  bool clamp = false;
  bool translucent = false;
  bool polygon_offset = false;
  uint32_t blend_source = 0;
  uint32_t blend_destination = 0;
  bool blend_missing = false;  // "surfaceparm trans" without factors: drawn opaque, logged
};
_bsp_material_look BSPMaterialLook(const _bsp_shader& shader, const char* shader_name);

// A cloud layer of a level sky: a stage's picture over the far box, or over the layers before.
struct _bsp_sky_layer {
  std::string texture;  // the name the script gives
  float cloud_height = 128.0f;
  float scale[2] = {1.0f, 1.0f};
  uint32_t blend_source = 0;  // 0 and 0: laid down as it is (the first layer over nothing)
  uint32_t blend_destination = 0;
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// The cloud layers of a sky shader, in stage order, each blended as its stage says (the loader
// lays the first one down as it is where no far box lies below); at most kBspMaxSkyLayers, and
// a line names a shader with more.
std::vector<_bsp_sky_layer> BSPSkyLayers(const _bsp_shader& shader, const char* shader_name);

// The defines every level program is built with: the light values, the tone curve's and every
// code above, one "#define NAME value" line each.
std::string BspProgramDefines();

// Level pass programs take the ids from PROGRAM_BSP_PASSES on, one per combination of codes
// and emissive layer (4 x 4 x 3 x 4 x 2), then one per combination with a second picture,
// which only passes of texture coordinates that keep every fragment have (4 x 3 x 2).
constexpr int32_t kBspPassPrograms = 384 + 24;
int32_t BSPPassProgram(const int32_t codes[4], bool emissive, bool second = false);
// The PASS_* defines of a pass program id (empty for an id outside the range).
std::string BSPPassDefines(int32_t program);
