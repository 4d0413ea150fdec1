// BSP level surfaces (programs 70, 71, 72). Level vertices are in world space, so mvp is the
// camera's view-projection. Attribute 1 carries four floats: the surface's texture
// coordinates followed by its lightmap coordinates. Attribute 4 is the vertex colour (the
// level's vertex colours, where a pass reads them). Attribute 2, the normal, is read for
// environment coordinates and highlights.
//
// A level pass (program 70) reads its codes from pass_codes (the BSP_* defines the level
// module builds every level program with):
//   x  the picture's coordinates: BSP_COORDS_TEXTURE the texture's, BSP_COORDS_LIGHTMAP the
//      lightmap's, BSP_COORDS_ENVIRONMENT the environment's (the view reflected at the
//      surface, from view_pos, the eye), BSP_COORDS_SPRITE the texture's of a sprite: the
//      vertex is its quad's centre and attribute 2 holds the corner's offset along the quad's
//      right (x) and up (y), laid out again across the view from view_pos, upright;
//   y  the light's colour: BSP_RGBGEN_CONSTANT light_color.rgb (1 for lightmaps and vertex
//      colours, the game's identity light otherwise), BSP_RGBGEN_VERTEX the vertex colours;
//   z  the alpha: BSP_ALPHAGEN_CONSTANT 1, BSP_ALPHAGEN_VERTEX the vertex alpha,
//      BSP_ALPHAGEN_SPECULAR the highlight of a light at light_position (the light reflected
//      at the vertex towards the eye, to the fourth power);
//   w  the fragments kept (bsp.fs).
// translate_scale places the picture: coordinates x zw + xy (the stage's "tcMod scale" and
// "stretch"). The mirror and transparent programs (71, 72) take the texture coordinates as
// they are and attribute 4 as the light.
#if !defined(MIRROR) && !defined(TRANSPARENT)
#define LEVEL_PASS
#endif

uniform mat4 mvp;
#ifdef LEVEL_PASS
uniform vec4 translate_scale;
uniform ivec4 pass_codes;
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
  if (pass_codes.x == BSP_COORDS_SPRITE) {
    vec3 forward = position - view_pos;
    vec3 right = cross(forward, vec3(0.0, 0.0, 1.0));
    // Straight above or below the eye: any upright frame does.
    right = dot(right, right) > 1e-12 ? normalize(right) : vec3(1.0, 0.0, 0.0);
    vec3 up = normalize(cross(right, forward));
    position += right * in_normal.x + up * in_normal.y;
  } else if (pass_codes.x == BSP_COORDS_ENVIRONMENT) {
    vec3 to_eye = normalize(view_pos - position);
    vec3 n = in_normal.xyz;
    vec3 reflected = 2.0 * dot(n, to_eye) * n - to_eye;
    uv = vec2(0.5 + 0.5 * reflected.y, 0.5 - 0.5 * reflected.z);
  } else if (pass_codes.x == BSP_COORDS_LIGHTMAP) {
    uv = in_texcoord.zw;
  }
  uv = uv * translate_scale.zw + translate_scale.xy;
#endif
  v_texcoord = uv;
  v_lightmap_coord = in_texcoord.zw;
#ifdef LEVEL_PASS
  v_color = vec4(pass_codes.y == BSP_RGBGEN_VERTEX ? in_color.rgb : light_color.rgb, 1.0);
  if (pass_codes.z == BSP_ALPHAGEN_SPECULAR) {
    // The highlight: the light reflected at the vertex, towards the eye, to the fourth power.
    vec3 n = normalize(in_normal.xyz);
    vec3 to_light = normalize(light_position - position);
    vec3 reflected = 2.0 * dot(n, to_light) * n - to_light;
    float l = max(dot(reflected, normalize(view_pos - position)), 0.0);
    l *= l;
    v_color.a = l * l;
  } else if (pass_codes.z == BSP_ALPHAGEN_VERTEX) {
    v_color.a = in_color.a;
  }
#else
  v_color = in_color;
#endif
  gl_Position = mvp * vec4(position, 1.0);
}
