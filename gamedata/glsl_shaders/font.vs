// Screen text glyphs: pixel positions through the orthographic mvp, page coordinates and the
// per-vertex colour (RGBA, from the colour tags and the text's alpha).
uniform mat4 mvp;

attribute vec4 in_position;
attribute vec2 in_texcoord;
attribute vec4 in_color;

varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
  v_texcoord = in_texcoord;
  v_color = in_color;
  gl_Position = mvp * in_position;
}
