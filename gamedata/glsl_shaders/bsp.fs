// BSP level surfaces (programs 70, 71, 72 and the level pass programs from 600, see bsp.vs),
// lit by their lightmap and tone mapped here with hdr_params (exposure, white point;
// LevelToneMap below).
//   color_map       unit 0, the shader's texture (rgb albedo, a coverage).
//   light_map0      unit 1, the surface's lightmap at the lightmap coordinates (the white
//                   texture for surfaces without one): radiance = albedo x lightmap x
//                   LEVEL_LIGHT_SCALE x vertex colour.
// LEVEL_LIGHT_SCALE takes the maps' lightmaps, compiled for the game's overbright boost (shown
// at 4 x their value), into the engine's radiance scale, in which the start-up exposure 0.25
// shows them about as bright as the game does: 4 / 0.25 = 16. It and LEVEL_KNEE come as
// defines from the level module (kBspLightScale, kBspToneKnee), which scales the light grid
// alike. Surfaces without a lightmap get the game's identity light as their vertex colour (a
// quarter).
//   emissive_map    unit 2, added unlit as emissive rgb x emissive_color.rgb x
//                   emissive_color.a (colour and strength, as the level loader sets them).
// A level pass program leaves out what its pass does without: PASS_LIGHTMAP 0 lights by
// LEVEL_LIGHT_SCALE alone (no lightmap on unit 1), PASS_EMISSIVE 0 adds no emissive layer.
// Texture animation ("tcmod" scrolling, waves) is not applied: a pass shows its stage as it
// stands at time 0.
//
//   (none)        a level pass (program 70), one stage of the surface's shader: its picture
//                 times color (the stage's colour and alpha at a standstill) and the light.
//                 PASS_ALPHA_TEST the fragments kept ("alphaFunc": BSP_ALPHA_ALL, BSP_ALPHA_GT0
//                 alpha > mask_parameters.x, BSP_ALPHA_LT128 alpha < x, BSP_ALPHA_GE128
//                 alpha >= x); mask_parameters.w 1 for a pass that
//                 does not blend: it writes alpha 1, as the mesh shaders do (the frame's alpha
//                 must not let the desktop through), whatever the picture's alpha (often a mask
//                 for another stage); w 0: the pass blends with the stage's own factors, which
//                 read its alpha (texture alpha x color.a).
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
#ifndef PASS_LIGHTMAP
#define PASS_LIGHTMAP 1
#endif

uniform sampler2D color_map;
#if PASS_LIGHTMAP
uniform sampler2D light_map0;
#endif
#ifdef LEVEL_PASS
uniform vec4 color;
uniform vec4 mask_parameters;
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

// The maps' lighting is display-range light: the game shows it linearly and clips at white.
// ToneMapHdr's curve would darken its mid-tones (0.5 would show as a third), so level surfaces
// keep it linear after the exposure up to LEVEL_KNEE and roll off above it along ToneMapHdr's
// curve, its white point measured from the knee: bright light reaches white at the white point
// (12 at start-up) without a hard edge, and hdr_params = (1, 1) (environment capture) passes
// the radiance through unchanged, above 1 too, as ToneMapHdr does.

vec3 LevelToneMap(vec3 radiance, vec2 hdr)
{
  vec3 x = max(radiance * hdr.x, 0.0);
  vec3 above = max(x - LEVEL_KNEE, 0.0) / (1.0 - LEVEL_KNEE);
  float white = max((hdr.y - LEVEL_KNEE) / (1.0 - LEVEL_KNEE), 1.0);
  return min(x, vec3(LEVEL_KNEE)) + (1.0 - LEVEL_KNEE) * above * (1.0 + above / (white * white)) / (1.0 + above);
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
#if PASS_LIGHTMAP
  vec3 radiance = albedo.rgb * texture2D(light_map0, v_lightmap_coord).rgb * LEVEL_LIGHT_SCALE;
#else
  vec3 radiance = albedo.rgb * LEVEL_LIGHT_SCALE;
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
  gl_FragColor = vec4(ldr, max(albedo.a, mask_parameters.w));
#endif
}
