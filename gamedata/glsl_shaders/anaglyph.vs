// Program 51: the stereo frame on the screen as an anaglyph. One quad covers the screen
// (attribute 0, corners (-1, -1, 0) .. (1, 1, 0)); texture coordinates run 0..1 over one eye.
attribute vec4 in_position;

varying vec2 v_texcoord;

void main()
{
  v_texcoord = in_position.xy * 0.5 + 0.5;
  gl_Position = vec4(in_position.xy, 0.0, 1.0);
}
