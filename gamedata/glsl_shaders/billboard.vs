// Billboards: each quad of the draw is one point of the bucket, spread in the view plane (the
// camera's right and up axes, read from the model-view rows) so it always faces the screen.
// Attribute 0 holds the point's index and the corner (-1 or +1 on both axes); the positions
// carry the world point in xyz and the half size in w, the parameters the colour.
uniform mat4 mvp;
uniform mat4 mv;
uniform vec4 instance_positions[50];
uniform vec4 instance_parameters[50];

attribute vec4 in_position;

varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
  int index = int(in_position.x + 0.5);
  vec4 point = instance_positions[index];
  vec3 right = vec3(mv[0][0], mv[1][0], mv[2][0]);
  vec3 up = vec3(mv[0][1], mv[1][1], mv[2][1]);
  vec3 corner = point.xyz + (right * in_position.y + up * in_position.z) * point.w;
  gl_Position = mvp * vec4(corner, 1.0);
  v_texcoord = in_position.yz * 0.5 + 0.5;
  v_color = instance_parameters[index];
}
