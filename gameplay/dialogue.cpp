/*
 * Builds one conversation from an XML file. _dialogue_builder reads and parses the file, then
 * walks the tree as a TinyXML visitor, collecting the paragraphs and options of the first dialogue
 * whose id was asked for. A missing file, a parse error, or a missing or empty dialogue becomes an
 * extra paragraph carrying the error text, so Load always leaves a dialogue to take. _dialogue
 * keeps the current paragraph, renders it with the selected option marked, cycles the selection,
 * and jumps to paragraphs by id. BuildDialogue runs one builder and hands its result to the
 * caller, who then owns it.
 */
#include "gameplay/dialogue.h"

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"

_dialogue* current_dialogue = nullptr;
_dialogue_hooks dialogue_hooks;

namespace {

// The message of the last failed file read or parse: a conversation made from such a failure
// has no name and is rebuilt on every call, but says so only once.
_string last_file_failure;

// Returns the value of the first "id" attribute, or the empty string when the element has none.
const char* IdAttribute(const TiXmlAttribute* attribute) {
  for (; attribute; attribute = attribute->Next())
    if (NameEquals(attribute->Name(), "id")) return attribute->Value();
  return "";
}

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

_dialogue_paragraph::~_dialogue_paragraph() {
  for (_dialogue_option* option : options) delete option;
  options.Free();
}

_dialogue::~_dialogue() {
  for (_dialogue_paragraph* paragraph : paragraphs) delete paragraph;
  paragraphs.Free();
}

// The error paragraph gets a single option with no text, so BuildText shows only the message and
// lists no choices.
void _dialogue::SetError(const char* message) {
  auto* paragraph = new _dialogue_paragraph;
  paragraph->id.Assign("_dummy_");
  paragraph->text.Assign(message);
  paragraph->options.Append(new _dialogue_option);
  paragraphs.Append(paragraph);
}

void _dialogue::BuildText(_string& out) const {
  out.Assign("");
  if (!current) return;
  out.Assign(current->text);
  const _array<_dialogue_option*>& options = current->options;
  // A paragraph whose first option has no text shows no option list at all, whatever the later
  // options hold.
  if (options.count == 0 || options[0]->text.Empty()) return;
  out.Append("\n");
  for (uint32_t i = 0; i < options.count; ++i) {
    out.Append("\n");
    const bool selected = static_cast<int32_t>(i) == current->selected;
    if (selected) out.Append("<red>");
    out.Append(options[i]->text);
    if (selected) out.Append("<white>");
  }
}

// Wraps at both ends: with 3 options, selection 2 plus 1 gives 0, and selection 0 minus 1 gives 2.
// With no options the selection stays at 0.
void _dialogue::MoveSelection(int32_t delta) {
  if (!current) return;
  const int32_t count = static_cast<int32_t>(current->options.count);
  int32_t& selected = current->selected;
  selected += delta;
  if (selected < 0) selected = count > 0 ? count - 1 : 0;
  else if (selected >= count) selected = 0;
}

// A null id follows the next_paragraph of the selected option. When ids repeat, the first
// paragraph in file order wins. On failure, current is left unchanged.
bool _dialogue::GotoParagraph(const char* id) {
  if (!id) {
    if (!current || current->selected < 0 || current->selected >= static_cast<int32_t>(current->options.count))
      return false;
    id = current->options[current->selected]->next_paragraph.text;
  }
  for (_dialogue_paragraph* paragraph : paragraphs) {
    if (paragraph->id.Equals(id)) {
      current = paragraph;
      return true;
    }
  }
  return false;
}

// Frees whatever a parse left half built, and the dialogue too unless Take has already claimed it.
_dialogue_builder::~_dialogue_builder() {
  delete option_;
  delete paragraph_;
  delete dialogue_;
}

_dialogue* _dialogue_builder::Take() {
  _dialogue* built = dialogue_;
  dialogue_ = nullptr;
  return built;
}

void _dialogue_builder::Load(const char* file, const char* name) {
  const _load_scope load(file);
  _string message;
  bool file_failure = false;
  _stream stream(file, IO_READ);
  if (!stream.is_open) {
    message.Format("!!!error: %s not found", file);
    file_failure = true;
  } else {
    TiXmlDocument document;
    _xml_refusal refusal;
    if (!LoadXmlFromMemory(document, stream.Text(), stream.size, TIXML_ENCODING_UNKNOWN, &refusal)) {
      // TinyXML counts rows from 1 already.
      if (!refusal.reason.Empty())
        message.Format("!!!error: in %s line %d - %s", file, refusal.row, refusal.reason.text);
      else
        message.Format("!!!error: in %s line %d - %s", file, document.ErrorRow(), TextOrEmpty(document.ErrorDesc()));
      file_failure = true;
    } else {
      requested_.Assign(name);
      // The visitor fills dialogue_ only when it meets a dialogue element whose id equals
      // requested_.
      if (const TiXmlElement* root = document.RootElement()) root->Accept(this);
      if (!dialogue_) {
        dialogue_ = new _dialogue;
        dialogue_->name.Assign(name);
        message.Format("!!!error: %s dialogue not found", name);
      } else if (dialogue_->paragraphs.count == 0) {
        message.Format("!!!error: %s dialogue is empty", dialogue_->name.text);
      }
    }
  }
  if (file_failure) {
    // A read or parse failure replaces any dialogue with an unnamed one that holds only the error
    // paragraph.
    delete dialogue_;
    dialogue_ = new _dialogue;
  }
  if (!message.Empty()) {
    dialogue_->SetError(message.text);
    // A repeat of the same file failure is not logged again; any other message is always logged.
    if (!file_failure || !last_file_failure.Equals(message)) engine_log("%s", message.text);
  }
  // A success clears the remembered failure, so a later identical failure is logged once more.
  last_file_failure.Assign(file_failure ? message.text : "");
  dialogue_->current = dialogue_->paragraphs.count ? dialogue_->paragraphs[0] : nullptr;
}

bool _dialogue_builder::VisitEnter(const TiXmlElement& element, const TiXmlAttribute* attributes) {
  const char* tag = element.Value();
  const char* id = IdAttribute(attributes);
  const char* text = TextOrEmpty(element.GetText());

  if (NameEquals(tag, "tamber_dialogues")) return true;
  if (NameEquals(tag, "dialogue")) {
    // Only the first dialogue of the requested id, and never one inside another.
    if (dialogue_ || dialogue_done_ || !requested_.Equals(id)) return false;
    dialogue_ = new _dialogue;
    dialogue_->name.Assign(id);
    dialogue_element_ = &element;
    return true;
  }
  // Elements outside the chosen dialogue are skipped along with their children.
  if (!dialogue_element_) return false;

  if (NameEquals(tag, "paragraph")) {
    if (paragraph_) return false;  // nested: ignored, its end is reported
    paragraph_ = new _dialogue_paragraph;
    paragraph_->id.Assign(id);
    paragraph_element_ = &element;
  } else if (NameEquals(tag, "option")) {
    // Options count only directly inside a paragraph; a nested option and its children are
    // ignored.
    if (!paragraph_ || option_) return false;
    option_ = new _dialogue_option;
    option_->id.Assign(id);
    option_element_ = &element;
  } else if (NameEquals(tag, "string")) {
    if (option_)
      option_->text.Assign(text);
    else if (paragraph_)
      paragraph_->text.Assign(text);
  } else if (NameEquals(tag, "next_paragraph")) {
    if (option_) option_->next_paragraph.Assign(text);
  } else if (NameEquals(tag, "do_script")) {
    if (paragraph_ && (NameEquals(text, "true") || TextEquals(text, "1"))) {
      // For example, dialogue "intro" with paragraph "p2" gets the function name "intro_p2".
      paragraph_->script_function.Format("%s_%s", dialogue_->name.text, paragraph_->id.text);
    }
  }
  return true;
}

bool _dialogue_builder::VisitExit(const TiXmlElement& element) {
  const char* tag = element.Value();
  if (NameEquals(tag, "option")) {
    // The element check keeps the exit of an ignored nested option from closing the open one.
    if (option_ && &element == option_element_) {
      paragraph_->options.Append(option_);
      option_ = nullptr;
      option_element_ = nullptr;
    }
  } else if (NameEquals(tag, "paragraph")) {
    if (paragraph_ && &element == paragraph_element_) {
      // Paragraphs without options are dropped, because the reader would have no choice to move on
      // with.
      if (paragraph_->options.count > 0) {
        dialogue_->paragraphs.Append(paragraph_);
      } else {
        engine_log("!!!error: %s - %s paragraph was empty", dialogue_->name.text, paragraph_->id.text);
        delete paragraph_;
      }
      paragraph_ = nullptr;
      paragraph_element_ = nullptr;
    } else if (dialogue_element_) {
      engine_log("!!!error: multiple paragraph ending in %s", dialogue_->name.text);
    }
  } else if (&element == dialogue_element_) {
    dialogue_element_ = nullptr;
    dialogue_done_ = true;
  }
  return true;
}

_dialogue* BuildDialogue(const char* file, const char* name) {
  _dialogue_builder builder;
  builder.Load(file, name);
  return builder.Take();
}

void ResetDialogue() {
  delete current_dialogue;
  current_dialogue = nullptr;
}
