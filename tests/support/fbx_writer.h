// A small FBX 7.x writer for tests: models (with their Properties70 values) under the root or
// under each other, NURBS surface geometry, the Definitions' FbxNode template and "OO"
// connections; binary 7.4 (32-bit offsets, raw arrays), binary 7.5 (64-bit offsets, zlib
// arrays) or ASCII 7.4.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamber_test {

struct FbxModel {
  int64_t id = 0;
  std::string name;
  int64_t parent = 0;  // 0: the root
  std::vector<std::pair<std::string, std::array<double, 3>>> vectors;  // "Lcl Translation", ...
  int64_t rotation_order = -1;  // written when 0 or more
  // A NURBS surface when u_count is not 0: u_count x v_count points of x, y, z, w, point
  // (u, v) at v * u_count + u.
  uint32_t u_count = 0, v_count = 0;
  std::vector<double> points;
  // Not 0: instead of a surface of its own, the model shares that model's surface.
  int64_t surface_of = 0;
};

struct FbxScene {
  std::vector<FbxModel> models;
  std::vector<std::pair<std::string, std::array<double, 3>>> template_vectors;  // FbxNode template
  int64_t template_rotation_order = -1;
};

enum class FbxFormat { binary_7400, binary_7500_zlib, ascii_7400 };

std::string WriteFbx(const FbxScene& scene, FbxFormat format);

// A grid of u x v control points (w = 1) at (u, v, 0) times spacing.
std::vector<double> FbxGridPoints(uint32_t u_count, uint32_t v_count, double spacing);

}  // namespace tamber_test
