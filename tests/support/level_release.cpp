#include "support/level_release.h"

#include <algorithm>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/sky.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace tamber_test {

void ReleaseLevelAndItsMaterials() {
  std::vector<_gmaterial2*> materials;
  if (room_graph.bsp_level)
    for (_gmaterial2* m : room_graph.bsp_level->materials) materials.push_back(m);
  room_graph.ReleaseBSP();
  ClearSkies();
  std::sort(materials.begin(), materials.end());
  materials.erase(std::unique(materials.begin(), materials.end()), materials.end());
  for (_gmaterial2* m : materials)
    if (m && FindClassByName(m->name.text) == m) delete m;
}

}  // namespace tamber_test
