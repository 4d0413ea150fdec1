#include "host/host_texts.h"

namespace host_texts {

// "\xA9" is the copyright sign and "\xB7" the middle dot in ISO 8859-1.
const char kHelp[] =
    "Help\\n"
    "F11 - screenshot\\n"
    "1, 2 / 3, 4 / 5, 6 - camera distance behind / beside / above (Left Shift: bigger steps)\\n"
    "7, 8 - exposure down / up (Left Shift: ten times faster)\\n"
    "M (hold) - stereo view \xB7 O, P - its focal distance nearer / farther\\n"
    "Tab - next item\\n"
    "Backspace - next spell\\n"
    "Left Shift (hold), Caps Lock (toggle) - run\\n"
    "W A S D, arrow keys, mouse - move and turn\\n"
    "Space, right mouse button - jump\\n"
    "Left mouse button, Left Ctrl - shoot\\n"
    "F - pick up an item \xB7 V - throw it away \xB7 E - use it\\n"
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
