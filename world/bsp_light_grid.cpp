// The ambient light of a BSP level at a point: each face of the cube interpolated trilinearly
// between the eight grid points around the point one unit out along the face's direction.
#include <cmath>

#include "world/bsp_level.h"

namespace {

const _vec3 kFaceDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

struct _grid_axis {
  int64_t cell;
  int64_t step;  // to the next cell on the axis; 0 on an axis of one cell
  float fraction;
};

_grid_axis GridAxis(float sample, float origin, float inverse_size, int32_t bounds) {
  const float u = (sample - origin) * inverse_size;
  // An axis of a single cell takes that cell for both corners.
  if (bounds < 2) return {0, 0, 0.0f};
  _grid_axis axis = {0, 1, 0.0f};
  const float last = static_cast<float>(bounds - 2);
  const float floor_u = std::floor(u);
  if (!(floor_u >= 0.0f)) return axis;  // below the origin (or not a number): cell 0
  if (floor_u > last) {
    axis.cell = bounds - 2;
    axis.fraction = 1.0f;
    return axis;
  }
  axis.cell = static_cast<int64_t>(floor_u);
  axis.fraction = u - floor_u;
  return axis;
}

_vec4 Lerp(const _vec4& a, const _vec4& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w};
}

}  // namespace

void _bsp_level::SampleLightGrid(_ambient_cube& cube, const _vec3& position) const {
  if (light_grid_points.count == 0) return;
  const int64_t bx = m_lightgrid_bounds[0], by = m_lightgrid_bounds[1];
  for (int f = 0; f < 6; ++f) {
    const _vec3 p = {position.x + kFaceDirections[f].x, position.y + kFaceDirections[f].y,
                     position.z + kFaceDirections[f].z};
    const _grid_axis x = GridAxis(p.x, light_grid_origin.x, light_grid_inverse_size.x, m_lightgrid_bounds[0]);
    const _grid_axis y = GridAxis(p.y, light_grid_origin.y, light_grid_inverse_size.y, m_lightgrid_bounds[1]);
    const _grid_axis z = GridAxis(p.z, light_grid_origin.z, light_grid_inverse_size.z, m_lightgrid_bounds[2]);
    const int64_t i = x.cell + y.cell * bx + z.cell * bx * by;
    const int64_t dx = x.step, dy = y.step * bx, dz = z.step * bx * by;
    const int64_t corners[8] = {i, i + dx, i + dy, i + dy + dx, i + dz, i + dz + dx, i + dz + dy, i + dz + dy + dx};
    _vec4 v[8];
    for (int k = 0; k < 8; ++k) {
      // The loader sized the cell array to the bounds and checked every entry against the points.
      const uint64_t cell = static_cast<uint64_t>(corners[k]);
      if (cell >= m_lightgrid_array.count) return;
      const uint32_t point = m_lightgrid_array[static_cast<uint32_t>(cell)];
      if (point >= light_grid_points.count) return;
      v[k] = light_grid_points[point].faces[f];
    }
    const _vec4 y0 = Lerp(Lerp(v[0], v[1], x.fraction), Lerp(v[2], v[3], x.fraction), y.fraction);
    const _vec4 y1 = Lerp(Lerp(v[4], v[5], x.fraction), Lerp(v[6], v[7], x.fraction), y.fraction);
    const _vec4 result = Lerp(y0, y1, z.fraction);
    cube.faces[f].x = result.x;
    cube.faces[f].y = result.y;
    cube.faces[f].z = result.z;
  }
}
