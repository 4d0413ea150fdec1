// Program 1: a picture drawn through simple.vs (loading screen, editor pictures). The colour
// layer at attribute 1's coordinates, tinted by attribute 4's colour (white leaves the
// picture as it is). No tone mapping: pictures are already display values.
uniform sampler2D color_map;

varying vec4 v_color;
varying vec2 v_texcoord;

void main()
{
  gl_FragColor = texture2D(color_map, v_texcoord) * v_color;
}
