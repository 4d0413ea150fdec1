/*
 * Reads rotations back from the 3x3 part of a matrix: a quaternion chosen by trace or largest
 * diagonal, and Euler angles in degrees with the poles handled apart.
 */
#include "core/rotations.h"

#include <cmath>

void MatrixToQuaternion(_quat& out, const _mat4& matrix) {
  const float* m = matrix.m;
  float trace = m[0] + m[5] + m[10];
  // A positive trace keeps s (= 4w) far from zero. Otherwise the largest diagonal element picks
  // the component with the largest s. For the identity, trace 3 gives s = 4, w = 1 and x = y = z =
  // 0.
  if (trace > 0.0f) {
    float s = 2.0f * std::sqrt(trace + 1.0f);
    out = {(m[9] - m[6]) / s, (m[2] - m[8]) / s, (m[4] - m[1]) / s, 0.25f * s};
  } else if (m[0] > m[5] && m[0] > m[10]) {
    float s = 2.0f * std::sqrt(1.0f + m[0] - m[5] - m[10]);
    out = {0.25f * s, (m[4] + m[1]) / s, (m[8] + m[2]) / s, (m[9] - m[6]) / s};
  } else if (m[5] > m[10]) {
    float s = 2.0f * std::sqrt(1.0f + m[5] - m[0] - m[10]);
    out = {(m[4] + m[1]) / s, 0.25f * s, (m[9] + m[6]) / s, (m[2] - m[8]) / s};
  } else {
    float s = 2.0f * std::sqrt(1.0f + m[10] - m[0] - m[5]);
    out = {(m[8] + m[2]) / s, (m[9] + m[6]) / s, 0.25f * s, (m[4] - m[1]) / s};
  }
}

void MatrixToEulerDegrees(_vec3& out, const _mat4& matrix) {
  const float* m = matrix.m;
  const float to_degrees = 180.0f / 3.1415927f;
  // y comes from m[2] = -sin(y), so the pole test reads m[2] too.
  if (-m[2] >= 1.0f) {
    out = {std::atan2(m[4], m[5]) * to_degrees, 90.0f, 0.0f};
  } else if (-m[2] > -1.0f) {
    out = {std::atan2(m[6], m[10]) * to_degrees, std::asin(-m[2]) * to_degrees,
           std::atan2(m[1], m[0]) * to_degrees};
  } else {
    out = {-std::atan2(m[4], m[5]) * to_degrees, -90.0f, 0.0f};
  }
}
