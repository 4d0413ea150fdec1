// The overlays the host queues each frame, read back from the engine's screen-text queue: the
// help texts arrive as ISO 8859-1 bytes with real line breaks, word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_texts.h"
#include "host/key_map.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// The texts as written in UTF-8, turned into ISO 8859-1 here (every character is below 256).
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      EXPECT_TRUE((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) << "not a two-byte character at " << i;
      out += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

const char kHelpUtf8[] =
    "Help\nF11 - Screenshot\nF12 - Mentés\n1, 2, 3, 4, 5, 6 - Kamera igazitás\n7, 8 - Expozició igazitás\n"
    "Tab - tárgysorrend forgatása\nBackspace - varázslat-sorrend forgatása\nShift, caps lock - Futás\n"
    "WASD, kurzor bill., egér - mozgás\nSpace, jobb egér gomb, bal alt - ugrás\nBal egér gomb, bal ctrl - lövés\n"
    "F - tárgy felvétele\nV - tárgy eldobása\nE - tárgy használata\nT - interakció másik szereplövel\n"
    "R - varázs\nESC - kilépési menü -> ESC: vissza, RETURN: kilépés\nH - e szöveg megjelenítése\n";
const char kAdvancedHelpUtf8[] =
    "Advanced help\nF1 - engine összefoglaló infó\nF2 - wireframe\nF3 - fizika\n"
    "F4 - navmesh - kikapcsolt glow mellett müködik\nF5 - lightprobes - kikapcsolt glow mellett müködik\n"
    "F6 - portalok - kikapcsolt glow mellett müködik\nF7 - shaderek újratöltése\n"
    "F8 - glow állapot: nincs, low, high\nF9 - SSAO állapot: nincs, van, csak ssao\nF10 - DOF állapot: nincs, van\n";

std::vector<std::string> Queued() {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < text_queue_count; ++i)
    texts.emplace_back(text_queue[i].text.text, size_t(text_queue[i].text.length));
  return texts;
}

const std::string* Starting(const std::vector<std::string>& texts, const std::string& start) {
  for (const std::string& t : texts)
    if (t.rfind(start, 0) == 0) return &t;
  return nullptr;
}

TEST(OverlayTexts, HelpTextsReachTheQueueAsIso88591WithLineBreaks) {
  tamberSDK& sdk = tamber_test::Engine();
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  _host_state state;
  state.help = true;
  state.advanced_help = true;
  state.paused = true;
  ClearTextQueue();
  tamber_test::LogCapture log;
  QueueOverlays(sdk, state);
  const std::vector<std::string> texts = Queued();
  ClearTextQueue();
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  // Help, advanced help, three credit lines, the pause title and its hint.
  ASSERT_EQ(texts.size(), 7u);

  const std::string* help = Starting(texts, "Help\n");
  const std::string* advanced = Starting(texts, "Advanced help\n");
  ASSERT_NE(help, nullptr);
  ASSERT_NE(advanced, nullptr);
  EXPECT_EQ(*help, Latin1(kHelpUtf8));
  EXPECT_EQ(*advanced, Latin1(kAdvancedHelpUtf8));
  // A few bytes by hand: the "é" of "Mentés", the "ö" of "lövés", the "í" of "megjelenítése",
  // the "ü" of "müködik".
  const size_t mentes = help->find("Ment");
  ASSERT_NE(mentes, std::string::npos);
  EXPECT_EQ(uint8_t((*help)[mentes + 4]), 0xE9);
  EXPECT_NE(help->find("l\xF6v\xE9s\n"), std::string::npos);
  EXPECT_NE(help->find("megjelen\xEDt\xE9se\n"), std::string::npos);
  EXPECT_NE(advanced->find("m\xFCk\xF6" "dik\n"), std::string::npos);
  // Real line breaks, never a backslash and an 'n'.
  EXPECT_EQ(std::count(help->begin(), help->end(), '\n'), 18);
  EXPECT_EQ(std::count(advanced->begin(), advanced->end(), '\n'), 11);
  for (const std::string& t : texts) EXPECT_EQ(t.find('\\'), std::string::npos) << t;
  const std::string* hint = Starting(texts, "Press ENTER");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(*hint, "Press ENTER to exit\nPress ESC to resume");
  EXPECT_NE(Starting(texts, "PAUSED"), nullptr);
  EXPECT_NE(Starting(texts, "<gray>"), nullptr);
  EXPECT_NE(Starting(texts, "<burgundy>"), nullptr);

  // Off: only the credit lines.
  QueueOverlays(sdk, _host_state());
  EXPECT_EQ(Queued().size(), 3u);
  ClearTextQueue();
}

TEST(OverlayTexts, LuaEscapingKeepsEveryOtherByte) {
  EXPECT_EQ(host_texts::LuaEscaped("a\nb\"c\\d\xE9\r"), "a\\nb\\\"c\\\\d\xE9\\r");
  // Escaped, the text round-trips through a Lua string literal.
  const std::string text = "x\ny\"z\\\xF6";
  const std::string literal = "\"" + host_texts::LuaEscaped(text.c_str()) + "\"";
  EXPECT_EQ(tamber_test::Lua("return #" + literal), "7 ");
  EXPECT_EQ(tamber_test::Lua("return (" + literal + " == \"x\\ny\\\"z\\\\\xF6\") and 1 or 0"), "1 ");
}

}  // namespace
