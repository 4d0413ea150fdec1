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

#endif
