// Sky tests: a camera at the origin aimed along a direction, the sky pass drawn into a square
// of the window, pixels read back, and small picture files written for the skies to load.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths.h"
#include "core/stream.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "scene/sky.h"

namespace sky_test {

// The square viewport every sky test draws into.
constexpr int kSide = 480;

struct Rgb {
  int r, g, b;
};

inline _vec3 Normalised(_vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

inline _vec3 Cross(_vec3 a, _vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// up made perpendicular to the unit forward.
inline _vec3 UpFor(_vec3 forward, _vec3 up) {
  const float d = up.x * forward.x + up.y * forward.y + up.z * forward.z;
  return Normalised({up.x - d * forward.x, up.y - d * forward.y, up.z - d * forward.z});
}

// A camera at the origin looking along forward with the screen's up towards up, fov degrees
// across the square.
inline _camera Aimed(_vec3 forward, _vec3 up, float fov = 90.0f) {
  forward = Normalised(forward);
  up = UpFor(forward, up);
  const _vec3 left = Cross(up, forward);
  _mat4 m = {{forward.x, forward.y, forward.z, 0, left.x, left.y, left.z, 0, up.x, up.y, up.z, 0, 0, 0, 0, 1}};
  _camera camera;
  camera.SetPerspective(fov, 1.0f, 0.1f, 100.0f, -1);
  camera.SetOrientationPosition(m, 0.0f, 0.0f, 0.0f);
  camera.LoadMatrices();
  camera.UpdateFrustum();
  return camera;
}

// Clears the square (colour to magenta, depth to 1) and runs the sky pass over it.
inline _sky_draw_counts DrawInto(int32_t slot, const _camera& camera) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, kSide, kSide);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_CULL_FACE);
  return DrawSky(slot, camera);
}

// RGBA bytes of [x0, x1) x [y0, y1) of the back buffer, bottom row first.
inline std::vector<uint8_t> Rect(int x0, int y0, int x1, int y1) {
  std::vector<uint8_t> pixels(size_t(x1 - x0) * size_t(y1 - y0) * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

inline Rgb Pixel(int x, int y) {
  const std::vector<uint8_t> p = Rect(x, y, x + 1, y + 1);
  return {p[0], p[1], p[2]};
}

// The window pixel that shows direction d for a camera made by Aimed(forward, up) with 90
// degrees; false when d is not in front.
inline bool PixelOf(_vec3 d, _vec3 forward, _vec3 up, int& x, int& y) {
  forward = Normalised(forward);
  up = UpFor(forward, up);
  const _vec3 right = Cross(forward, up);
  const float f = d.x * forward.x + d.y * forward.y + d.z * forward.z;
  if (f <= 0.0f) return false;
  const float sx = (d.x * right.x + d.y * right.y + d.z * right.z) / f;
  const float sy = (d.x * up.x + d.y * up.y + d.z * up.z) / f;
  x = int(std::floor((sx + 1.0f) * 0.5f * kSide));
  y = int(std::floor((sy + 1.0f) * 0.5f * kSide));
  return x >= 0 && x < kSide && y >= 0 && y < kSide;
}

// Writes an 8-bit RGB PNG (top row first) of width x height whose pixels come from colour(x, y).
template <class Colour>
bool WritePicture(const std::string& path, uint32_t width, uint32_t height, Colour colour) {
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
      p[0] = uint8_t(c.r);
      p[1] = uint8_t(c.g);
      p[2] = uint8_t(c.b);
    }
  _stream out(("file://" + path).c_str(), IO_WRITE);
  return out.is_open && WritePNG(width, height, 3, pixels.data(), &out, 1, false);
}

}  // namespace sky_test
