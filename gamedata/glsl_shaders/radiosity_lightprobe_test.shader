// Program 517: the light-probe debug view. A unit sphere at the probe (mvp = view-projection x
// translation, so object normals are world normals) shows the probe's ambient cube: each
// point takes the six lightprobe_colors (+X, -X, +Y, -Y, +Z, -Z; vec4, rgb used) weighted by
// its squared normal components, the same lookup that lights meshes. The colours are shown
// as stored (no exposure), clamped to the displayable range.
#ifdef vertex_main
uniform mat4 mvp;

in vec4 in_position;
in vec3 in_normal;

out vec3 v_normal;

void main()
{
  v_normal = in_normal;
  gl_Position = mvp * vec4(in_position.xyz, 1.0);
}
#endif

#ifdef fragment_main
uniform vec4 lightprobe_colors[6];

in vec3 v_normal;

void main()
{
  float len = length(v_normal);
  vec3 n = len > 0.000001 ? v_normal / len : vec3(0.0, 0.0, 1.0);
  vec3 c = AmbientCube(n, lightprobe_colors[0].rgb, lightprobe_colors[1].rgb, lightprobe_colors[2].rgb,
                       lightprobe_colors[3].rgb, lightprobe_colors[4].rgb, lightprobe_colors[5].rgb);
  gl_FragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
#endif
