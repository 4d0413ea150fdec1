// The game's own on-screen texts and the overlays that show them. Texts are ISO 8859-1 bytes,
// because the fonts are, with real line breaks; they are escaped for Lua on their way to
// ShowMessage.
#pragma once

#include <string>

class tamberSDK;
struct _host_state;

namespace host_texts {

// Shown centred while H is toggled on.
extern const char kHelp[];
// Shown centred at the top while Left Ctrl + Left Shift + H is toggled on.
extern const char kAdvancedHelp[];

// The three credit lines drawn every frame at the top of the screen.
extern const char kCreditAuthor[];
extern const char kCreditTitle[];
extern const char kCreditRights[];

extern const char kPaused[];
extern const char kPausedHint[];

// The text as the inside of a Lua string literal: line breaks, quotes and backslashes
// escaped, every other byte as it is.
std::string LuaEscaped(const char* text);

}  // namespace host_texts

// Queues one frame's texts through ShowMessage: help and advanced help when on, the credit
// lines, and the pause screen while paused.
void QueueOverlays(tamberSDK& sdk, const _host_state& state);
