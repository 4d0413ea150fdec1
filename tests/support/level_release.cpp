/*
 * Releases the current BSP level, then deletes any material it drew with that is still registered
 * afterwards; it also counts the registered objects of each kind a level creates.
 */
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
  // Names and addresses are recorded before the release, because the level's material list is gone
  // after ReleaseBSP.
  if (room_graph.bsp_level)
    for (const _gmaterial2* m : room_graph.bsp_level->materials)
      if (m) materials.emplace_back(m->name.text, m);
  room_graph.ReleaseBSP();
  ClearSkies();
  for (const auto& [name, material] : materials) {
    // A material is deleted only when its name still finds the very same object, so nothing the
    // release already let go is touched.
    _class* found = FindClassByName(name.c_str());
    if (found == material) delete found;
  }
}

std::ostream& operator<<(std::ostream& out, const LevelCounts& c) {
  return out << c.materials << " materials, " << c.layers << " layers, " << c.descriptors << " descriptors, "
             << c.skies << " skies";
}

LevelCounts RegisteredLevelCounts() {
  LevelCounts c;
  for (const auto& [id, object] : class_registry) {
    // Each comparison adds 1 or 0.
    c.materials += object->type == CT_GMATERIAL;
    c.layers += object->type == CT_GMATERIAL_LAYER;
    c.descriptors += object->type == CT_MESH_DESCRIPTOR;
    c.skies += object->type == CT_SKY;
  }
  return c;
}

}  // namespace tamber_test
