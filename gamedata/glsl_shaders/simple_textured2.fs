// Meshes (programs 3, 4, 5, 6, 7, 92), lit in world space in linear HDR and tone mapped here
// with hdr_params (exposure, white point; ToneMapHdr). Tone mapping happens in the surface
// shaders and not in the composite because without glow and ambient occlusion the frame is
// drawn straight into the 8-bit default framebuffer; every later pass (glow, depth of field,
// ambient occlusion, mirrors) therefore works on LDR pictures.
//
// Material (layers and parameters bound per mesh):
//   color_map     albedo in rgb (alpha is not used: meshes are opaque).
//   normal_map    tangent-space normal, rgb = (n + 1) / 2; tangent frame (t, b, n) with
//                 b = cross(n, t) after making t orthogonal to n.
//   mask_map      r = reflection mask (scales reflection.a and the mirror blend),
//                 g = gloss (0 rough .. 1 polished: env blur and highlight sharpness), b unused.
//   emissive_map  rgb times emissive_color.rgb times emissive_color.a (colour and strength)
//                 is added unlit, as the lightmap bake and the probe capture count it.
//   reflection    rgb tints what is reflected, a = reflectance at normal incidence k; the
//                 reflected share grows towards grazing angles as k + (1 - k) k (1 - n.v)^5.
//   refraction    rgb tints what is seen through, a = how much of the surface is see-through.
//   refraction_eta  per-channel index of refraction (slight colour fringes when they differ).
// Lighting:
//   lightprobe_colors  six ambient cube colours (+X, -X, +Y, -Y, +Z, -Z; vec4, rgb used) light
//                 the albedo when the mesh has no vertex lightmap.
//   LIGHTMAPPED   three vertex lightmap colours, each the light that arrived from one third of
//                 the hemisphere around the tangent-plane directions t, (-1/2, sqrt(3)/2) and
//                 (-1/2, -sqrt(3)/2) in (t, b). Each third becomes a cosine lobe along
//                 (sqrt(2/3) d, sqrt(1/3)); the surface gets sqrt(1/3) x sum of colour x clamped
//                 lobe cosine, so an unperturbed normal gets exactly the mean of the three (the
//                 bake stores each third scaled to a full hemisphere's worth).
//   env_map       cube map of the nearest environment probe, sampled along the reflected view
//                 with a mip bias from the gloss. When RGBE is defined a loaded cube holds RGBE
//                 bytes and is decoded; a freshly captured one is a float cube whose texels all
//                 have alpha exactly 1 (as exponent byte 255 would mean 2^119) and is read as it is.
//   EMAX          cap on radiance decoded from RGBE data (env map here, vertex lightmaps in
//                 simple2.vs): filtered RGBE texels mix exponents, and one wild texel must not
//                 flood the glow chain.
//   specular_color / specular_dir  the probe's dominant light (direction towards it) adds a
//                 sharp highlight to the reflected share.
//   REFLECTION    enables env reflection and the highlight (refraction works without it).
//   MIRROR        the reflection is the mirror view instead of env_map: mirror_map at the
//                 fragment's screen position (gl_FragCoord x inv_resolution), displaced by the
//                 normal map's tangent tilt x mirror_parameters.y x 0.05 (screen fractions) and
//                 blended over the tone-mapped surface by mirror_parameters.x x mask.r (the
//                 mirror view is an LDR picture already).
//   EDITOR        room preview without probes or exposure: albedo under a head light, tinted
//                 blue-grey, with one-unit world grid lines; LDR, no tone mapping.
// Back faces (culling off) are lit with the flipped normal.
uniform sampler2D color_map;
uniform sampler2D normal_map;
uniform sampler2D mask_map;
uniform vec3 view_pos;

#ifndef EDITOR
uniform sampler2D emissive_map;
uniform samplerCube env_map;
uniform vec2 hdr_params;
uniform vec3 specular_color;
uniform vec3 specular_dir;
uniform vec4 lightprobe_colors[6];
uniform vec4 reflection;
uniform vec4 refraction;
uniform vec3 refraction_eta;
uniform vec4 emissive_color;
#endif
#ifdef MIRROR
uniform sampler2D mirror_map;
uniform vec2 mirror_parameters;
uniform vec2 inv_resolution;
#endif

varying vec2 v_texcoord;
varying vec3 v_world_position;
varying vec3 v_normal;
varying vec3 v_tangent;
#ifdef LIGHTMAPPED
varying vec3 v_lumex0;
varying vec3 v_lumex1;
varying vec3 v_lumex2;
#endif

// Mip levels of env blur between a polished (gloss 1) and a rough (gloss 0) surface.
const float ENV_BLUR_LEVELS = 6.0;
// Screen-fraction displacement of the mirror view per unit of normal-map tilt.
const float MIRROR_RIPPLE = 0.05;

#ifndef EDITOR
vec3 EnvironmentColour(vec3 direction, float bias)
{
  vec4 texel = textureCube(env_map, direction, bias);
  vec3 c = texel.rgb;
#ifdef RGBE
  if (texel.a < 1.0) {
    c = DecodeRGBE(texel);
#ifdef EMAX
    c = min(c, vec3(EMAX));
#endif
  }
#endif
  return c;
}
#endif

