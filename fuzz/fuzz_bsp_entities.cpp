// Input: the entity text of a level. Every entity has no more values than keys, and the grid
// cell size stays positive.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "world/bsp_entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  _bsp_entity_list list;
  float grid[3] = {64.0f, 64.0f, 128.0f};
  ParseBSPEntities(list, text.c_str(), grid);
  list.ForEach([](_bsp_entity* e) {
    if (e->values.count > e->keys.count) std::abort();
    e->ValueForKey("classname");
  });
  for (float g : grid)
    if (!(g > 0.0f) || !std::isfinite(g)) std::abort();
  FreeBSPEntities(list);
  return 0;
}
