// Program 51: red-cyan anaglyph from the side-by-side stereo target on unit 0 (eye 0 in the
// left half, eye 1 in the right half; the sampler keeps its default unit 0). Half-colour
// anaglyph: red carries eye 0's luminance (so its red, green and blue objects all reach the
// left eye, and red objects do not flicker between eyes), green and blue carry eye 1's own
// green and blue.
uniform sampler2D color_map;

varying vec2 v_texcoord;

void main()
{
  vec2 uv = v_texcoord * vec2(0.5, 1.0);
  vec3 eye0 = texture2D(color_map, uv).rgb;
  vec3 eye1 = texture2D(color_map, uv + vec2(0.5, 0.0)).rgb;
  gl_FragColor = vec4(Luminance(eye0), eye1.g, eye1.b, 1.0);
}
