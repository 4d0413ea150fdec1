// Program 50: barrel distortion that cancels the pincushion of HMD lenses. Around the eye's
// centre, a screen point at radius r (in units of half the eye's height, so the warp is
// round whatever the eye's aspect) shows the picture at radius r (1 + K1 r^2 + K2 r^4): the
// centre keeps its scale and position, the picture's edges are pulled in towards the centre,
// and whatever falls outside the eye's picture is black. The eye's aspect comes from the
// screen derivatives of its texture coordinates. The stereo target is on unit 0.
uniform sampler2D color_map;

varying vec2 v_texcoord;
varying float v_offset;

const float K1 = 0.22;
const float K2 = 0.24;

void main()
{
  // Width over height of the eye's half in pixels: v spans the height, u the half's width.
  float aspect = abs(dFdy(v_texcoord.y)) / max(abs(dFdx(v_texcoord.x)), 0.0000001);
  vec2 p = (v_texcoord - 0.5) * 2.0 * vec2(aspect, 1.0);
  float r2 = dot(p, p);
  vec2 q = p * (1.0 + K1 * r2 + K2 * r2 * r2);
  vec2 uv = q / vec2(aspect, 1.0) * 0.5 + 0.5;
  // Sampled before the inside test so the lookup stays in uniform control flow; the clamp
  // keeps it inside the eye's own half.
  vec3 c = texture2D(color_map, vec2(clamp(uv.x, 0.0, 1.0) * 0.5 + v_offset, uv.y)).rgb;
  float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0);
  gl_FragColor = vec4(c * inside, 1.0);
}
