// Program 46: halves a picture. offset_2d = (1 / width, 1 / height) of the target being
// drawn, whose texels each cover 2 x 2 source texels. Four bilinear taps one source texel
// diagonally away from the texel centre (which lies on a source texel corner) each average a
// 2 x 2 block, so every output texel is the even average of a 4 x 4 source block: the mean
// of the picture is kept and single-texel detail cannot alias into the glow levels.
uniform vec2 offset_2d;

attribute vec4 in_position;

varying vec2 v_tap0;
varying vec2 v_tap1;
varying vec2 v_tap2;
varying vec2 v_tap3;

void main()
{
  vec2 uv = in_position.xy * 0.5 + 0.5;
  vec2 d = offset_2d * 0.5;
  v_tap0 = uv + vec2(-d.x, -d.y);
  v_tap1 = uv + vec2(d.x, -d.y);
  v_tap2 = uv + vec2(-d.x, d.y);
  v_tap3 = uv + vec2(d.x, d.y);
  gl_Position = vec4(in_position.xy, 0.0, 1.0);
}
