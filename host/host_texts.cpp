/*
 * Holds the fixed texts of the host's overlays and queues them as ShowMessage console commands
 * through the SDK on each call of QueueOverlays. Each text is escaped once for a Lua string
 * literal and kept in a function-local static. The help, advanced-help and paused texts are queued
 * only while the matching _host_state flag is set; the three credit lines are queued on every
 * call.
 */
#include "host/host_texts.h"

#include "host/key_map.h"

namespace host_texts {

// The help texts are the game's, word for word, in ISO 8859-1.
const char kHelp[] =
    "Help\n"
    "F11 - Screenshot\n"
    "F12 - Ment\xE9s\n"
    "1, 2, 3, 4, 5, 6 - Kamera igazit\xE1s\n"
    "7, 8 - Expozici\xF3 igazit\xE1s\n"
    "Tab - t\xE1rgysorrend forgat\xE1sa\n"
    "Backspace - var\xE1zslat-sorrend forgat\xE1sa\n"
    "Shift, caps lock - Fut\xE1s\n"
    "WASD, kurzor bill., eg\xE9r - mozg\xE1s\n"
    "Space, jobb eg\xE9r gomb, bal alt - ugr\xE1s\n"
    "Bal eg\xE9r gomb, bal ctrl - l\xF6v\xE9s\n"
    "F - t\xE1rgy felv\xE9tele\n"
    "V - t\xE1rgy eldob\xE1sa\n"
    "E - t\xE1rgy haszn\xE1lata\n"
    "T - interakci\xF3 m\xE1sik szerepl\xF6vel\n"
    "R - var\xE1zs\n"
    "ESC - kil\xE9p\xE9si men\xFC -> ESC: vissza, RETURN: kil\xE9p\xE9s\n"
    "H - e sz\xF6veg megjelen\xEDt\xE9se\n";

// The "\xF6" "dik" split is needed because d is a hex digit: written as one literal, the escape
// would take it in and give a different byte.
const char kAdvancedHelp[] =
    "Advanced help\n"
    "F1 - engine \xF6sszefoglal\xF3 inf\xF3\n"
    "F2 - wireframe\n"
    "F3 - fizika\n"
    "F4 - navmesh - kikapcsolt glow mellett m\xFCk\xF6" "dik\n"
    "F5 - lightprobes - kikapcsolt glow mellett m\xFCk\xF6" "dik\n"
    "F6 - portalok - kikapcsolt glow mellett m\xFCk\xF6" "dik\n"
    "F7 - shaderek \xFAjrat\xF6lt\xE9se\n"
    "F8 - glow \xE1llapot: nincs, low, high\n"
    "F9 - SSAO \xE1llapot: nincs, van, csak ssao\n"
    "F10 - DOF \xE1llapot: nincs, van\n";

// "\xA9" is the copyright sign and "\xB7" the middle dot in ISO 8859-1.
const char kCreditAuthor[] = "an engine demo by the tamber developers";
const char kCreditTitle[] = "<gray>tamber";
const char kCreditRights[] = "<burgundy>\xA9 the tamber developers \xB7 all rights reserved";

const char kPaused[] = "PAUSED";
const char kPausedHint[] = "Press ENTER to exit\nPress ESC to resume";

// Escapes only newline, carriage return, double quote and backslash; every other byte, high bytes
// included, is copied unchanged. "exit\nPress" becomes "exit", a backslash, "nPress". text must
// not be null.
std::string LuaEscaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += *p;
    }
  }
  return out;
}

}  // namespace host_texts

void QueueOverlays(tamberSDK& sdk, const _host_state& state) {
  using host_texts::LuaEscaped;
  // The engine's formatter puts each %s argument in double quotes as it is, so the texts go
  // in escaped: Lua turns the escapes back into line breaks.
  static const std::string help = LuaEscaped(host_texts::kHelp);
  // As statics these are escaped on the first call only; later calls reuse the strings.
  static const std::string advanced_help = LuaEscaped(host_texts::kAdvancedHelp);
  static const std::string author = LuaEscaped(host_texts::kCreditAuthor);
  static const std::string title = LuaEscaped(host_texts::kCreditTitle);
  static const std::string rights = LuaEscaped(host_texts::kCreditRights);
  static const std::string paused = LuaEscaped(host_texts::kPaused);
  static const std::string paused_hint = LuaEscaped(host_texts::kPausedHint);
  // The format takes a font, the text, a float and four ints; 1.0 is passed as a double, which is
  // what %f reads.
  const char* kShow = "ShowMessage( %s, %s, %f, %d, %d, %d, %d)";
  if (state.help) sdk.ConsoleCommand(kShow, "verdana12o.fnt", help.c_str(), 1.0, 0, 0, 2, 2);
  if (state.advanced_help) sdk.ConsoleCommand(kShow, "verdana12o.fnt", advanced_help.c_str(), 1.0, 0, 0, 2, 0);
  // The credit lines are queued whatever the state flags are.
  sdk.ConsoleCommand(kShow, "arial12.fnt", author.c_str(), 1.0, -25, 0, 2, 0);
  sdk.ConsoleCommand(kShow, "solitarium36.fnt", title.c_str(), 1.0, -5, 0, 2, 0);
  sdk.ConsoleCommand(kShow, "arial12.fnt", rights.c_str(), 1.0, -5, 40, 2, 0);
  // The paused title and its two-line hint appear only together.
  if (state.paused) {
    sdk.ConsoleCommand(kShow, "solitarium36.fnt", paused.c_str(), 1.0, 0, 0, 2, 2);
    sdk.ConsoleCommand(kShow, "verdana12o.fnt", paused_hint.c_str(), 1.0, 0, 40, 2, 2);
  }
}
