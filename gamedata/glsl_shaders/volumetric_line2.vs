// Volumetric lines: each quad of the draw is one segment of the bucket, widened on screen into
// a camera-facing strip. Attribute 0 holds the corner's side (+1 or -1), the index of its own
// end and the index of the other end into the bucket arrays; the positions carry the world
// point in xyz and the half width in w, the parameters the premultiplied colour.
uniform mat4 mvp;
uniform float aspect_ratio;
uniform vec4 instance_positions[50];
uniform vec4 instance_parameters[50];

attribute vec4 in_position;
attribute vec2 in_texcoord;

varying vec2 v_texcoord;
varying vec4 v_color;

// Closer than this (clip w) counts as behind the eye.
const float NEAR_W = 0.0001;

void main()
{
  int here = int(in_position.y + 0.5);
  int there = int(in_position.z + 0.5);
  vec4 a = instance_positions[here];
  vec4 b = instance_positions[there];
  vec4 clip_a = mvp * vec4(a.xyz, 1.0);
  vec4 clip_b = mvp * vec4(b.xyz, 1.0);
  v_texcoord = in_texcoord;
  v_color = instance_parameters[here];

  if (clip_a.w < NEAR_W && clip_b.w < NEAR_W) {
    // Wholly behind the eye: every corner lands on the same point outside the view.
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    return;
  }
  // An end behind the eye slides along the segment to just in front of it, so the screen
  // direction keeps its sign and the strip stops where the view starts.
  if (clip_a.w < NEAR_W) clip_a = mix(clip_a, clip_b, (NEAR_W - clip_a.w) / (clip_b.w - clip_a.w));
  if (clip_b.w < NEAR_W) clip_b = mix(clip_b, clip_a, (NEAR_W - clip_b.w) / (clip_a.w - clip_b.w));

  float aspect = max(aspect_ratio, 0.0001);
  vec2 direction = (clip_b.xy / clip_b.w - clip_a.xy / clip_a.w) * vec2(aspect, 1.0);
  float length_on_screen = length(direction);
  direction = length_on_screen > 0.000001 ? direction / length_on_screen : vec2(1.0, 0.0);
  vec2 across = vec2(-direction.y, direction.x) * in_position.x;

  // Vertical projection scale: a world length L at clip depth w spans L * scale / w in NDC.
  float scale = length(vec3(mvp[0][1], mvp[1][1], mvp[2][1]));
  clip_a.xy += vec2(across.x / aspect, across.y) * a.w * scale;
  gl_Position = clip_a;
}
