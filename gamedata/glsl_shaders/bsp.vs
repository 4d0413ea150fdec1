// BSP level surfaces (programs 70, 71, 72). Level vertices are in world space, so mvp is the
// camera's view-projection. Attribute 1 carries four floats: the surface's texture
// coordinates followed by its lightmap coordinates. Attribute 4 is the vertex colour (the
// level pass sets it as the constant (1, 1, 1, 1)).
uniform mat4 mvp;

attribute vec4 in_position;
attribute vec4 in_texcoord;
attribute vec4 in_color;

varying vec2 v_texcoord;
varying vec2 v_lightmap_coord;
varying vec4 v_color;

void main()
{
  v_texcoord = in_texcoord.xy;
  v_lightmap_coord = in_texcoord.zw;
  v_color = in_color;
  gl_Position = mvp * vec4(in_position.xyz, 1.0);
}
