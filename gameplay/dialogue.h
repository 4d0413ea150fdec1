// Branching conversations read from one XML file: paragraphs of text with options that lead
// to other paragraphs, optionally through a Lua function that picks the next one.
#pragma once

#include <cstdint>

#include <tinyxml.h>

#include "core/engine_strings.h"

// The file every conversation comes from.
constexpr const char kDialogueFile[] = "data://scripts/dialogues_HU.xml";

struct _dialogue_option {
  _string id;
  _string text;
  _string next_paragraph;
};

struct _dialogue_paragraph {
  _string id;
  _string text;
  _array<_dialogue_option*> options;
  int32_t selected = 0;
  _string script_function;  // empty unless the paragraph's choice runs a Lua function

  _dialogue_paragraph() = default;
  _dialogue_paragraph(const _dialogue_paragraph&) = delete;
  _dialogue_paragraph& operator=(const _dialogue_paragraph&) = delete;
  ~_dialogue_paragraph();
};

class _dialogue {
public:
  _string name;
  _array<_dialogue_paragraph*> paragraphs;  // file order
  _dialogue_paragraph* current = nullptr;

  _dialogue() = default;
  _dialogue(const _dialogue&) = delete;
  _dialogue& operator=(const _dialogue&) = delete;
  ~_dialogue();

  // Appends a "_dummy_" paragraph showing the message, with one empty option.
  void SetError(const char* message);
  // The current paragraph's text, then its options one a line, the selected one in red.
  void BuildText(_string& out) const;
  void MoveSelection(int32_t delta);
  // The paragraph of that id (null: the selected option's next paragraph) becomes current;
  // false, with the current paragraph kept, when there is none.
  bool GotoParagraph(const char* id);
  bool NameDiffers(const char* other) const { return !name.Equals(other); }
};

class _dialogue_builder : public TiXmlVisitor {
public:
  _dialogue_builder() = default;
  _dialogue_builder(const _dialogue_builder&) = delete;
  _dialogue_builder& operator=(const _dialogue_builder&) = delete;
  ~_dialogue_builder() override;

  // Builds the conversation of that name from the file; the result is taken with Take.
  void Load(const char* file, const char* name);
  _dialogue* Take();

  bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* attributes) override;
  bool VisitExit(const TiXmlElement& element) override;

private:
  _string requested_;
  _dialogue* dialogue_ = nullptr;
  _dialogue_paragraph* paragraph_ = nullptr;
  _dialogue_option* option_ = nullptr;
  // The elements that opened what is open, so only their own ends close them.
  const TiXmlElement* dialogue_element_ = nullptr;
  const TiXmlElement* paragraph_element_ = nullptr;
  const TiXmlElement* option_element_ = nullptr;
  bool dialogue_done_ = false;
};

// Never null: failures give a conversation showing the message.
_dialogue* BuildDialogue(const char* file, const char* name);

// The host's input as a conversation reads it (the facade's action numbers and flag bits).
struct _dialogue_input {
  uint32_t flags = 0;
  int32_t leg = 0;
  int32_t torso = 0;
};

// Filled by the engine layer, which owns the host's input.
struct _dialogue_hooks {
  // The pending input of this step and the input of the step before; while null, no input
  // reaches a conversation.
  void (*read_input)(_dialogue_input& current, _dialogue_input& previous) = nullptr;
};
extern _dialogue_hooks dialogue_hooks;

// The conversation shown by the script function Dialogue, or null.
extern _dialogue* current_dialogue;
// Deletes current_dialogue (tests and shut-down).
void ResetDialogue();
