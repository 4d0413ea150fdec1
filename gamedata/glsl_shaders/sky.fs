// Sky parts (programs 8, 9, 91): the part's image (layer 0 of its material, color_map) at the
// part's texture coordinates, which the box faces, the equirectangular sphere and the cloud
// dome lay out along the view direction. The sky is radiance in the same linear range as
// lit surfaces and is tone mapped here with hdr_params (exposure, white point; ToneMapHdr),
// as the surface shaders do; hdr_params = (1, 1) (environment capture) passes it through
// unchanged, above 1 too, so a float capture target gets the sky's radiance.
//
//   (none)          LDR image (bytes): radiance = texel rgb x ldr_scale (the sky's parameter,
//                   which lifts a display-range picture into the scene's light range).
//   HDR             Radiance image uploaded as RGBE bytes: radiance = DecodeRGBE(texel),
//                   capped at EMAX when defined; ldr_scale does not apply (the image already
//                   holds radiance, as the lightmap bake also treats HDR skies).
//   DYNAMIC_CLOUDS  the cloud dome's tiling image drifts with time (seconds): the texture
//                   coordinates move by CLOUD_DRIFT image widths a second (only the fraction
//                   is kept, so precision holds over long sessions; the image repeats).
// Every part's radiance is multiplied by color (rgb; a cloud layer's colour, 1 otherwise); a
// layer that blends over the parts below does so with its own factors (DrawSky).
// Alpha is 1: the capture's float targets keep alpha 1 for every written texel.
uniform sampler2D color_map;
uniform vec2 hdr_params;
uniform vec4 color;
#ifndef HDR
uniform float ldr_scale;
#endif
#ifdef DYNAMIC_CLOUDS
uniform float time;
#endif

varying vec2 v_texcoord;

#ifdef DYNAMIC_CLOUDS
// Image widths per second along the texture axes.
const vec2 CLOUD_DRIFT = vec2(0.01, 0.004);
#endif

void main()
{
  vec2 uv = v_texcoord;
#ifdef DYNAMIC_CLOUDS
  uv += fract(time * CLOUD_DRIFT);
#endif
  vec4 texel = texture2D(color_map, uv);
#ifdef HDR
  vec3 radiance = DecodeRGBE(texel);
#ifdef EMAX
  radiance = min(radiance, vec3(EMAX));
#endif
#else
  vec3 radiance = texel.rgb * ldr_scale;
#endif
  gl_FragColor = vec4(ToneMapHdr(radiance * color.rgb, hdr_params), 1.0);
}
