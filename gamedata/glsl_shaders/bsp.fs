// BSP level surfaces (programs 70, 71, 72 and the level pass programs from 600, see bsp.vs),
// lit by their lightmap and tone mapped here with hdr_params (exposure, white point;
// LevelToneMap below).
//   color_map       unit 0, the shader's texture (rgb albedo, a coverage).
//   light_map0      unit 1, the surface's lightmap at the lightmap coordinates (the white
//                   texture for surfaces without one): radiance = albedo x lightmap x
//                   LEVEL_LIGHT_SCALE x vertex colour.
// LEVEL_LIGHT_SCALE takes the maps' lightmaps, compiled for the game's overbright boost (shown
// at 4 x their value), into the engine's radiance scale, in which the start-up exposure 0.25
// shows them about as bright as the game does: 4 / 0.25 = 16. It comes as a define from the
// level module (kBspLightScale), which scales the light grid alike. Each pass's light comes
// as its vertex colour: the stage's light (the game's identity light, a quarter, for surfaces
// without a lightmap).
//   emissive_map    unit 2, added unlit as emissive rgb x emissive_color.rgb x
//                   emissive_color.a (colour and strength, as the level loader sets them).
// PASS_SECOND 1: a second picture second_map (unit 3) at v_second_coord (texture coordinates x
//                 second_transform.zw + xy) times second_color.rgb multiplies the radiance
//                 (second_color.a 1) or, times LEVEL_LIGHT_SCALE, adds to it (a 0): a later
//                 stage drawn with this one, combined before the tone curve as the game does.
// A level pass program leaves out what its pass does without: a PASS_RGBGEN other than
// BSP_RGBGEN_LIGHTMAP lights by the vertex colour and LEVEL_LIGHT_SCALE alone (no lightmap on
// unit 1), PASS_EMISSIVE 0 adds no emissive layer.
// Texture animation ("tcmod" scrolling, waves) is not applied: a pass shows its stage as it
// stands at time 0.
//
//   (none)        a level pass (program 70), one stage of the surface's shader: its picture
//                 times color (the stage's colour and alpha at a standstill) and the light.
//                 PASS_ALPHA_TEST the fragments kept ("alphaFunc": BSP_ALPHA_ALL, BSP_ALPHA_GT0
//                 alpha > mask_parameters.x, BSP_ALPHA_LT128 alpha < x, BSP_ALPHA_GE128
//                 alpha >= x); mask_parameters.w BSP_WRITE_OPAQUE for a pass that does not
//                 blend: it writes alpha 1, as the mesh shaders do (the frame's alpha must not
//                 let the desktop through), whatever the picture's alpha (often a mask for
//                 another stage); BSP_WRITE_BLENDED: the pass blends with the stage's own
//                 factors, which read its alpha (texture alpha x color.a);
//                 BSP_WRITE_MULTIPLIER: the pass multiplies what lies below, and writes the
//                 factor the game's picture takes, linearly, without the exposure or the curve:
//                 its light in the game's scale, radiance x 2 / LEVEL_LIGHT_SCALE (a lightmap
//                 byte b under the identity light gives 2 b / 255).
//   TRANSPARENT   premultiplied output (rgb x alpha, alpha) for blending with GL_ONE as the
//                 source factor: over (GL_ONE, GL_ONE_MINUS_SRC_ALPHA) or alpha-weighted
//                 additive (GL_ONE, GL_ONE).
//   MIRROR        portal faces showing a mirror view: mirror_map (an LDR picture already) at
//                 the fragment's screen position (gl_FragCoord x inv_resolution) is blended
//                 over the tone-mapped surface by mirror_parameters.x (clamped to 0..1; the
//                 loader's 1 shows the mirror alone); mirror_parameters.y is not used (level
//                 surfaces have no normal map to ripple the view with). Alpha 1.
#if !defined(MIRROR) && !defined(TRANSPARENT)
#define LEVEL_PASS
#endif
#ifndef PASS_ALPHA_TEST
#define PASS_ALPHA_TEST BSP_ALPHA_ALL
#endif
#ifndef PASS_EMISSIVE
#define PASS_EMISSIVE 1
#endif
#ifndef PASS_RGBGEN
#define PASS_RGBGEN BSP_RGBGEN_LIGHTMAP
#endif
#ifndef PASS_SECOND
#define PASS_SECOND 0
#endif

