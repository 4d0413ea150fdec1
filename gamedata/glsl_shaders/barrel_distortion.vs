// Program 50: one eye's half of a head-mounted display. Attribute 0 is the half's corner on
// the screen, attribute 1 is (u, v, offset): u and v run 0..1 over the eye's picture and the
// offset (0 for eye 0, 0.5 for eye 1) selects its half of the side-by-side target.
attribute vec4 in_position;
attribute vec3 in_texcoord;

varying vec2 v_texcoord;
varying float v_offset;

void main()
{
  v_texcoord = in_texcoord.xy;
  v_offset = in_texcoord.z;
  gl_Position = vec4(in_position.xyz, 1.0);
}
