#include "gameplay/dialogue_script_functions.h"

#include <lua5.2/lua.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/script_api.h"
#include "gameplay/dialogue.h"
#include "scene/bitmap_font.h"
#include "scene/text_queue.h"

namespace {

constexpr char kNumberMarker[] = "lua_tonumber:";

// The host's action numbers and flag bits that steer a conversation.
constexpr int32_t kLegMove = 1;
constexpr int32_t kTorsoShoot = 2;
constexpr int32_t kTorsoCast = 13;
constexpr uint32_t kFlagForward = 2;
constexpr uint32_t kFlagBackward = 4;

// True while a choice function runs: it must not replace the conversation under our feet.
const _dialogue* dialogue_in_choice = nullptr;

// Calls the paragraph's choice function with the selected option's id; true with the next
// paragraph id when it returned a text (or a number).
bool CallChoiceFunction(lua_State* L, const _dialogue_paragraph& paragraph, std::string& next_id) {
  lua_getglobal(L, paragraph.script_function.text);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    engine_log("!!!error: dialogue script function (%s) not found!", paragraph.script_function.text);
    return false;
  }
  const bool has_option = paragraph.selected >= 0 && paragraph.selected < static_cast<int32_t>(paragraph.options.count);
  lua_pushstring(L, has_option ? paragraph.options[paragraph.selected]->id.text : "");
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    engine_log("!!!error:%s\n", message ? message : "(error object is not a string)");
    lua_pop(L, 1);
    return false;
  }
  const int type = lua_type(L, -1);
  const bool has_id = type == LUA_TSTRING || type == LUA_TNUMBER;
  if (has_id) next_id = lua_tostring(L, -1);
  lua_pop(L, 1);
  return has_id;
}

// Every marker followed by a global's name becomes that global's number, or nothing. The text
// is copied once, piece by piece, so a text of many markers costs no more than its length.
void SubstituteNumbers(lua_State* L, std::string& text) {
  const size_t marker_length = sizeof kNumberMarker - 1;
  size_t at = text.find(kNumberMarker);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(kNumberMarker, from)) {
    size_t end = at + marker_length;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, from, at - from);
    const std::string name = text.substr(at + marker_length, end - at - marker_length);
    if (!name.empty()) {
      lua_getglobal(L, name.c_str());
      if (lua_type(L, -1) == LUA_TNUMBER) {
        char number[64];
        std::snprintf(number, sizeof number, "%g", lua_tonumber(L, -1));
        out += number;
      }
      lua_pop(L, 1);
    }
    from = end;
  }
  out.append(text, from, std::string::npos);
  dialogue_substitution_bytes += out.size();
  text.swap(out);
}

}  // namespace

uint64_t dialogue_substitution_bytes = 0;

namespace script {

int Dialogue(lua_State* L) {
  ScriptArgs args(L, "Dialogue");
  const char* name = nullptr;
  if (!args.Exactly(1) || !args.Text(1, name)) return 0;

  if (!current_dialogue || current_dialogue->NameDiffers(name)) {
    if (dialogue_in_choice && current_dialogue == dialogue_in_choice) {
      engine_log("!error: 'Dialogue' : %s cannot start while a choice function of %s runs.\n", name,
                 current_dialogue->name.text);
      return 0;
    }
    delete current_dialogue;
    current_dialogue = BuildDialogue(kDialogueFile, name);
  }
  _dialogue* dialogue = current_dialogue;

  _dialogue_input input, previous;
  if (dialogue_hooks.read_input) dialogue_hooks.read_input(input, previous);
  if (input.leg == kLegMove && previous.leg != kLegMove) {
    if (input.flags & kFlagForward) dialogue->MoveSelection(-1);
    if (input.flags & kFlagBackward) dialogue->MoveSelection(1);
  }

  int32_t result = 1;
  const int32_t torso = input.torso;
  // A choice function that shows its own conversation again must not choose again.
  if ((torso == kTorsoShoot || torso == kTorsoCast) && torso != previous.torso && dialogue != dialogue_in_choice) {
    std::string next_id;
    bool has_id = false;
    if (dialogue->current && !dialogue->current->script_function.Empty()) {
      const _dialogue* outer = dialogue_in_choice;
      dialogue_in_choice = dialogue;
      has_id = CallChoiceFunction(L, *dialogue->current, next_id);
      dialogue_in_choice = outer;
    }
    result = dialogue->GotoParagraph(has_id ? next_id.c_str() : nullptr) ? 1 : 0;
  }

  _string built;
  dialogue->BuildText(built);
  std::string text(built.text, built.length);
  SubstituteNumbers(L, text);
  QueueText(text.c_str(), "verdana12o.fnt", 1.0f, true, 0.0f, 0.0f, 2, 1);
  QueueText("Some conversation\nin inter-galactic\nlanguage...", kDisplayFontName, 1.0f, false, 0.0f, 0.0f, 2, 2);
  return PushInteger(L, result);
}

}  // namespace script
