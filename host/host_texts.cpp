#include "host/host_texts.h"

namespace host_texts {

// "\xA9" is the copyright sign and "\xB7" the middle dot in ISO 8859-1.
const char kHelp[] =
    "Help\\n"
    "F11 - screenshot\\n"
    "1, 2 - camera nearer / farther behind\\n"
    "3, 4 - camera sideways, one way / the other\\n"
    "5, 6 - camera lower / higher\\n"
    "(hold Left Shift for bigger camera steps)\\n"
    "7, 8 - exposure down / up (Left Shift: ten times faster)\\n"
    "O, P - stereo focal distance nearer / farther\\n"
    "M (hold) - stereo view\\n"
    "Tab - next item\\n"
    "Backspace - next spell\\n"
    "Left Shift (hold), Caps Lock (toggle) - run\\n"
    "W A S D, arrow keys, mouse - move and turn\\n"
    "Space, right mouse button - jump\\n"
    "Left mouse button, Left Ctrl - shoot\\n"
    "F - pick up an item\\n"
    "V - throw the item away\\n"
    "E - use the item\\n"
    "T - talk to someone\\n"
    "R - cast a spell\\n"
    "L - next player model\\n"
    "Esc - pause \xB7 then Esc: resume, Enter: quit\\n"
    "H - show / hide this help\\n"
    "Left Ctrl + Left Shift + H - advanced help\\n";

const char kAdvancedHelp[] =
    "Advanced help\\n"
    "F1 - engine information\\n"
    "F2 - wireframe\\n"
    "F3 - physics debug view\\n"
    "F4 - navigation mesh view\\n"
    "F5 - light probe view\\n"
    "F6 - portal view\\n"
    "F7 - reload the shaders\\n"
    "F8 - glow: off, low, high\\n"
    "F9 - ambient occlusion: off, on, occlusion only\\n"
    "F10 - depth of field: off, on\\n";

const char kCreditAuthor[] = "an engine demo by the tamber developers";
const char kCreditTitle[] = "<gray>tamber";
const char kCreditRights[] = "<burgundy>\xA9 the tamber developers \xB7 all rights reserved";

const char kPaused[] = "PAUSED";
const char kPausedHint[] = "Press ENTER to exit\\nPress ESC to resume";

}  // namespace host_texts
