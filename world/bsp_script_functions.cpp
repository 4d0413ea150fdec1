#include "world/bsp_script_functions.h"

#include <cmath>

#include "core/engine_strings.h"
#include "core/script_api.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace script {

int LoadBSP(lua_State* L) {
  ScriptArgs a(L, "LoadBSP");
  if (!a.Exactly(2)) return 0;
  const char* text;
  if (!a.Text(1, text)) return 0;
  const _string path(text);
  float scale;
  if (!a.Float(2, scale)) return 0;
  // Every coordinate is multiplied by the scale and the light grid divided by it.
  if (!std::isfinite(scale) || scale <= 0.0f) {
    a.InvalidArgument(2);
    return 0;
  }
  room_graph.LoadBSP(path.text, scale);
  return 0;
}

int SetBSPAreaPortalState(lua_State* L) {
  ScriptArgs a(L, "SetBSPAreaPortalState");
  if (!a.Exactly(3)) return 0;
  int32_t area0, area1, open;
  if (!a.Integer(1, area0) || !a.Integer(2, area1) || !a.Integer(3, open)) return 0;
  // A negative area is none (nothing happens); one past the level's areas is refused.
  if (const _bsp_level* level = room_graph.bsp_level) {
    if (area0 >= level->area_count) {
      a.InvalidArgument(1);
      return 0;
    }
    if (area1 >= level->area_count) {
      a.InvalidArgument(2);
      return 0;
    }
  }
  room_graph.SetBSPAreaPortalState(area0, area1, open != 0);
  return 0;
}

}  // namespace script