uniform sampler2D color_map;
#if PASS_RGBGEN == BSP_RGBGEN_LIGHTMAP
uniform sampler2D light_map0;
#endif
#ifdef LEVEL_PASS
uniform vec4 color;
uniform vec4 mask_parameters;
#if PASS_SECOND
uniform sampler2D second_map;
uniform vec4 second_color;
varying vec2 v_second_coord;
#endif
#endif
#if PASS_EMISSIVE
uniform sampler2D emissive_map;
uniform vec4 emissive_color;
#endif
uniform vec2 hdr_params;
#ifdef MIRROR
uniform sampler2D mirror_map;
uniform vec2 mirror_parameters;
uniform vec2 inv_resolution;
#endif

varying vec2 v_texcoord;
varying vec2 v_lightmap_coord;
varying vec4 v_color;

// The maps' lighting through the game's tone curve (LEVEL_TONE_*, from the level module):
// Hable's filmic curve of the exposed light times LEVEL_TONE_EXPOSURE, scaled so that the white
// point hdr.y shows white. A white point of 1 or less (environment capture draws with (1, 1))
// passes the exposed radiance through unchanged, above 1 too.
vec3 FilmicCurve(vec3 x)
{
  vec3 xx = LEVEL_TONE_SHOULDER * x * x;
  return (xx + LEVEL_TONE_LINEAR * LEVEL_TONE_ANGLE * x + LEVEL_TONE_TOE * LEVEL_TONE_TOE_NUMERATOR) /
             (xx + LEVEL_TONE_LINEAR * x + LEVEL_TONE_TOE * LEVEL_TONE_TOE_DENOMINATOR) -
         LEVEL_TONE_TOE_NUMERATOR / LEVEL_TONE_TOE_DENOMINATOR;
}

vec3 LevelToneMap(vec3 radiance, vec2 hdr)
{
  vec3 x = max(radiance * hdr.x, 0.0);
  if (hdr.y <= 1.0) return x;
  return FilmicCurve(LEVEL_TONE_EXPOSURE * x) / FilmicCurve(vec3(LEVEL_TONE_EXPOSURE * hdr.y));
}

void main()
{
  vec4 albedo = texture2D(color_map, v_texcoord) * v_color;
#ifdef LEVEL_PASS
  albedo *= color;
#if PASS_ALPHA_TEST == BSP_ALPHA_GT0
  if (albedo.a <= mask_parameters.x) discard;
#elif PASS_ALPHA_TEST == BSP_ALPHA_LT128
  if (albedo.a >= mask_parameters.x) discard;
#elif PASS_ALPHA_TEST == BSP_ALPHA_GE128
  if (albedo.a < mask_parameters.x) discard;
#endif
#endif
#if PASS_RGBGEN == BSP_RGBGEN_LIGHTMAP
  vec3 radiance = albedo.rgb * texture2D(light_map0, v_lightmap_coord).rgb * LEVEL_LIGHT_SCALE;
#else
  vec3 radiance = albedo.rgb * LEVEL_LIGHT_SCALE;
#endif
#if defined(LEVEL_PASS) && PASS_SECOND
  vec3 second = texture2D(second_map, v_second_coord).rgb * second_color.rgb;
  radiance = second_color.a > 0.5 ? radiance * second : radiance + second * LEVEL_LIGHT_SCALE;
#endif
#if PASS_EMISSIVE
  radiance += texture2D(emissive_map, v_texcoord).rgb * emissive_color.rgb * emissive_color.a;
#endif
  vec3 ldr = LevelToneMap(radiance, hdr_params);

#if defined(MIRROR)
  vec3 mirrored = texture2D(mirror_map, gl_FragCoord.xy * inv_resolution).rgb;
  gl_FragColor = vec4(mix(ldr, mirrored, clamp(mirror_parameters.x, 0.0, 1.0)), 1.0);
#elif defined(TRANSPARENT)
  gl_FragColor = vec4(ldr * albedo.a, albedo.a);
#else
  if (mask_parameters.w > float(BSP_WRITE_OPAQUE))
    gl_FragColor = vec4(radiance * (2.0 / LEVEL_LIGHT_SCALE), albedo.a);
  else
    gl_FragColor = vec4(ldr, max(albedo.a, mask_parameters.w));
#endif
}
