// Scripts walking what the registry holds: objects by index, and addresses handed back.
#include <string>

#include "growth.h"

namespace growth {
namespace {

// kinds: objects of the walked type (lights in one room), objects of another type (nodes).
std::string MakeObjects(const _counts& n) {
  // Rooms update their hull after every change unless told to wait, as saves and loads do.
  std::string out = "DisableAutoRoomUpdate() gw = CreateRoom('gw')\n";
  for (uint32_t i = 0; i < n[0]; ++i) out += "AddLight('gwl" + std::to_string(i) + "', gw)\n";
  for (uint32_t i = 0; i < n[1]; ++i) out += "AddNode('gwn" + std::to_string(i) + "', gw)\n";
  return out + "EnableAutoRoomUpdate()\n";
}

void Build(const std::string& input) {
  const std::string relative = FreshName("objects", ".lua");
  Lua("RunScriptFromFile('" + WriteData(relative, input) + "')");
  RemoveData(relative);
}

void Remove(const std::string&) { Lua("DeleteRoom(SearchClass('gw'))"); }

void AddCases() {
  // CT_LIGHT_NODE is 2.
  _case walk{"registry/GetClassByIndex", {"walked", "others"}, {2000, 2000}, MakeObjects,
             [](const std::string&) {
               Lua("local i = 0 while GetClassByIndex(2, i) ~= 0 do i = i + 1 end");
             },
             true};
  walk.prepare = Build;
  walk.finish = Remove;
  Register(walk);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
