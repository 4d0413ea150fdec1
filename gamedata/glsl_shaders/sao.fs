// Program 43: scalable ambient obscurance (after McGuire et al., HPG 2012) from the scene's
// depth. Output: visibility as grey in [0, 1] (1 = open, darker = occluded), blurred by
// program 48 and multiplied over the scene by the renderer.
//
// depth_map         scene depth texture (unit 0).
// depth_parameters  the camera's depth terms (far / (far - near), near x far / (near - far)):
//                   distance along the view axis d = y / (z - x).
// corners[4]        view-space rays through the near rectangle's corners with z = -1, in the
//                   order left-bottom, right-bottom, left-top, right-top (xyz used); the view
//                   position of a texel is its interpolated ray times d.
// ssao_radius       world radius of the gathering disc; unset (0) uses DEFAULT_RADIUS.
// Each pixel gathers SAMPLES points on a spiral over the disc projected onto the screen, with
// a per-pixel rotation, and counts points above its tangent plane, falling off with distance.
// The normal comes from the reconstructed positions of the neighbouring pixels. Cleared depth
// (the sky) is never occluded.
uniform sampler2D depth_map;
uniform vec2 depth_parameters;
uniform vec4 corners[4];
uniform float ssao_radius;

varying vec2 v_texcoord;

const float DEFAULT_RADIUS = 0.35;
const int SAMPLES = 16;
const float SPIRAL_TURNS = 5.0;
const float INTENSITY = 0.6;
// Disc radius cap in texture coordinates, so geometry at the eye does not sample the whole
// screen.
const float MAX_SCREEN_RADIUS = 0.15;

float ViewDistance(float z)
{
  return depth_parameters.y / min(z - depth_parameters.x, -0.0000001);
}

vec3 ViewRay(vec2 uv)
{
  return mix(mix(corners[0].xyz, corners[1].xyz, uv.x), mix(corners[2].xyz, corners[3].xyz, uv.x), uv.y);
}

vec3 ViewPosition(vec2 uv)
{
  return ViewRay(uv) * ViewDistance(texture2D(depth_map, uv).r);
}

void main()
{
  vec2 uv = v_texcoord;
  float z = texture2D(depth_map, uv).r;
  vec3 p = ViewRay(uv) * ViewDistance(z);
  // Normal from the neighbours one pixel away on each axis, taking the side nearer in depth,
  // so pixels next to a depth edge keep the normal of their own surface.
  vec2 step_x = vec2(abs(dFdx(uv.x)), 0.0);
  vec2 step_y = vec2(0.0, abs(dFdy(uv.y)));
  vec3 right = ViewPosition(uv + step_x) - p;
  vec3 left = p - ViewPosition(uv - step_x);
  vec3 up = ViewPosition(uv + step_y) - p;
  vec3 down = p - ViewPosition(uv - step_y);
  vec3 dx = abs(right.z) < abs(left.z) ? right : left;
  vec3 dy = abs(up.z) < abs(down.z) ? up : down;
  vec3 n = cross(dx, dy);
  float n_length = length(n);
  n = n_length > 0.0 ? n / n_length : vec3(0.0, 0.0, 1.0);
  if (dot(n, p) > 0.0) n = -n;  // face the eye

  float radius = ssao_radius > 0.0 ? ssao_radius : DEFAULT_RADIUS;
  float distance_to_eye = -p.z;
  // The near rectangle at z = -1 spans corners[1].x - corners[0].x horizontally and
  // corners[2].y - corners[0].y vertically; a length r at distance d covers r / d of it.
  vec2 extent = vec2(corners[1].x - corners[0].x, corners[2].y - corners[0].y);
  vec2 disc = min(radius / (max(distance_to_eye, 0.000001) * abs(extent)), vec2(MAX_SCREEN_RADIUS));

  float angle = TWO_PI * fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);
  float r2 = radius * radius;
  float bias = 0.01 * radius;
  float sum = 0.0;
  for (int i = 0; i < SAMPLES; ++i) {
    float alpha = (float(i) + 0.5) / float(SAMPLES);
    float theta = alpha * SPIRAL_TURNS * TWO_PI + angle;
    vec2 offset = vec2(cos(theta), sin(theta)) * alpha * disc;
    vec3 q = ViewPosition(uv + offset);
    vec3 v = q - p;
    float vv = dot(v, v);
    float vn = dot(v, n);
    float f = max(r2 - vv, 0.0);
    sum += f * f * f * max((vn - bias) / (0.01 + vv), 0.0);
  }
  float visibility = max(0.0, 1.0 - sum * INTENSITY * 5.0 / (float(SAMPLES) * r2 * r2 * r2));
  // Cleared depth is the sky (decided after the loop, so every texture read stays in uniform
  // control flow).
  if (z >= 1.0) visibility = 1.0;
  gl_FragColor = vec4(vec3(visibility), 1.0);
}
