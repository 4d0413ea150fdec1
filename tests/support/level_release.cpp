#include "support/level_release.h"

#include <string>
#include <utility>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/sky.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace tamber_test {

void ReleaseLevelAndItsMaterials() {
  // By name: the release of the level lets go of the materials nothing else uses itself.
  std::vector<std::pair<std::string, const _class*>> materials;
  if (room_graph.bsp_level)
    for (const _gmaterial2* m : room_graph.bsp_level->materials)
      if (m) materials.emplace_back(m->name.text, m);
  room_graph.ReleaseBSP();
  ClearSkies();
  for (const auto& [name, material] : materials) {
    _class* found = FindClassByName(name.c_str());
    if (found == material) delete found;
  }
}

}  // namespace tamber_test
