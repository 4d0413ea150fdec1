// What the surfaces of one level make from the records they name, held to what the file holds.
// Surfaces may name one range of records again (compilers share equal index runs; nothing stops
// a file from naming one grid of control points a thousand times): a range counts once as held,
// and every surface that names it is charged what it makes.
#pragma once

#include <cstdint>

class _bsp_surface_budget {
public:
  // What a level may make: this multiple of what it holds, and never less than the floor (a
  // small level may curve one patch as far as the grid allows). The OpenArena maps make at most
  // 3 grid vertices per control point at the usual scale (15 at a scale of 100,000) and 2.5
  // indices per vertex and index their flat and triangle surfaces name.
  static constexpr uint64_t kMultiple = 16;
  static constexpr uint64_t kFloor = 65536;

  // Nothing held: every limit is the floor.
  _bsp_surface_budget() = default;
  // Holds the ranges every surface of the reader's file names: the control points of its
  // curved surfaces, the vertices and indices of the others (within their lumps).
  template <class Reader>
  explicit _bsp_surface_budget(const Reader& reader);

  // Charges a curved surface's grid of vertices, or a flat or triangle surface's indices;
  // false, with nothing charged, when that would pass the level's limit.
  bool TakeGrid(uint64_t vertices) { return grid_.Take(vertices); }
  bool TakeIndices(uint64_t indices) { return indices_.Take(indices); }

  uint64_t GridLimit() const { return grid_.limit; }
  uint64_t IndexLimit() const { return indices_.limit; }
  uint32_t GridsLeftOut() const { return grid_.refused; }
  uint32_t IndexedLeftOut() const { return indices_.refused; }

  // One line per limit a surface passed, naming the level and the limit.
  void Report(const char* level) const;

private:
  struct _kind {
    uint64_t limit = kFloor;
    uint64_t made = 0;
    uint32_t refused = 0;
    void Hold(uint64_t held);
    bool Take(uint64_t count);
  };
  _kind grid_, indices_;
};
