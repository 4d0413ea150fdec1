// Untextured geometry in one colour: debug lines and points, edit grid, overlays, text
// backgrounds, the progress bar. The colour comes from attribute 4 (a per-vertex array or
// the constant value set with glVertexAttrib4f); 2-float positions get z = 0 and w = 1.
uniform mat4 mvp;

attribute vec4 in_position;
attribute vec4 in_color;

varying vec4 v_color;

void main()
{
  v_color = in_color;
  gl_Position = mvp * in_position;
  // GL_PROGRAM_POINT_SIZE is on for the whole engine: keep glPointSize meaningful.
  gl_PointSize = gl_Point.size;
}
