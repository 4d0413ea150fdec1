#include "import/legacy_level_script_functions.h"

#include "core/script_api.h"
#include "import/legacy_level_import.h"
#include "world/room_graph.h"

namespace script {

int LoadTombRaider(lua_State* L) {
  ScriptArgs a(L, "LoadTombRaider");
  if (!a.Exactly(3)) return 0;
  const char* text;
  if (!a.Text(1, text)) return 0;
  // The room names are printed through this format: one integer conversion, nothing else.
  if (!IsLegacyRoomNameFormat(text)) {
    a.InvalidArgument(1);
    return 0;
  }
  const _string format(text);
  if (!a.Text(2, text)) return 0;
  const _string path(text);
  int32_t variant;
  if (!a.Index(3, 0, 2, variant)) return 0;
  ImportLegacyLevel(room_graph, format.text, path.text, variant);
  return 0;
}

}  // namespace script
