// Program 48: one direction of a separable Gaussian blur (glow levels and the ambient
// occlusion picture). offset_2d is the step between taps in texture coordinates along the
// blur direction; nine taps at -4..4 steps, centre and the eight neighbours' coordinates are
// computed here.
uniform vec2 offset_2d;

attribute vec4 in_position;

varying vec2 v_texcoord;
varying vec4 v_taps1;  // centre -/+ 1 step
varying vec4 v_taps2;
varying vec4 v_taps3;
varying vec4 v_taps4;

void main()
{
  vec2 uv = in_position.xy * 0.5 + 0.5;
  v_texcoord = uv;
  v_taps1 = vec4(uv - offset_2d, uv + offset_2d);
  v_taps2 = vec4(uv - 2.0 * offset_2d, uv + 2.0 * offset_2d);
  v_taps3 = vec4(uv - 3.0 * offset_2d, uv + 3.0 * offset_2d);
  v_taps4 = vec4(uv - 4.0 * offset_2d, uv + 4.0 * offset_2d);
  gl_Position = vec4(in_position.xy, 0.0, 1.0);
}
