// A loose grid of levels: what the near-object lookups ask for is found by where it stands, so a
// lookup visits the cells around it, not every object of a room or a level. An item sits in the
// one cell of its level that holds its centre; the level is the finest whose cells are at least
// four times its extent, so an item reaches at most a quarter cell beyond its own cell.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/maths.h"

// Where an item stands in a grid; the item keeps it.
struct _grid_slot {
  uint64_t key = 0;
  uint32_t index = 0;
  int8_t level = -1;  // -1: not in the grid; kGridLevels: among the items of no finite place
};

constexpr int kGridLevels = 24;
// Cell size of level 0; level L has cells kGridFinest * 2^L wide.
constexpr float kGridFinest = 0.25f;

template <class T>
class _loose_grid {
public:
  _loose_grid() = default;
  _loose_grid(const _loose_grid&) = delete;
  _loose_grid& operator=(const _loose_grid&) = delete;

  // Puts the item, or moves it, where a cube of that centre and half extent belongs. A centre
  // or extent that is not finite goes among the items every query meets.
  void Place(T* item, _grid_slot& slot, const _vec3& centre, float half_extent) {
    int level;
    uint64_t key = 0;
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) ||
        !(half_extent < kTopHalfExtent)) {
      level = kGridLevels;
    } else {
      level = LevelFor(half_extent);
      key = KeyOf(centre, CellSize(level));
    }
    if (slot.level == level && slot.key == key) return;
    Remove(slot);
    std::vector<_entry>& bucket = level == kGridLevels ? wide_ : cells_[level][key];
    if (level != kGridLevels) ++level_items_[level];
    slot.level = static_cast<int8_t>(level);
    slot.key = key;
    slot.index = static_cast<uint32_t>(bucket.size());
    bucket.push_back({item, &slot});
    ++count_;
  }

  void Remove(_grid_slot& slot) {
    if (slot.level < 0) return;
    const int level = slot.level;
    std::vector<_entry>* bucket = &wide_;
    typename _cell_map::iterator cell;
    if (level != kGridLevels) {
      cell = cells_[level].find(slot.key);
      bucket = &cell->second;
    }
    _entry& gone = (*bucket)[slot.index];
    if (&gone != &bucket->back()) {
      gone = bucket->back();
      gone.slot->index = slot.index;
    }
    bucket->pop_back();
    if (level != kGridLevels) {
      --level_items_[level];
      if (bucket->empty()) cells_[level].erase(cell);
    }
    slot.level = -1;
    --count_;
  }

  // Calls f(item) once for every item whose cube may reach the box [low, high] (and for some
  // that do not: the caller makes the exact test). A box that is not finite meets everything.
  template <class F>
  void Query(const _vec3& low, const _vec3& high, F&& f) {
    for (const _entry& e : wide_) {
      ++steps;
      f(e.item);
    }
    const bool finite = std::isfinite(low.x) && std::isfinite(low.y) && std::isfinite(low.z) &&
                        std::isfinite(high.x) && std::isfinite(high.y) && std::isfinite(high.z);
    for (int level = 0; level < kGridLevels; ++level) {
      if (level_items_[level] == 0) continue;
      const float size = CellSize(level);
      // Items of the level reach a quarter cell past their centre; the rest is room for rounding.
      const float margin = size * 0.3f;
      int32_t lo[3], hi[3];
      uint64_t cells = 1;
      if (finite) {
        const float l[3] = {low.x - margin, low.y - margin, low.z - margin};
        const float h[3] = {high.x + margin, high.y + margin, high.z + margin};
        for (int a = 0; a < 3; ++a) {
          lo[a] = Cell(l[a], size);
          hi[a] = Cell(h[a], size);
          cells *= static_cast<uint64_t>(hi[a] - lo[a] + 1);
        }
      }
      if (!finite || cells > level_items_[level]) {
        // The level holds fewer items than the box covers cells: each of them is a candidate.
        for (auto& cell : cells_[level])
          for (const _entry& e : cell.second) {
            ++steps;
            f(e.item);
          }
        continue;
      }
      for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
          for (int32_t z = lo[2]; z <= hi[2]; ++z) {
            ++cell_lookups;
            const auto cell = cells_[level].find(Pack(x, y, z));
            if (cell == cells_[level].end()) continue;
            for (const _entry& e : cell->second) {
              ++steps;
              f(e.item);
            }
          }
    }
  }

  uint32_t Count() const { return count_; }

  // For tests that count the work: items handed to queries, and cells looked up.
  uint64_t steps = 0;
  uint64_t cell_lookups = 0;

private:
  struct _entry {
    T* item;
    _grid_slot* slot;
  };
  using _cell_map = std::unordered_map<uint64_t, std::vector<_entry>>;

  static constexpr int32_t kCellLimit = (1 << 20) - 1;  // cells per axis on either side of 0
  static constexpr float kTopHalfExtent = kGridFinest * float(1 << (kGridLevels - 1)) / 4.0f;

  static float CellSize(int level) { return kGridFinest * float(1u << level); }

  // The finest level whose cells are at least four times the extent (twice the half extent
  // doubled): the item's cube reaches at most a quarter cell past its centre.
  static int LevelFor(float half_extent) {
    int level = 0;
    while (level < kGridLevels - 1 && CellSize(level) < 4.0f * half_extent) ++level;
    return level;
  }

  // Clamped at the edges of the grid's range, which keeps the order of coordinates: a box
  // covers the clamped cell of every centre inside it.
  static int32_t Cell(float v, float size) {
    const float c = std::floor(v / size);
    if (!(c > -float(kCellLimit))) return -kCellLimit;
    if (c > float(kCellLimit)) return kCellLimit;
    return static_cast<int32_t>(c);
  }

  static uint64_t Pack(int32_t x, int32_t y, int32_t z) {
    const uint64_t bias = uint64_t(kCellLimit);
    return ((uint64_t(int64_t(x) + int64_t(bias)) << 42) | (uint64_t(int64_t(y) + int64_t(bias)) << 21) |
            uint64_t(int64_t(z) + int64_t(bias)));
  }

  static uint64_t KeyOf(const _vec3& centre, float size) {
    return Pack(Cell(centre.x, size), Cell(centre.y, size), Cell(centre.z, size));
  }

  _cell_map cells_[kGridLevels];
  uint32_t level_items_[kGridLevels] = {};
  std::vector<_entry> wide_;
  uint32_t count_ = 0;
};
