// The game's own on-screen texts. They travel inside Lua string literals, so a line break is
// written as backslash and 'n', and they are ISO 8859-1 bytes because the fonts are.
#pragma once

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

}  // namespace host_texts
