// Lightmap bake, one hemicube face of one lumex (program 512 for surfaces, 520 with LIGHT for
// the room lights). The cell of a lumex is hemicube_size pixels square: the front face is its
// middle half, the four half side faces lie around it, the corners stay clear (alpha 3).
//
// Every pixel writes the radiance it sees times its share of the cosine-weighted hemisphere,
// scaled by the cell's pixel count (3/4 hemicube_size^2), so that the bake's sum over the cell
// times 4 / (3 hemicube_size^2) is (1/pi) x integral of L cos(theta) dw: E/pi, the radiance a
// white surface sends back. A pixel on a face at unit distance covering dA = (4/hemicube_size)^2
// spans dw = dA m^3, where m is the direction's largest component along the lumex frame
// (t, b, n), the axis of the face it lies on; so the scale is cos(theta) m^3 x 12/pi.
//
// Alpha is the index (0, 1, 2) of the tangent-plane direction whose third of the hemisphere
// the pixel's direction falls in: the largest of the three plane distances lumel_plane0..2
// (planes through the eye, normals the world directions t, -t/2 + b sqrt(3)/2 and
// -t/2 - b sqrt(3)/2). t and b are taken back from those normals.
//
// Surfaces (no LIGHT): mvp = view-projection x model; attribute 0 the position, 1 the texture
// coordinates, 7 the light the vertex received in the previous pass (RGBA floats, E/pi).
// Radiance = emissive_map rgb x emissive_color.rgb x emissive_color.a + color_map rgb x that
// light. The sky comes through the same path with attribute 7 at zero; hdr_params.x above 0.5
// says that emissive_map holds RGBE bytes (an HDR sky) to be decoded first.
//
// LIGHT: one point per light at the origin of model (mvp = view-projection x model). A point
// light of intensity light_color seen at distance r under cos(theta) contributes
// I cos(theta) / (pi r^2) to E/pi; drawn as one pixel, so the pixel carries all of it.
#ifndef hemicube_size
#define hemicube_size 64
#endif

#ifdef vertex_main
uniform mat4 mvp;
uniform mat4 model;

in vec4 in_position;
out vec3 v_world;
#ifndef LIGHT
in vec2 in_texcoord;
in vec4 in_lumex0;
out vec2 v_texcoord;
out vec3 v_received;
#endif

void main()
{
  vec4 position = vec4(in_position.xyz, 1.0);
  v_world = (model * position).xyz;
#ifndef LIGHT
  v_texcoord = in_texcoord;
  v_received = in_lumex0.rgb;
#else
  // GL_PROGRAM_POINT_SIZE is on for the whole engine: one pixel per light.
  gl_PointSize = 1.0;
#endif
  gl_Position = mvp * position;
#ifdef LIGHT
  // A light straight along a face axis would sit on a pixel corner, where the one-pixel point
  // may cover two pixels: a nudge far below a pixel keeps it off every pixel edge.
  gl_Position.xy += vec2(0.0031, 0.0017) * gl_Position.w;
#endif
}
#endif

#ifdef fragment_main
uniform vec3 view_pos;
uniform vec3 lumel_normal;
uniform vec4 lumel_plane0;
uniform vec4 lumel_plane1;
uniform vec4 lumel_plane2;

in vec3 v_world;
#ifdef LIGHT
uniform vec3 light_color;
#else
uniform sampler2D emissive_map;
uniform sampler2D color_map;
uniform vec4 emissive_color;
uniform vec2 hdr_params;
in vec2 v_texcoord;
in vec3 v_received;
#endif

float ThirdIndex(vec3 p)
{
  vec4 q = vec4(p, 1.0);
  float d0 = dot(lumel_plane0, q), d1 = dot(lumel_plane1, q), d2 = dot(lumel_plane2, q);
  if (d0 >= d1 && d0 >= d2) return 0.0;
  return d1 >= d2 ? 1.0 : 2.0;
}

void main()
{
  vec3 to = v_world - view_pos;
  float distance2 = max(dot(to, to), 1e-20);
  vec3 d = to * inversesqrt(distance2);
  vec3 n = lumel_normal;
  float cosine = max(dot(d, n), 0.0);
#ifdef LIGHT
  vec3 value = max(light_color, vec3(0.0)) * cosine / (PI * distance2) *
               (0.75 * float(hemicube_size) * float(hemicube_size));
#else
  vec3 t = lumel_plane0.xyz;
  vec3 b = (lumel_plane1.xyz - lumel_plane2.xyz) * 0.577350269189626;
  float m = max(abs(dot(d, n)), max(abs(dot(d, t)), abs(dot(d, b))));
  vec4 texel = texture(emissive_map, v_texcoord);
  vec3 emission = hdr_params.x > 0.5 ? DecodeRGBE(texel) : texel.rgb;
  vec3 radiance = emission * emissive_color.rgb * emissive_color.a + texture(color_map, v_texcoord).rgb * v_received;
  vec3 value = max(radiance, vec3(0.0)) * (cosine * m * m * m * 12.0 * INV_PI);
#endif
  gl_FragColor = vec4(value, ThirdIndex(v_world));
}
#endif
