// Program 51: red-cyan anaglyph from the side-by-side stereo target on unit 0 (eye 0 in the
// left half, eye 1 in the right half; the sampler keeps its default unit 0). Colour anaglyph:
// red carries eye 0's red, green and blue carry eye 1's, so a scene seen alike by both eyes
// keeps its own colours.
uniform sampler2D color_map;

varying vec2 v_texcoord;

void main()
{
  vec2 uv = v_texcoord * vec2(0.5, 1.0);
  vec3 eye0 = texture2D(color_map, uv).rgb;
  vec3 eye1 = texture2D(color_map, uv + vec2(0.5, 0.0)).rgb;
  gl_FragColor = vec4(eye0.r, eye1.g, eye1.b, 1.0);
}
