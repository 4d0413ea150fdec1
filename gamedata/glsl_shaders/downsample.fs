// Program 46: the average of the four taps set up by downsample.vs.
uniform sampler2D color_map;

varying vec2 v_tap0;
varying vec2 v_tap1;
varying vec2 v_tap2;
varying vec2 v_tap3;

void main()
{
  gl_FragColor = 0.25 * (texture2D(color_map, v_tap0) + texture2D(color_map, v_tap1) + texture2D(color_map, v_tap2) +
                         texture2D(color_map, v_tap3));
}
