// Dialogues: building conversations from XML, and the script function Dialogue driven by the
// facade's input calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/tamber_sdk.h"
#include "gameplay/dialogue.h"
#include "gameplay/dialogue_script_functions.h"
#include "scene/bitmap_font.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "support/xml_nesting.h"

namespace {

using namespace tamber_test;

// A paragraph element with options {id, text, next}.
struct Option {
  std::string id, text, next;
};

// Builds one paragraph element. The values go in as they are, so text and extra may carry markup.
// Extra lands after the paragraph's string and before its options, which is how the do_script flag
// and the misplaced-elements case reach the builder.
std::string Paragraph(const std::string& id, const std::string& text, const std::vector<Option>& options,
                      const std::string& extra = "") {
  std::string xml = "<paragraph id=\"" + id + "\"><string>" + text + "</string>" + extra;
  for (const Option& o : options) {
    xml += "<option id=\"" + o.id + "\"><string>" + o.text + "</string><next_paragraph>" + o.next +
           "</next_paragraph></option>";
  }
  return xml + "</paragraph>";
}

std::string Document(const std::string& dialogues) {
  return "<?xml version=\"1.0\"?>\n<tamber_dialogues>\n" + dialogues + "\n</tamber_dialogues>\n";
}

std::string Dialogue(const std::string& id, const std::string& paragraphs) {
  return "<dialogue id=\"" + id + "\">" + paragraphs + "</dialogue>";
}

class Dialogues : public ::testing::Test {
protected:
  void SetUp() override {
    Engine().Simulate(0.0f);  // its one-time warnings stay out of the captures below
    // Each test starts with no current dialogue and an empty queue, because Shown reads the queue
    // by its count.
    ResetDialogue();
    ClearTextQueue();
  }
  void TearDown() override {
    ResetDialogue();
    ClearTextQueue();
    // Removing the file keeps a later test that expects no file, such as the first block of
    // FileErrorsShowTheMessageAndAreLoggedOnce, from finding one written here.
    std::filesystem::remove(DataRoot() + "scripts/dialogues_HU.xml");
  }
  static void WriteDialogues(const std::string& xml) {
    std::filesystem::create_directories(DataRoot() + "scripts");
    std::ofstream(DataRoot() + "scripts/dialogues_HU.xml", std::ios::binary) << xml;
  }
  // One frame of input: the call sees it as new, and a frame without input follows.
  static std::string Press(int leg, int torso, int flags, const std::string& name = "d") {
    tamberSDK& engine = Engine();
    // With two empty frames, the frame before the call has no input, so the actions set next count
    // as newly pressed. Without this, input from the previous Press would read as held and be
    // ignored.
    engine.Simulate(0.0f);
    engine.Simulate(0.0f);  // previous input: none
    engine.SetLegActionOfUserControlledActor(static_cast<_actor_action>(leg));
    engine.SetTorsoActionOfUserControlledActor(static_cast<_actor_action>(torso));
    if (flags) engine.SetActionFlagOfUserControlledActor(static_cast<_actor_action_flag>(flags));
    // The queue is cleared after the input is set and just before the call, so Shown sees only
    // what this Dialogue call queued. The result is Lua's printed return, such as "1 ".
    ClearTextQueue();
    return Lua("return Dialogue(\"" + name + "\")");
  }
  static std::string Show(const std::string& name = "d") { return Press(0, 0, 0, name); }
  // Next sends a backward move and Previous a forward one; the tests below rely on this pairing
  // for moving down and up the options.
  static std::string Next() { return Press(ACTOR_ACTION_MOVE, 0, ACTOR_FLAG_BACKWARD); }
  static std::string Previous() { return Press(ACTOR_ACTION_MOVE, 0, ACTOR_FLAG_FORWARD); }
  static std::string Choose(int torso = ACTOR_ACTION_SHOOT) { return Press(0, torso, 0); }
  // The conversation text queued by the last call (each call queues it and the display line).
  static std::string Shown() {
    // Each call queues the conversation and then the display line, so the conversation is second
    // from the end: with a count of 2 it is entry 0. Fewer than two entries give "(nothing)".
    return text_queue_count >= 2 ? std::string(text_queue[text_queue_count - 2].text.text) : "(nothing)";
  }
  // Lua wrapped as a named function, so RefusedWithLine can take it as a callable.
  static std::string Run(const std::string& lua) { return Lua(lua); }
};

TEST_F(Dialogues, BuildTextMarksTheSelectedOption) {
  WriteDialogues(Document(Dialogue("d", Paragraph("p1", "Hi", {{"a", "A", "p2"}, {"b", "B", "p2"}}) +
                                            Paragraph("p2", "Bye", {{"x", "", ""}}))));
  // The caller owns the built dialogue and deletes it at the end.
  _dialogue* d = BuildDialogue(kDialogueFile, "d");
  // Selection 1 is the second option, B, so B alone is wrapped in the colour tags. Paragraph text,
  // a blank line, then one option per line.
  d->MoveSelection(1);
  _string text;
  d->BuildText(text);
  EXPECT_STREQ(text.text, "Hi\n\nA\n<red>B<white>");
  // A first option without text shows the paragraph alone.
  ASSERT_TRUE(d->GotoParagraph(nullptr));
  d->BuildText(text);
  EXPECT_STREQ(text.text, "Bye");
  delete d;
}

TEST_F(Dialogues, BuilderReadsTheRequestedDialogueOnly) {
  struct Case {
    std::string what;
    std::string xml;
    std::string paragraphs;  // "id:options id:options"
    std::vector<std::string> log;
  };
  std::vector<Case> cases = {
      {"names and id attribute without case",
       "<TAMBER_DIALOGUES><Dialogue ID=\"d\"><PARAGRAPH Id=\"p\"><String>t</String><Option id=\"o\"><STRING>x</STRING>"
       "</Option></PARAGRAPH></Dialogue></TAMBER_DIALOGUES>",
       "p:1", {}},
      {"id that differs in case", Document(Dialogue("D", Paragraph("p", "t", {{"o", "x", ""}}))), "_dummy_:1",
       {"!!!error: d dialogue not found"}},
      {"other dialogues are skipped with their contents",
       Document(Dialogue("e", Paragraph("q", "t", {{"o", "x", ""}})) + Dialogue("d", Paragraph("p", "t", {{"o", "x", ""}}))),
       "p:1", {}},
      {"a second dialogue of the id is ignored",
       Document(Dialogue("d", Paragraph("p", "t", {{"o", "x", ""}})) + Dialogue("d", Paragraph("q", "t", {{"o", "x", ""}}))),
       "p:1", {}},
      {"paragraph without options is dropped",
       Document(Dialogue("d", Paragraph("p", "t", {}) + Paragraph("q", "t", {{"o", "x", ""}, {"o2", "y", ""}}))),
       "q:2", {"!!!error: d - p paragraph was empty"}},
      {"dialogue without paragraphs", Document(Dialogue("d", Paragraph("p", "t", {}))), "_dummy_:1",
       {"!!!error: d - p paragraph was empty", "!!!error: d dialogue is empty"}},
      {"nested paragraph is ignored",
       Document(Dialogue("d", "<paragraph id=\"p\"><string>t</string>" + Paragraph("inner", "u", {{"i", "x", ""}}) +
                                  "<option id=\"o\"><string>x</string></option></paragraph>")),
       "p:1", {"!!!error: multiple paragraph ending in d"}},
      {"misplaced elements",
       Document("<string>loose</string><paragraph id=\"p0\"/>" +
                Dialogue("d", "<string>s</string><next_paragraph>n</next_paragraph><option id=\"o0\"/>" +
                                  Paragraph("p", "t", {{"o", "x", ""}}, "<option id=\"a\"><option id=\"b\"/></option>"))),
       "p:2", {}},
      {"unknown elements are entered", Document(Dialogue("d", "<group>" + Paragraph("p", "t", {{"o", "x", ""}}) + "</group>")),
       "p:1", {}},
  };
  // Each starts on another line, so each refusal is a new message and logged.
  std::string lines;
  for (const HiddenNesting& hidden : HiddenNestingDocuments(300)) {
    lines += "\n";
    cases.push_back({hidden.what, lines + hidden.text, "_dummy_:1",
                     {"!!!error: in " + std::string(kDialogueFile) + " line " + std::to_string(lines.size() + 1) +
                      " - elements nested deeper than 256"}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDialogues(c.xml);
    LogCapture log;
    _dialogue* d = BuildDialogue(kDialogueFile, "d");
    ASSERT_NE(d, nullptr);
    std::string paragraphs;
    for (const _dialogue_paragraph* p : d->paragraphs) {
      // Paragraphs are listed as "id:option count" joined by spaces. "_dummy_:1" is what the
      // builder gives when the dialogue is missing or empty.
      paragraphs += (paragraphs.empty() ? "" : " ") + std::string(p->id.text) + ":" + std::to_string(p->options.count);
    }
    EXPECT_EQ(paragraphs, c.paragraphs);
    // A built dialogue starts on its first paragraph, or on nullptr when it has none.
    EXPECT_EQ(d->current, d->paragraphs.count ? d->paragraphs[0] : nullptr);
    EXPECT_EQ(log.Lines(), c.log);
    delete d;
  }
}

TEST_F(Dialogues, FileErrorsShowTheMessageAndAreLoggedOnce) {
  {
    LogCapture log;
    Show("d");
    // The second call fails the same way but adds no log line, so a repeated error is logged once.
    Show("d");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"!!!error: data://scripts/dialogues_HU.xml not found"});
    ASSERT_NE(current_dialogue, nullptr);
    // The empty name is what makes the next Dialogue call read the file again.
    EXPECT_STREQ(current_dialogue->name.text, "");  // so the next call tries again
    EXPECT_EQ(Shown(), "!!!error: data://scripts/dialogues_HU.xml not found");
  }
  {
    WriteDialogues("<tamber_dialogues>\n<dialogue id=\"d\">\n<paragraph id=\"p\"></dialogue>\n</tamber_dialogues>\n");
    LogCapture log;
    Show("d");
    Show("d");
    ASSERT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_EQ(log.Lines()[0].rfind("!!!error: in data://scripts/dialogues_HU.xml line 3 - ", 0), 0u) << log.Lines()[0];
    EXPECT_GT(log.Lines()[0].size(), std::string("!!!error: in data://scripts/dialogues_HU.xml line 3 - ").size());
  }
  {
    // Once the file is fixed, the retry kept open by the empty name loads it with no log line.
    WriteDialogues(Document(Dialogue("d", Paragraph("p", "Fixed", {{"o", "", ""}}))));
    LogCapture log;
    EXPECT_EQ(Show("d"), "1 ");
    EXPECT_EQ(Shown(), "Fixed");
    EXPECT_TRUE(log.Lines().empty());
  }
  // A wrong argument count and a non-string name are both refused with these lines.
  EXPECT_TRUE(RefusedWithLine(Run, "Dialogue()", "'Dialogue' : function does not take 0 arguments,\n"));
  EXPECT_TRUE(RefusedWithLine(Run, "Dialogue({})", "'Dialogue' : invalid argument 1.\n"));
}

TEST_F(Dialogues, InputMovesTheSelectionAndChoosesTheOption) {
  // Option c names a paragraph that does not exist, for the case at the end.
  WriteDialogues(Document(Dialogue("d", Paragraph("p1", "Hi", {{"a", "A", "p2"}, {"b", "B", "p3"}, {"c", "C", "nowhere"}}) +
                                            Paragraph("p2", "Two", {{"x", "X", "p1"}}) +
                                            Paragraph("p3", "Three", {{"y", "Y", "p1"}}))));
  EXPECT_EQ(Show(), "1 ");
  EXPECT_EQ(Shown(), "Hi\n\n<red>A<white>\nB\nC");
  // The conversation centred above the bottom edge on a grey box, the display line centred.
  ASSERT_EQ(text_queue_count, 2u);
  EXPECT_EQ(text_queue[0].horizontal_alignment, 2);
  EXPECT_EQ(text_queue[0].vertical_alignment, 1);
  EXPECT_EQ(text_queue[0].background, 1);
  EXPECT_STREQ(text_queue[1].text.text, "Some conversation\nin inter-galactic\nlanguage...");
  EXPECT_EQ(text_queue[1].horizontal_alignment, 2);
  EXPECT_EQ(text_queue[1].vertical_alignment, 2);
  EXPECT_EQ(text_queue[1].background, 0);

  // Moving up from the first option wraps around to the last, and moving down from the last wraps
  // back to the first.
  Previous();  // forward on the first option selects the last
  EXPECT_EQ(Shown(), "Hi\n\nA\nB\n<red>C<white>");
  Next();  // backward on the last selects the first
  EXPECT_EQ(Shown(), "Hi\n\n<red>A<white>\nB\nC");
  // Held input moves once.
  Next();
  // One empty frame only: the previous frame's input was the same backward move, so this call sees
  // it as held. The selection stays on B, where the Next above put it.
  Engine().Simulate(0.0f);
  Engine().SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
  Engine().SetActionFlagOfUserControlledActor(ACTOR_FLAG_BACKWARD);
  ClearTextQueue();
  Lua("return Dialogue(\"d\")");  // still held from the last frame
  EXPECT_EQ(Shown(), "Hi\n\nA\n<red>B<white>\nC");

  // Choosing B leads to p3. Choosing Y with the cast action leads back to p1, where B is still
  // selected.
  EXPECT_EQ(Choose(), "1 ");
  EXPECT_EQ(Shown(), "Three\n\n<red>Y<white>");
  EXPECT_EQ(Choose(ACTOR_ACTION_CAST), "1 ");
  EXPECT_EQ(Shown(), "Hi\n\nA\n<red>B<white>\nC");

  // A choice that leads nowhere returns 0 once and keeps the paragraph.
  Next();
  EXPECT_EQ(Choose(), "0 ");
  EXPECT_EQ(Shown(), "Hi\n\nA\nB\n<red>C<white>");
  EXPECT_EQ(Show(), "1 ");
}

TEST_F(Dialogues, ChoiceFunctionPicksTheNextParagraph) {
  // The do_script flag makes a choice on p1 call the Lua function d_p1 with the option's id. The
  // paragraph it returns overrides the option's own next, so choosing B reaches p3 instead of p2.
  WriteDialogues(Document(Dialogue("d", Paragraph("p1", "Pick", {{"a", "A", "p2"}, {"b", "B", "p2"}}, "<do_script>TRUE</do_script>") +
                                            Paragraph("p2", "Two", {{"x", "X", "p1"}}) +
                                            Paragraph("p3", "Three", {{"y", "Y", "p1"}}))));
  Lua("function d_p1(option) seen = option return 'p3' end");
  Next();
  EXPECT_EQ(Choose(), "1 ");
  EXPECT_EQ(Lua("return seen"), "b ");
  EXPECT_EQ(Shown(), "Three\n\n<red>Y<white>");

  // A choice function may show its own conversation but not start another under it.
  Choose();
  // The nested Dialogue('d') is allowed and Dialogue('other') is refused, so the current dialogue
  // stays d.
  Lua("function d_p1(option) Dialogue('d') Dialogue('other') return 'p3' end");
  {
    LogCapture log;
    EXPECT_EQ(Choose(), "1 ");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"!error: 'Dialogue' : other cannot start while a choice function of d runs.\n"});
    EXPECT_STREQ(current_dialogue->name.text, "d");
  }
  Show();
  EXPECT_EQ(Shown(), "Three\n\n<red>Y<white>");

  // Without the function, or when it fails or gives no text, the option's own next paragraph.
  const struct {
    const char* lua;
    const char* line;
  } fallbacks[] = {
      {"d_p1 = nil", "!!!error: dialogue script function (d_p1) not found!"},
      {"function d_p1() local t t.x = 1 end",
       "!!!error:[string \"function d_p1() local t t.x = 1 end\"]:1: attempt to index local 't' (a nil value)\n"},
      {"function d_p1() return {} end", nullptr},
  };
  for (const auto& f : fallbacks) {
    SCOPED_TRACE(f.lua);
    // Each pass starts on p2, or on p3 the first time, and its single option leads back to p1.
    Choose();  // back to p1
    ASSERT_EQ(Shown(), "Pick\n\nA\n<red>B<white>");
    Lua(f.lua);
    LogCapture log;
    EXPECT_EQ(Choose(), "1 ");
    EXPECT_EQ(Shown(), "Two\n\n<red>X<white>");
    EXPECT_EQ(log.Lines(), f.line ? std::vector<std::string>{f.line} : std::vector<std::string>{});
  }
}

