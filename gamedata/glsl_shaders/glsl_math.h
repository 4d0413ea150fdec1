// Shared helpers, placed before every stage's own text. Written for GLSL 1.10 (pair sources
// have no version line) so that it also compiles under "#version 400/430 compatibility":
// no float suffixes, no implicit int-to-float conversions, no stage-specific built-ins.
#ifndef GLSL_MATH_H
#define GLSL_MATH_H

const float PI = 3.14159265358979;
const float TWO_PI = 6.28318530717959;
const float HALF_PI = 1.5707963267949;
const float INV_PI = 0.318309886183791;

// Rec. 709 luminance of a linear colour.
float Luminance(vec3 c)
{
  return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

// RGBE texels as normalised bytes (r, g, b mantissas, shared exponent biased by 128), the
// form the engine writes: value = mantissa * 2^(exponent - 136).
vec3 DecodeRGBE(vec4 rgbe)
{
  float e = floor(rgbe.a * 255.0 + 0.5);
  if (e == 0.0) return vec3(0.0);
  return floor(rgbe.rgb * 255.0 + 0.5) * exp2(e - 136.0);
}

vec4 EncodeRGBE(vec3 c)
{
  float m = max(max(c.r, c.g), c.b);
  if (m < 1e-32) return vec4(0.0);
  // m = f * 2^e with f in [0.5, 1); log2 may land one off at powers of two.
  float e = floor(log2(m)) + 1.0;
  if (m >= exp2(e)) e += 1.0;
  if (m < exp2(e - 1.0)) e -= 1.0;
  vec3 mantissa = floor(c * (256.0 / exp2(e)));
  return vec4(mantissa / 255.0, (e + 128.0) / 255.0);
}

// sRGB transfer functions (IEC 61966-2-1).
vec3 SrgbToLinear(vec3 c)
{
  vec3 low = c / 12.92;
  vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(low, high, step(0.04045, c));
}

vec3 LinearToSrgb(vec3 c)
{
  vec3 low = c * 12.92;
  vec3 high = 1.055 * pow(max(c, 0.0), vec3(1.0 / 2.4)) - 0.055;
  return mix(low, high, step(0.0031308, c));
}

// Exposure (hdr.x) then the extended Reinhard curve with white point hdr.y: a linear HDR
// colour becomes the LDR value written to the frame. hdr = (1, 1) keeps [0, 1] colours as
// they are; the white point itself maps to 1.
vec3 ToneMapHdr(vec3 c, vec2 hdr)
{
  vec3 x = max(c * hdr.x, 0.0);
  float white2 = max(hdr.y * hdr.y, 0.000001);
  return x * (1.0 + x / white2) / (1.0 + x);
}

// Ambient cube: the six face colours (+X, -X, +Y, -Y, +Z, -Z) weighted by the squared
// components of the unit normal n, so the weights always sum to 1.
vec3 AmbientCube(vec3 n, vec3 px, vec3 nx, vec3 py, vec3 ny, vec3 pz, vec3 nz)
{
  vec3 n2 = n * n;
  return n2.x * (n.x >= 0.0 ? px : nx) + n2.y * (n.y >= 0.0 ? py : ny) + n2.z * (n.z >= 0.0 ? pz : nz);
}

#endif
