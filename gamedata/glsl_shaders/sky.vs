// Sky parts (programs 8, 9, 91). Sky vertices are directions (the w the part stores is 0), and
// mvp is the sky view-projection: the far-less projection times the camera's orientation
// alone, so the sky turns with the camera and never moves with it. The direction is
// projected with w = 0 whatever attribute 0 carries, and z is set to w: the sky lands at
// depth 1 exactly, where the sky pass draws it (depth range (1, 1), GL_EQUAL), and is never
// clipped by the near or far plane.
uniform mat4 mvp;

attribute vec4 in_position;
attribute vec2 in_texcoord;

varying vec2 v_texcoord;

void main()
{
  v_texcoord = in_texcoord;
  vec4 clip = mvp * vec4(in_position.xyz, 0.0);
  gl_Position = vec4(clip.xy, clip.w, clip.w);
}
