// Program 403: imported NURBS surfaces as bicubic Bezier patches. Each patch arrives as 16
// vertices whose positions hold the coefficient form C = B G B of its control grid G (B the
// cubic Bezier basis), vertex k being element k of C in column order, so the surface point at
// (s, t) is U C V with U = (s^3, s^2, s, 1) and V = (t^3, t^2, t, 1). The evaluation stage
// computes the point and the normal from the two partial derivatives; the fragment stage lights
// the surface with a fixed key light and the environment cube map in linear HDR and tone maps
// with hdr_params like every surface shader.
#ifdef vertex_main
in vec4 in_position;

void main()
{
  gl_Position = vec4(in_position.xyz, 1.0);
}
#endif

#ifdef tess_control_main
layout(vertices = 16) out;

void main()
{
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0)
  {
    gl_TessLevelInner[0] = 16.0;
    gl_TessLevelInner[1] = 16.0;
    gl_TessLevelOuter[0] = 16.0;
    gl_TessLevelOuter[1] = 16.0;
    gl_TessLevelOuter[2] = 16.0;
    gl_TessLevelOuter[3] = 16.0;
  }
}
#endif

#ifdef tess_eval_main
layout(quads, equal_spacing, ccw) in;

uniform mat4 mvp;

out vec3 v_position;
out vec3 v_normal;

void main()
{
  float s = gl_TessCoord.x;
  float t = gl_TessCoord.y;
  vec4 U = vec4(s * s * s, s * s, s, 1.0);
  vec4 V = vec4(t * t * t, t * t, t, 1.0);
  vec4 dU = vec4(3.0 * s * s, 2.0 * s, 1.0, 0.0);
  vec4 dV = vec4(3.0 * t * t, 2.0 * t, 1.0, 0.0);
  vec3 p = vec3(0.0);
  vec3 ds = vec3(0.0);
  vec3 dt = vec3(0.0);
  for (int c = 0; c < 4; ++c)
  {
    for (int r = 0; r < 4; ++r)
    {
      vec3 coefficient = gl_in[c * 4 + r].gl_Position.xyz;
      p += U[r] * V[c] * coefficient;
      ds += dU[r] * V[c] * coefficient;
      dt += U[r] * dV[c] * coefficient;
    }
  }
  vec3 n = cross(ds, dt);
  float len = length(n);
  v_normal = len > 0.000001 ? n / len : vec3(0.0, 0.0, 1.0);
  v_position = p;
  gl_Position = mvp * vec4(p, 1.0);
}
#endif

#ifdef fragment_main
uniform vec3 view_pos;
uniform vec2 hdr_params;
uniform samplerCube env_map;

in vec3 v_position;
in vec3 v_normal;

void main()
{
  vec3 n = normalize(v_normal);
  vec3 to_eye = view_pos - v_position;
  float eye_len = length(to_eye);
  vec3 e = eye_len > 0.000001 ? to_eye / eye_len : n;
  vec3 key = normalize(vec3(0.3, 0.4, 0.85));
  vec3 albedo = vec3(0.6);
  vec3 colour = albedo * (0.35 + 0.65 * max(dot(n, key), 0.0));
  colour += 0.25 * textureCube(env_map, reflect(-e, n)).rgb;
  gl_FragColor = vec4(ToneMapHdr(colour, hdr_params), 1.0);
}
#endif