void main()
{
  vec3 albedo = texture2D(color_map, v_texcoord).rgb;
  vec4 mask = texture2D(mask_map, v_texcoord);
  vec3 bump = texture2D(normal_map, v_texcoord).xyz * 2.0 - 1.0;
  float bump_length = length(bump);
  bump = bump_length > 0.000001 ? bump / bump_length : vec3(0.0, 0.0, 1.0);

  // Tangent frame; a missing or degenerate tangent falls back to any perpendicular.
  vec3 n = normalize(v_normal);
  if (!gl_FrontFacing) n = -n;
  vec3 t = v_tangent - n * dot(n, v_tangent);
  if (dot(t, t) < 0.00000001) t = abs(n.x) < 0.9 ? cross(n, vec3(1.0, 0.0, 0.0)) : cross(n, vec3(0.0, 1.0, 0.0));
  t = normalize(t);
  vec3 b = cross(n, t);
  vec3 normal = normalize(t * bump.x + b * bump.y + n * bump.z);

  vec3 to_eye = view_pos - v_world_position;
  float eye_distance = length(to_eye);
  vec3 v = eye_distance > 0.000001 ? to_eye / eye_distance : normal;

#ifdef EDITOR
  float head_light = 0.35 + 0.65 * abs(dot(normal, v));
  vec3 colour = albedo * head_light * vec3(0.85, 0.92, 1.05);
  // Anti-aliased lines where a world coordinate crosses an integer.
  // Axes the surface faces are skipped: a floor at z = 0 would be one line.
  vec3 cell = abs(fract(v_world_position - 0.5) - 0.5) / max(fwidth(v_world_position), vec3(0.000001));
  cell += step(0.7, abs(n)) * 1000000.0;
  float line = 1.0 - clamp(min(min(cell.x, cell.y), cell.z) - 0.5, 0.0, 1.0);
  colour = mix(colour, vec3(1.0, 0.55, 0.1), 0.6 * line);
  gl_FragColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
#else
  // Diffuse light.
#ifdef LIGHTMAPPED
  const float ROOT_2_3 = 0.816496580927726;
  const float ROOT_1_3 = 0.577350269189626;
  vec3 lobe0 = vec3(ROOT_2_3, 0.0, ROOT_1_3);
  vec3 lobe1 = vec3(-0.5 * ROOT_2_3, 0.866025403784439 * ROOT_2_3, ROOT_1_3);
  vec3 lobe2 = vec3(-0.5 * ROOT_2_3, -0.866025403784439 * ROOT_2_3, ROOT_1_3);
  vec3 irradiance = ROOT_1_3 * (v_lumex0 * max(dot(bump, lobe0), 0.0) + v_lumex1 * max(dot(bump, lobe1), 0.0) +
                                        v_lumex2 * max(dot(bump, lobe2), 0.0));
#else
  vec3 irradiance = AmbientCube(normal, lightprobe_colors[0].rgb, lightprobe_colors[1].rgb, lightprobe_colors[2].rgb,
                                lightprobe_colors[3].rgb, lightprobe_colors[4].rgb, lightprobe_colors[5].rgb);
#endif
  vec3 colour = albedo * irradiance;

  float n_dot_v = clamp(dot(normal, v), 0.0, 1.0);
  float grazing = pow(1.0 - n_dot_v, 5.0);
  float k = clamp(reflection.a * mask.r, 0.0, 1.0);
  float reflected = k + (1.0 - k) * k * grazing;
  float gloss = clamp(mask.g, 0.0, 1.0);
  vec3 r = reflect(-v, normal);

  // See-through share, refracted per channel through the environment. The branches test
  // uniforms only, so texture derivatives stay defined.
  if (refraction.a > 0.0) {
    float see_through = clamp(refraction.a, 0.0, 1.0) * (1.0 - reflected);
    vec3 eta = max(refraction_eta, vec3(0.01));
    vec3 tr = refract(-v, normal, 1.0 / eta.r);
    vec3 tg = refract(-v, normal, 1.0 / eta.g);
    vec3 tb = refract(-v, normal, 1.0 / eta.b);
    // Total internal reflection gives a zero vector: the ray bounces instead.
    if (dot(tr, tr) < 0.000001) tr = r;
    if (dot(tg, tg) < 0.000001) tg = r;
    if (dot(tb, tb) < 0.000001) tb = r;
    vec3 through = vec3(EnvironmentColour(tr, 0.0).r, EnvironmentColour(tg, 0.0).g, EnvironmentColour(tb, 0.0).b);
    colour = mix(colour, through * refraction.rgb, see_through);
  }

#if defined(REFLECTION) && !defined(MIRROR)
  if (reflection.a > 0.0) {
    vec3 env = EnvironmentColour(r, (1.0 - gloss) * ENV_BLUR_LEVELS);
    float dir_length = length(specular_dir);
    vec3 l = dir_length > 0.000001 ? specular_dir / dir_length : vec3(0.0, 0.0, 1.0);
    float exponent = exp2(1.0 + 10.0 * gloss);
    vec3 highlight = specular_color * pow(max(dot(r, l), 0.0), exponent);
    colour = colour * (1.0 - reflected) + (env + highlight) * reflection.rgb * reflected;
  }
#endif

  colour += texture2D(emissive_map, v_texcoord).rgb * emissive_color.rgb * emissive_color.a;
  vec3 ldr = ToneMapHdr(colour, hdr_params);

#ifdef MIRROR
  vec2 screen = gl_FragCoord.xy * inv_resolution + bump.xy * (mirror_parameters.y * MIRROR_RIPPLE);
  vec3 mirrored = texture2D(mirror_map, screen).rgb;
  ldr = mix(ldr, mirrored, clamp(mirror_parameters.x * mask.r, 0.0, 1.0));
#endif
  gl_FragColor = vec4(ldr, 1.0);
#endif
}
