// The script function that shows a conversation.
#pragma once

struct lua_State;

namespace script {

int Dialogue(lua_State* L);

}  // namespace script
