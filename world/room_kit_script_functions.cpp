#include "world/room_kit_script_functions.h"

#include <cmath>

#include "core/script_api.h"
#include "world/room_graph.h"

namespace script {

int AutofabricateRooms(lua_State* L) {
  ScriptArgs a(L, "AutofabricateRooms");
  if (!a.Exactly(1)) return 0;
  int32_t mode;
  if (!a.Integer(1, mode)) return 0;
  if (mode != 0)
    room_graph.RunRoomCSG();
  else
    room_graph.AutofabricateRooms();
  return 0;
}

int AutofabricatePortals(lua_State* L) {
  ScriptArgs a(L, "AutofabricatePortals");
  if (!a.Exactly(1)) return 0;
  int32_t flag;
  if (!a.Integer(1, flag)) return 0;
  room_graph.AutofabricatePortals(flag);
  return 0;
}

int Corridorizing(lua_State* L) {
  ScriptArgs a(L, "Corridorizing");
  if (!a.Exactly(0)) return 0;
  room_graph.Corridorize();
  return 0;
}

int CreateEmptyCubeRoom(lua_State* L) {
  ScriptArgs a(L, "CreateEmptyCubeRoom");
  if (!a.Exactly(3)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  float half_size, walls;
  if (!a.Float(2, half_size)) return 0;
  // A cube needs a real, positive size.
  if (!std::isfinite(half_size) || half_size <= 0.0f) {
    a.InvalidArgument(2);
    return 0;
  }
  if (!a.Float(3, walls)) return 0;
  _string room_name(name);
  _room_graph_node* room = room_graph.CreateEmptyCubeRoom(room_name.text, half_size, walls > 0.0f);
  return PushId(L, room ? room->id : 0u);
}

}  // namespace script
