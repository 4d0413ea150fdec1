// Meshes (programs 3, 4, 5, 6, 7, 92). Everything is lit in world space, so the vertex stage
// hands the fragment stage world position, normal and tangent.
//
// Unskinned: world = model x position, normal by the inverse transpose of model (inv_model
// applied from the right), mvp = view-projection x model.
// SKELETAL: mvp is the view-projection alone and the bone palette carries each bone's skin
// matrix M (column-major m0..m15) as bones_x[i] = (m0, m1, m2, m12), bones_y[i] =
// (m4, m5, m6, m13), bones_z[i] = (m8, m9, m10, m14); the vertex is the weight-normalised sum
// of M x position over its four bones. A vertex whose weights sum to zero stays where it is.
// Bone indices arrive as four unsigned bytes, not normalised (float 0..255).
// LIGHTMAPPED: the three RGBE vertex lightmap colours (normalised bytes) are decoded here,
// before interpolation, so triangles blend light and not exponents; EMAX (when defined) caps
// them as it caps env map radiance.
uniform mat4 mvp;
#ifdef SKELETAL
uniform vec4 bones_x[255];
uniform vec4 bones_y[255];
uniform vec4 bones_z[255];
#else
uniform mat4 model;
uniform mat4 inv_model;
#endif

attribute vec4 in_position;
attribute vec2 in_texcoord;
attribute vec3 in_normal;
attribute vec3 in_tangent;
#ifdef SKELETAL
attribute vec4 in_bone_indices;
attribute vec4 in_bone_weights;
#endif
#ifdef LIGHTMAPPED
attribute vec4 in_lumex0;
attribute vec4 in_lumex1;
attribute vec4 in_lumex2;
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

#ifdef SKELETAL
// Adds weight x (M x (p, w)) of one bone; w = 1 for points, 0 for directions.
vec3 SkinBone(float index, float weight, vec3 p, float w)
{
  int i = int(clamp(index + 0.5, 0.0, 254.0));
  vec4 x = bones_x[i];
  vec4 y = bones_y[i];
  vec4 z = bones_z[i];
  return weight * (x.xyz * p.x + y.xyz * p.y + z.xyz * p.z + vec3(x.w, y.w, z.w) * w);
}

vec3 Skin(vec3 p, float w)
{
  vec4 weights = in_bone_weights;
  float total = weights.x + weights.y + weights.z + weights.w;
  if (total < 0.000001) return p;
  weights /= total;
  return SkinBone(in_bone_indices.x, weights.x, p, w) + SkinBone(in_bone_indices.y, weights.y, p, w) +
         SkinBone(in_bone_indices.z, weights.z, p, w) + SkinBone(in_bone_indices.w, weights.w, p, w);
}
#endif

void main()
{
  v_texcoord = in_texcoord;
#ifdef SKELETAL
  // Skin matrices hold no shear worth a separate normal matrix: normals go through the same
  // linear part and are renormalised per fragment.
  v_world_position = Skin(in_position.xyz, 1.0);
  v_normal = Skin(in_normal, 0.0);
  v_tangent = Skin(in_tangent, 0.0);
  gl_Position = mvp * vec4(v_world_position, 1.0);
#else
  vec4 position = vec4(in_position.xyz, 1.0);
  v_world_position = (model * position).xyz;
  v_normal = (vec4(in_normal, 0.0) * inv_model).xyz;
  v_tangent = (model * vec4(in_tangent, 0.0)).xyz;
  gl_Position = mvp * position;
#endif
#ifdef LIGHTMAPPED
  v_lumex0 = DecodeRGBE(in_lumex0);
  v_lumex1 = DecodeRGBE(in_lumex1);
  v_lumex2 = DecodeRGBE(in_lumex2);
#ifdef EMAX
  v_lumex0 = min(v_lumex0, vec3(EMAX));
  v_lumex1 = min(v_lumex1, vec3(EMAX));
  v_lumex2 = min(v_lumex2, vec3(EMAX));
#endif
#endif
}
