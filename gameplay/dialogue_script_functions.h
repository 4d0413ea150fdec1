// The script function that shows a conversation.
#pragma once

#include <cstdint>

struct lua_State;

// Bytes of texts the number markers were substituted in (each written once): tests hold it to
// the texts' length.
extern uint64_t dialogue_substitution_bytes;

namespace script {

int Dialogue(lua_State* L);

}  // namespace script
