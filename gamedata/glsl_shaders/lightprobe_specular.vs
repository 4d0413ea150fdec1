// Environment analysis (program 519): one point per sample of the w x h grid; each sample's
// pixel gets the probe's radiance along the sample direction. Attribute 0 is the sample's
// pixel (column, row, 0) and mvp the orthographic projection (0, w, 0, h, -1, 1); attribute
// 2 is the sample's unit direction. The point is moved to the pixel's centre: at the integer
// corner it would sit on a pixel edge and land on either neighbour.
//
// The cube (unit 0, env_map) is read here, at its base level: a point has no texture
// footprint, and derivatives across a point's fragments are not something to rely on.
// With RGBE defined, cube maps loaded from the saved Radiance faces hold RGBE bytes and are
// decoded (capped at EMAX when defined, as for meshes); a freshly captured cube is a float
// texture whose every texel has alpha exactly 1 (an RGBE exponent byte of 255 would stand for
// 2^119) and is read as it is.
uniform mat4 mvp;
uniform samplerCube env_map;

attribute vec4 in_position;
attribute vec3 in_normal;

varying vec3 v_radiance;

void main()
{
  vec4 texel = textureCubeLod(env_map, in_normal, 0.0);
  vec3 radiance = texel.rgb;
#ifdef RGBE
  if (texel.a < 1.0) {
    radiance = DecodeRGBE(texel);
#ifdef EMAX
    radiance = min(radiance, vec3(EMAX));
#endif
  }
#endif
  v_radiance = radiance;
  gl_Position = mvp * vec4(in_position.xy + 0.5, in_position.z, 1.0);
  // GL_PROGRAM_POINT_SIZE is on for the whole engine: the analysis sets point size 1.
  gl_PointSize = gl_Point.size;
}