// A text of many markers is copied once, not shifted along after each of them.
TEST_F(Dialogues, ManyNumbersCostTheTextOnce) {
  std::string text, shown;
  // 2000 markers of 19 bytes make a 38000-byte text; each marker shows as 12.
  for (int m = 0; m < 2000; ++m) {
    text += "lua_tonumber:x and ";
    shown += "12 and ";
  }
  Lua("x = 12");
  WriteDialogues(Document(Dialogue("d", Paragraph("p", text, {{"o", "", ""}}))));
  // The dialogue is reset so the newly written file is read again.
  ResetDialogue();
  // The byte counter is read before Show, so the difference is only what this call's substitution
  // copied. It must stay within 76000 bytes, twice the text.
  const uint64_t bytes = dialogue_substitution_bytes;
  Show();
  // EXPECT_TRUE keeps a failure from printing two strings of about 14000 bytes each.
  EXPECT_TRUE(Shown() == shown.substr(0, shown.size() - 1));
  EXPECT_LE(dialogue_substitution_bytes - bytes, 2 * text.size());
}

TEST_F(Dialogues, NumbersOfLuaGlobalsAreShownInTheText) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Cost: lua_tonumber:x coins", "Cost: 12 coins"},
      {"lua_tonumber:half", "0.5"},
      {"Cost: lua_tonumber:word coins", "Cost:  coins"},
      {"Cost: lua_tonumber:missing coins", "Cost:  coins"},
      {"Cost: lua_tonumber: coins", "Cost:  coins"},
      {"lua_tonumber:xlua_tonumber:x", ""},
      {"lua_tonumber:x lua_tonumber:x", "12 12"},
  };
  // x and half are numbers; word is a string that is not a number, so its marker, like that of an
  // unset global or of an empty name, shows as nothing.
  Lua("x = 12 half = 0.5 word = 'many'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The name after a marker runs up to the next space, so in "lua_tonumber:xlua_tonumber:x" it
    // is "xlua_tonumber:x". No global has that name, and the whole text shows as empty.
    WriteDialogues(Document(Dialogue("d", Paragraph("p", c.text, {{"o", "", ""}}))));
    ResetDialogue();
    Show();
    EXPECT_EQ(Shown(), c.shown);
  }
}

}  // namespace
