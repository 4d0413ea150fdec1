// Program 48: nine-tap Gaussian (sigma two steps), weights normalised to 1, symmetric about
// the centre so a single bright texel spreads evenly to both sides.
uniform sampler2D color_map;

varying vec2 v_texcoord;
varying vec4 v_taps1;
varying vec4 v_taps2;
varying vec4 v_taps3;
varying vec4 v_taps4;

const float W0 = 0.20416369;
const float W1 = 0.18017382;
const float W2 = 0.12383154;
const float W3 = 0.06628225;
const float W4 = 0.02763055;

void main()
{
  vec4 sum = texture2D(color_map, v_texcoord) * W0;
  sum += (texture2D(color_map, v_taps1.xy) + texture2D(color_map, v_taps1.zw)) * W1;
  sum += (texture2D(color_map, v_taps2.xy) + texture2D(color_map, v_taps2.zw)) * W2;
  sum += (texture2D(color_map, v_taps3.xy) + texture2D(color_map, v_taps3.zw)) * W3;
  sum += (texture2D(color_map, v_taps4.xy) + texture2D(color_map, v_taps4.zw)) * W4;
  gl_FragColor = sum;
}
