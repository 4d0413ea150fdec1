// Programs 44 and 45 (DOF): the final composite onto the screen. The scene (color_map, LDR:
// the surfaces tone map themselves) plus the four glow levels (glow_map0..3, coarser levels
// wider and fainter), all multiplied by the vignette mask (mask_map, rgb). The renderer blends
// the result over the previous frame with constant alpha, so alpha is just 1.
//
// DOF: depth_map holds the scene depth, depth_parameters the camera's depth terms
// (far / (far - near), near x far / (near - far)), which turn a depth value z into the
// distance along the view axis d = depth_parameters.y / (z - depth_parameters.x).
// focus_distance is that distance for the sharp plane. The blur grows with the relative
// distance from it, |d - focus| / d (the shape of a thin lens' circle of confusion), up to
// DOF_MAX_LEVELS mip levels of the scene, read as a ring of taps at that level so the
// blur is round rather than blocky. In focus the scene is copied texel for texel.
uniform sampler2D color_map;
uniform sampler2D glow_map0;
uniform sampler2D glow_map1;
uniform sampler2D glow_map2;
uniform sampler2D glow_map3;
uniform sampler2D mask_map;
#ifdef DOF
uniform sampler2D depth_map;
uniform vec2 depth_parameters;
uniform float focus_distance;
#endif

varying vec2 v_texcoord;

const vec4 GLOW_WEIGHTS = vec4(0.25, 0.2, 0.15, 0.1);
#ifdef DOF
const float DOF_MAX_LEVELS = 4.0;
// Relative focus error that reaches the full blur.
const float DOF_FULL_ERROR = 0.75;

vec3 DepthOfField(vec2 uv)
{
  vec3 sharp = texture2D(color_map, uv).rgb;
  float z = texture2D(depth_map, uv).r;
  float view_distance = depth_parameters.y / min(z - depth_parameters.x, -0.0000001);
  float error = abs(view_distance - focus_distance) / max(view_distance, 0.000001);
  float level = DOF_MAX_LEVELS * clamp(error / DOF_FULL_ERROR, 0.0, 1.0);
  // Six taps on a ring whose radius follows the mip level's texel size on screen.
  vec2 pixel = vec2(abs(dFdx(uv.x)), abs(dFdy(uv.y)));
  vec2 radius = pixel * exp2(level) * 0.75;
  vec3 blurred = texture2D(color_map, uv, level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(1.0, 0.0), level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(0.5, 0.866), level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(-0.5, 0.866), level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(-1.0, 0.0), level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(-0.5, -0.866), level).rgb;
  blurred += texture2D(color_map, uv + radius * vec2(0.5, -0.866), level).rgb;
  blurred /= 7.0;
  return mix(sharp, blurred, clamp(level, 0.0, 1.0));
}
#endif

void main()
{
#ifdef DOF
  vec3 scene = DepthOfField(v_texcoord);
#else
  vec3 scene = texture2D(color_map, v_texcoord).rgb;
#endif
  vec3 glow = texture2D(glow_map0, v_texcoord).rgb * GLOW_WEIGHTS.x + texture2D(glow_map1, v_texcoord).rgb * GLOW_WEIGHTS.y +
              texture2D(glow_map2, v_texcoord).rgb * GLOW_WEIGHTS.z + texture2D(glow_map3, v_texcoord).rgb * GLOW_WEIGHTS.w;
  vec3 vignette = texture2D(mask_map, v_texcoord).rgb;
  gl_FragColor = vec4((scene + glow) * vignette, 1.0);
}
