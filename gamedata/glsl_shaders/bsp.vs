// BSP level surfaces (programs 70, 71, 72 and the level pass programs from 600). Level vertices
// are in world space, so mvp is the camera's view-projection. Attribute 1 carries four floats:
// the surface's texture coordinates followed by its lightmap coordinates. Attribute 4 is the
// vertex colour (the level's vertex colours, where a pass reads them). Attribute 2, the normal,
// is read for environment coordinates, sprites and highlights.
//
// A level pass program is built for one combination of codes, given as defines (the BSP_*
// names come from the level module with every level program; program 70 takes the defaults
// below):
//   PASS_COORDS    the picture's coordinates: BSP_COORDS_TEXTURE the texture's,
//                  BSP_COORDS_LIGHTMAP the lightmap's, BSP_COORDS_ENVIRONMENT the
//                  environment's (the view reflected at the surface, from view_pos, the eye),
//                  BSP_COORDS_SPRITE the texture's of a sprite: the vertex is its quad's centre
//                  and attribute 2 holds the corner's offset along the quad's right (x) and up
//                  (y), laid out again across the view from view_pos, upright;
//   PASS_RGBGEN    the light, times light_color.rgb (the stage's light): BSP_RGBGEN_CONSTANT
//                  and BSP_RGBGEN_LIGHTMAP that alone (the fragment shader multiplies the
//                  lightmap in), BSP_RGBGEN_VERTEX the vertex colours, BSP_RGBGEN_ONE_MINUS_VERTEX
//                  one less the game's vertex colours (twice ours), at least 0;
//   PASS_ALPHAGEN  the alpha: BSP_ALPHAGEN_CONSTANT 1, BSP_ALPHAGEN_VERTEX the vertex alpha,
//                  BSP_ALPHAGEN_SPECULAR the highlight of a light at light_position (the light
//                  reflected at the vertex towards the eye, to the fourth power).
// translate_scale places the picture: coordinates x zw + xy (the stage's "tcMod scale" and
// "stretch"). The mirror and transparent programs (71, 72) take the texture coordinates as
// they are and attribute 4 as the light.
#if !defined(MIRROR) && !defined(TRANSPARENT)
#define LEVEL_PASS
#endif
#ifndef PASS_COORDS
#define PASS_COORDS BSP_COORDS_TEXTURE
#endif
#ifndef PASS_RGBGEN
#define PASS_RGBGEN BSP_RGBGEN_LIGHTMAP
#endif
#ifndef PASS_ALPHAGEN
#define PASS_ALPHAGEN BSP_ALPHAGEN_CONSTANT
#endif
#ifndef PASS_SECOND
#define PASS_SECOND 0
#endif

uniform mat4 mvp;
#ifdef LEVEL_PASS
uniform vec4 translate_scale;
uniform vec4 light_color;
#if PASS_COORDS == BSP_COORDS_SPRITE || PASS_COORDS == BSP_COORDS_ENVIRONMENT || PASS_ALPHAGEN == BSP_ALPHAGEN_SPECULAR
uniform vec3 view_pos;
attribute vec4 in_normal;
#endif
#if PASS_ALPHAGEN == BSP_ALPHAGEN_SPECULAR
uniform vec3 light_position;
#endif
#if PASS_SECOND
uniform vec4 second_transform;
varying vec2 v_second_coord;
#endif
#endif

attribute vec4 in_position;
attribute vec4 in_texcoord;
attribute vec4 in_color;

varying vec2 v_texcoord;
varying vec2 v_lightmap_coord;
varying vec4 v_color;

void main()
{
  vec2 uv = in_texcoord.xy;
  vec3 position = in_position.xyz;
#ifdef LEVEL_PASS
#if PASS_COORDS == BSP_COORDS_SPRITE
  vec3 forward = position - view_pos;
  vec3 right = cross(forward, vec3(0.0, 0.0, 1.0));
  // Straight above or below the eye: any upright frame does.
  right = dot(right, right) > 1e-12 ? normalize(right) : vec3(1.0, 0.0, 0.0);
  vec3 up = normalize(cross(right, forward));
  position += right * in_normal.x + up * in_normal.y;
#elif PASS_COORDS == BSP_COORDS_ENVIRONMENT
  vec3 to_eye = normalize(view_pos - position);
  vec3 n = in_normal.xyz;
  vec3 reflected = 2.0 * dot(n, to_eye) * n - to_eye;
  uv = vec2(0.5 + 0.5 * reflected.y, 0.5 - 0.5 * reflected.z);
#elif PASS_COORDS == BSP_COORDS_LIGHTMAP
  uv = in_texcoord.zw;
#endif
  uv = uv * translate_scale.zw + translate_scale.xy;
#if PASS_SECOND
  v_second_coord = in_texcoord.xy * second_transform.zw + second_transform.xy;
#endif
#endif
  v_texcoord = uv;
  v_lightmap_coord = in_texcoord.zw;
#ifdef LEVEL_PASS
#if PASS_RGBGEN == BSP_RGBGEN_VERTEX
  v_color = vec4(in_color.rgb * light_color.rgb, 1.0);
#elif PASS_RGBGEN == BSP_RGBGEN_ONE_MINUS_VERTEX
  v_color = vec4(max(vec3(1.0) - 2.0 * in_color.rgb, 0.0) * light_color.rgb, 1.0);
#else
  v_color = vec4(light_color.rgb, 1.0);
#endif
#if PASS_ALPHAGEN == BSP_ALPHAGEN_SPECULAR
  {
    // The highlight: the light reflected at the vertex, towards the eye, to the fourth power.
    vec3 normal = normalize(in_normal.xyz);
    vec3 to_light = normalize(light_position - position);
    vec3 mirrored = 2.0 * dot(normal, to_light) * normal - to_light;
    float l = max(dot(mirrored, normalize(view_pos - position)), 0.0);
    l *= l;
    v_color.a = l * l;
  }
#elif PASS_ALPHAGEN == BSP_ALPHAGEN_VERTEX
  v_color.a = in_color.a;
#endif
#else
  v_color = in_color;
#endif
  gl_Position = mvp * vec4(position, 1.0);
}
