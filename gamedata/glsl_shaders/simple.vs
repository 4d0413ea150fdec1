// Untextured geometry in one colour: debug lines and points, edit grid, overlays, text
// backgrounds, the progress bar. The colour comes from attribute 4 (a per-vertex array or
// the constant value set with glVertexAttrib4f); 2-float positions get z = 0 and w = 1.
// Attribute 1 is passed on for the textured variant (simple_textured.fs); program 0 ignores it.
uniform mat4 mvp;

attribute vec4 in_position;
attribute vec4 in_color;
attribute vec2 in_texcoord;

varying vec4 v_color;
varying vec2 v_texcoord;

void main()
{
  v_color = in_color;
  v_texcoord = in_texcoord;
  gl_Position = mvp * in_position;
  // GL_PROGRAM_POINT_SIZE is on for the whole engine: keep glPointSize meaningful.
  gl_PointSize = gl_Point.size;
}
