// Full-screen passes (programs 43, 44, 45, 47, 49): the quad's corners (-1, -1) .. (1, 1)
// arrive as attribute 0 (two floats); texture coordinates run 0..1 over the target.
attribute vec4 in_position;

varying vec2 v_texcoord;

void main()
{
  v_texcoord = in_position.xy * 0.5 + 0.5;
  gl_Position = vec4(in_position.xy, 0.0, 1.0);
}
