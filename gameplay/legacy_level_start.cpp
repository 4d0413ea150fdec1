/*
 * Installs a start hook for imported levels: the actor named "en" is activated and placed at the
 * start position, turned about the z axis by the given degrees.
 */
#include "gameplay/legacy_level_start.h"

#include <cmath>

#include "core/class_registry.h"
#include "gameplay/actor.h"
#include "import/legacy_level_import.h"

namespace {

void PlaceStart(const _vec3& position, float degrees) {
  _class* found = FindClassByName("en");
  if (found->type != CT_ACTOR) return;
  auto* actor = static_cast<_actor3*>(found);
  actor->Activate();
  const float radians = degrees * static_cast<float>(M_PI / 180.0);
  const float c = std::cos(radians), s = std::sin(radians);
  // Column-major: at 90 degrees c = 0 and s = 1, so the actor's x axis points along world y; the
  // position fills the last column.
  actor->global = {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1}};
  actor->dirty = 1;
  if (actor->spawn_state == SPAWN_ACTIVE && actor->body) actor->ForceSyncPhysicsBody();
}

}  // namespace

void InstallLegacyLevelHooks() { legacy_level_hooks.place_start = PlaceStart; }
