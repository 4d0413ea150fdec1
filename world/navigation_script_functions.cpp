// Script function over the navigation mesh: the rebuild that save scripts end with.
#include "world/navigation_script_functions.h"

#include "core/load_budget.h"
#include "core/script_api.h"
#include "world/room_graph.h"

namespace script {

int UpdateNavigationMesh(lua_State* L) {
  ScriptArgs a(L, "UpdateNavigationMesh");
  if (!a.Exactly(0)) return 0;
  const _load_scope scope("UpdateNavigationMesh");
  room_graph.UpdateNavigationMesh();
  return 0;
}

}  // namespace script
