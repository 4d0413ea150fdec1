// Program 521: triangles drawn in texture space for the displacement baker. Location 0
// (in_position) carries the texture coordinate that places the vertex, location 1
// (in_texcoord) the surface position; both targets get alpha 1 where a triangle covers them.
#ifdef vertex_main
uniform mat4 mvp;

in vec4 in_position;
in vec4 in_texcoord;
in vec4 in_normal;

out vec3 v_position;
out vec3 v_normal;

void main()
{
  v_position = in_texcoord.xyz;
  v_normal = in_normal.xyz;
  gl_Position = mvp * vec4(in_position.xy, 0.0, 1.0);
}
#endif

#ifdef fragment_main
in vec3 v_position;
in vec3 v_normal;

void main()
{
  gl_FragData[0] = vec4(v_position, 1.0);
  gl_FragData[1] = vec4(v_normal, 1.0);
}
#endif
