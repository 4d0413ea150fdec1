// Probe capture (programs 515 and 518 without defines, 516 with LIGHT): each cube face of a
// light or environment probe is drawn with these into a float target, in linear radiance
// with no tone mapping (the face averages become ambient cube colours; the cube map becomes
// the probe's env map and the input of the specular analysis). Alpha is 1 everywhere, as
// the capture's clear colour.
//
// Room meshes (no LIGHT): mvp = view-projection x the mesh's global matrix; attribute 0 the
// position, 1 the texture coordinates, 7, 8, 9 the mesh's three RGBE vertex lightmap colours
// (normalised bytes). The surface seen from the probe is albedo x the light the bake left on
// it plus its emission:
//   color_map     the colour layer (the capture binds it on unit 3, so color_map = 3);
//   in_lumex0..2  decoded per vertex and averaged: the light an unperturbed surface receives,
//                 the same mean the mesh shader gives it (each capped at EMAX when defined,
//                 as there); for a mesh without a lightmap buffer the capture leaves the
//                 attributes constant at (0, 0, 0, 0) or GL's (0, 0, 0, 1), both black;
//   emissive_map  the emissive layer (unit 4, emissive_map = 4), added as
//                 rgb x emissive_color.rgb x emissive_color.a (colour and strength, the
//                 material's float parameters 20 to 23).
//
// LIGHT: each room light as one point; gl_Position = mvp x (in_position.xyz, 1), so either
// mvp = view-projection with the light's position in attribute 0, or mvp = view-projection x
// translation with the point at the origin. The point shows light_color (the light's colour
// times its intensity) at the glPointSize in force.
#ifdef vertex_main
uniform mat4 mvp;

in vec4 in_position;
#ifndef LIGHT
in vec2 in_texcoord;
in vec4 in_lumex0;
in vec4 in_lumex1;
in vec4 in_lumex2;

out vec2 v_texcoord;
out vec3 v_light;

vec3 LumexLight(vec4 rgbe)
{
  vec3 c = DecodeRGBE(rgbe);
#ifdef EMAX
  c = min(c, vec3(EMAX));
#endif
  return c;
}
#endif

void main()
{
#ifndef LIGHT
  v_texcoord = in_texcoord;
  v_light = (LumexLight(in_lumex0) + LumexLight(in_lumex1) + LumexLight(in_lumex2)) / 3.0;
#endif
  gl_Position = mvp * vec4(in_position.xyz, 1.0);
#ifdef LIGHT
  // GL_PROGRAM_POINT_SIZE is on for the whole engine: keep glPointSize meaningful.
  gl_PointSize = gl_Point.size;
#endif
}
#endif

#ifdef fragment_main
#ifdef LIGHT
uniform vec3 light_color;

void main()
{
  gl_FragColor = vec4(max(light_color, vec3(0.0)), 1.0);
}
#else
uniform sampler2D color_map;
uniform sampler2D emissive_map;
uniform vec4 emissive_color;

in vec2 v_texcoord;
in vec3 v_light;

void main()
{
  vec3 albedo = texture(color_map, v_texcoord).rgb;
  vec3 emission = texture(emissive_map, v_texcoord).rgb * emissive_color.rgb * emissive_color.a;
  gl_FragColor = vec4(albedo * v_light + emission, 1.0);
}
#endif
#endif
