// BSP level surfaces (programs 70, 71, 72). Level vertices are in world space, so mvp is the
// camera's view-projection. Attribute 1 carries four floats: the surface's texture
// coordinates followed by its lightmap coordinates. Attribute 4 is the vertex colour (the
// level's vertex colours, where a pass reads them). Attribute 2, the normal, is read for
// environment coordinates and highlights.
//
// A level pass (program 70) is lit by light_color: rgb a constant light (1 for lightmaps and
// vertex colours, the game's identity light otherwise), times the lightmap in bsp.fs; a: 0 the
// constant with alpha 1, 1 the vertex colours (light and alpha), 2 the constant with the
// vertex alpha ("alphaGen vertex"), 3 the constant with the highlight of a light at
// light_position as alpha ("alphaGen lightingSpecular": the light reflected at the vertex
// towards the eye, to the fourth power). The mirror and transparent programs take attribute 4
// as the light.
//
// A level pass (program 70) places its picture by
//   mask_parameters.z  the coordinates: 0 the texture's, 1 the lightmap's, 2 the environment's
//                      (the view reflected at the surface, from view_pos, the eye), 3 the
//                      texture's of a sprite: the vertex is its quad's centre and attribute 2
//                      holds the corner's offset along the quad's right (x) and up (y), laid
//                      out again across the view from view_pos, upright;
//   translate_scale    coordinates x zw + xy (the stage's "tcMod scale" and "stretch").
// The mirror and transparent programs (71, 72) take the texture coordinates as they are.
#if !defined(MIRROR) && !defined(TRANSPARENT)
#define LEVEL_PASS
#endif

uniform mat4 mvp;
#ifdef LEVEL_PASS
uniform vec4 translate_scale;
uniform vec4 mask_parameters;
uniform vec4 light_color;
uniform vec3 view_pos;
uniform vec3 light_position;
#endif

attribute vec4 in_position;
attribute vec4 in_texcoord;
attribute vec4 in_normal;
attribute vec4 in_color;

varying vec2 v_texcoord;
varying vec2 v_lightmap_coord;
varying vec4 v_color;

void main()
{
  vec2 uv = in_texcoord.xy;
  vec3 position = in_position.xyz;
#ifdef LEVEL_PASS
  if (mask_parameters.z > 2.5) {
    vec3 forward = position - view_pos;
    vec3 right = cross(forward, vec3(0.0, 0.0, 1.0));
    // Straight above or below the eye: any upright frame does.
    right = dot(right, right) > 1e-12 ? normalize(right) : vec3(1.0, 0.0, 0.0);
    vec3 up = normalize(cross(right, forward));
    position += right * in_normal.x + up * in_normal.y;
  } else if (mask_parameters.z > 1.5) {
    vec3 to_eye = normalize(view_pos - position);
    vec3 n = in_normal.xyz;
    vec3 reflected = 2.0 * dot(n, to_eye) * n - to_eye;
    uv = vec2(0.5 + 0.5 * reflected.y, 0.5 - 0.5 * reflected.z);
  } else if (mask_parameters.z > 0.5) {
    uv = in_texcoord.zw;
  }
  uv = uv * translate_scale.zw + translate_scale.xy;
#endif
  v_texcoord = uv;
  v_lightmap_coord = in_texcoord.zw;
#ifdef LEVEL_PASS
  v_color = vec4(light_color.rgb, 1.0);
  if (light_color.a > 2.5) {
    // The highlight: the light reflected at the vertex, towards the eye, to the fourth power.
    vec3 n = normalize(in_normal.xyz);
    vec3 to_light = normalize(light_position - position);
    vec3 reflected = 2.0 * dot(n, to_light) * n - to_light;
    float l = max(dot(reflected, normalize(view_pos - position)), 0.0);
    l *= l;
    v_color.a = l * l;
  } else if (light_color.a > 0.5) {
    v_color.a = in_color.a;
  }
  if (light_color.a > 0.5 && light_color.a < 1.5) v_color.rgb = in_color.rgb;
#else
  v_color = in_color;
#endif
  gl_Position = mvp * vec4(position, 1.0);
}
