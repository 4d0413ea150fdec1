/*
 * Checks how QueueText turns a string and a bitmap font into per-entry quads, sizes and colours,
 * and how DrawTextQueue paints the queued entries. A generated font with fixed metrics is written
 * into the test data folder and loaded once, so every expected position can be worked out from
 * Advance, kLineHeight and kBase. Shipped fonts are used where real pixels are read back. The
 * TextQueue fixture saves and restores screen_size and empties the queue around each test.
 * TextDrawing adds an offscreen target of the screen's size and compares the pixels inside and
 * outside each entry's box. Each byte of the text owns four vertices and six indices, and the
 * helpers address them by byte index.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "scene/bitmap_font.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// A font with known metrics: every printable ASCII code and 233 ("\xe9"), each glyph 4 x 6 at
// offset (1, 2) with an advance of 5 + code % 3; kerning A V = -2. Code 200 is absent.
constexpr int kLineHeight = 10;
// The tests expect a first-line glyph top of kLineHeight - kBase + yoffset, which is 10 - 8 + 2 =
// 4, and a one-line entry height of 2 * kLineHeight - kBase, which is 12.
constexpr int kBase = 8;
// The generated descriptor is written under this name and later looked up by it, so the name has
// to match both the file and the queue calls.
constexpr char kLayoutFont[] = "layout_test.fnt";

// For example 'A' (65) advances 7, 'B' (66) advances 5, 'C' (67) advances 6, and 'V' (86) and 233
// both advance 7.
int Advance(int code) { return 5 + code % 3; }

// Builds the descriptor as text lines: one common line, one page line and one char line per glyph.
// The page names a shipped image so that the font gets a texture.
std::string LayoutFontText() {
  std::string text = "info face=\"test\"\ncommon lineHeight=10 base=8 scaleW=256 scaleH=128 pages=1\n"
                     "page id=0 file=\"verdana12.png\"\n";
  // Each glyph gets its own 8 x 8 cell on the 256 x 128 page, at column code % 32 and row code /
  // 32. For example 'A' sits at (8, 16) and 233 at (72, 56).
  auto add = [&](int code) {
    text += "char id=" + std::to_string(code) + " x=" + std::to_string((code % 32) * 8) +
            " y=" + std::to_string((code / 32) * 8) + " width=4 height=6 xoffset=1 yoffset=2 xadvance=" +
            std::to_string(Advance(code)) + " page=0 chnl=15\n";
  };
  // Codes 32 to 126 only, so the line feed and 200 have no glyph entry.
  for (int code = 32; code < 127; ++code) add(code);
  add(233);
  // Only the ordered pair A then V is kerned. V then A keeps its plain advance.
  text += "kerning first=65 second=86 amount=-2\n";
  return text;
}

// The descriptor is written and loaded only when the font is not yet known, so every later call
// returns the already loaded font. Writing with trunc replaces any stale file of the same name.
_bitmap_font& LayoutFont() {
  if (!FindFont(kLayoutFont)) {
    std::filesystem::path path = std::filesystem::path(tamber_test::DataRoot()) / "fonts" / kLayoutFont;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << LayoutFontText();
    EXPECT_TRUE(LoadFont(kLayoutFont));
  }
  return *FindFont(kLayoutFont);
}

// Loads a font shipped in the data folder on first use and returns the cached one after that.
_bitmap_font& ShippedFont(const char* name) {
  if (!FindFont(name)) {
    EXPECT_TRUE(LoadFont(name));
  }
  return *FindFont(name);
}

// Top-left corner (corner 0) of character i's quad.
float QuadX(const _text_queue_entry& e, uint32_t i) { return e.vertices[4 * i].position[0]; }
float QuadY(const _text_queue_entry& e, uint32_t i) { return e.vertices[4 * i].position[1]; }

// True only when all four vertices are all-zero bytes and all six indices are 0. The tests use
// this to recognise the slots of line feeds and colour tags.
bool QuadIsZero(const _text_queue_entry& e, uint32_t i) {
  static const _mesh_vertex zero = {};
  for (uint32_t c = 0; c < 4; ++c)
    if (std::memcmp(&e.vertices[4 * i + c], &zero, sizeof zero) != 0) return false;
  for (uint32_t k = 0; k < 6; ++k)
    if (e.indices[6 * i + k] != 0) return false;
  return true;
}

// Compares the opposite corners 0 and 2: equal corners mean a quad with no area. This also holds
// for an all-zero slot, so missing glyphs and tag bytes both pass it.
bool QuadIsDegenerate(const _text_queue_entry& e, uint32_t i) {
  const _mesh_vertex* v = &e.vertices[4 * i];
  return v[0].position[0] == v[2].position[0] && v[0].position[1] == v[2].position[1];
}

// SetUp needs the engine and a GL context before it touches the queue. The 640 x 480 screen size
// is saved first so that TearDown can restore whatever size was there before.
class TextQueue : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    saved_screen_ = screen_size;
    screen_size = {640, 480};
    ClearTextQueue();
    LayoutFont();
  }
  void TearDown() override {
    ClearTextQueue();
    screen_size = saved_screen_;
  }
  // Queues with no background, at corner (0, 0), with alignments 0. It returns the entry just
  // appended at text_queue_count - 1.
  const _text_queue_entry& Queue(const char* text, float alpha = 1.0f) {
    EXPECT_TRUE(QueueText(text, kLayoutFont, alpha, false, 0.0f, 0.0f, 0, 0));
    return text_queue[text_queue_count - 1];
  }
  _screen_size saved_screen_;
};

// For "ABC": 3 bytes give 12 vertices and 18 indices, the width is 7 + 5 + 6 = 18, and glyph x
// positions are pen + xoffset, so 1, 8 and 13.
TEST_F(TextQueue, AdvancesAddUpAndGlyphsSitOnTheFirstLine) {
  const _text_queue_entry& e = Queue("ABC");
  ASSERT_EQ(e.vertices.count, 12u);
  ASSERT_EQ(e.indices.count, 18u);
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(Advance('A') + Advance('B') + Advance('C')));
  EXPECT_FLOAT_EQ(e.height, static_cast<float>(2 * kLineHeight - kBase));
  EXPECT_FLOAT_EQ(QuadX(e, 0), 1.0f);
  EXPECT_FLOAT_EQ(QuadX(e, 1), static_cast<float>(Advance('A') + 1));
  EXPECT_FLOAT_EQ(QuadX(e, 2), static_cast<float>(Advance('A') + Advance('B') + 1));
  EXPECT_FLOAT_EQ(QuadY(e, 0), static_cast<float>(kLineHeight + 2 - kBase));
  // Bottom-right corner and the indices of the second quad.
  EXPECT_FLOAT_EQ(e.vertices[6].position[0], static_cast<float>(Advance('A') + 1 + 4));
  // Vertex 6 is corner 2 of quad 1: x = 8 + 4 = 12, y = 4 + 6 = 10.
  EXPECT_FLOAT_EQ(e.vertices[6].position[1], static_cast<float>(kLineHeight + 2 + 6 - kBase));
  // Quad i uses vertices 4i to 4i + 3 as two triangles sharing the diagonal from corner 0 to
  // corner 2.
  const uint16_t expected[6] = {4, 5, 6, 4, 6, 7};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(e.indices[6 + k], expected[k]);
  EXPECT_EQ(e.texture, LayoutFont().texture);
  EXPECT_STREQ(e.text.text, "ABC");
}

TEST_F(TextQueue, KerningAppliesToTheOrderedPairOnly) {
  const _text_queue_entry& av = Queue("AV");
  // The kerning of -2 moves V from x = 8 to x = 6, and the width drops from 14 to 12.
  EXPECT_FLOAT_EQ(QuadX(av, 1), static_cast<float>(Advance('A') - 2 + 1));
  EXPECT_FLOAT_EQ(av.width, static_cast<float>(Advance('A') - 2 + Advance('V')));
  const _text_queue_entry& va = Queue("VA");
  EXPECT_FLOAT_EQ(QuadX(va, 1), static_cast<float>(Advance('V') + 1));
  // A tag between the pair breaks it: the kerning looks at the next byte, the tag's "<".
  const _text_queue_entry& tagged = Queue("A<red>V");
  // V is byte 6 in "A<red>V", and it sits at 7 + 1 = 8 with no kerning applied.
  EXPECT_FLOAT_EQ(QuadX(tagged, 6), static_cast<float>(Advance('A') + 1));
}

// In "AB\nC" byte 2 is the line feed. C starts the second line at x = 1, y = 10 + 2 + 10 - 8 = 14.
// The width is that of the widest line, 12, and the height is 22.
TEST_F(TextQueue, LineFeedsStartNewLines) {
  const _text_queue_entry& e = Queue("AB\nC");
  EXPECT_TRUE(QuadIsZero(e, 2));
  EXPECT_FLOAT_EQ(QuadX(e, 3), 1.0f);
  EXPECT_FLOAT_EQ(QuadY(e, 3), static_cast<float>(2 * kLineHeight + 2 - kBase));
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(Advance('A') + Advance('B')));
  EXPECT_FLOAT_EQ(e.height, static_cast<float>(3 * kLineHeight - kBase));

  // A trailing line feed still counts as a second line: the height is 22, the same as "AB\nC".
  const _text_queue_entry& trailing = Queue("A\n");
  EXPECT_FLOAT_EQ(trailing.height, static_cast<float>(2 * kLineHeight + kLineHeight - kBase));

  // An empty text has no quads, yet it keeps the height of one line, 12.
  const _text_queue_entry& empty = Queue("");
  EXPECT_FLOAT_EQ(empty.width, 0.0f);
  EXPECT_FLOAT_EQ(empty.height, static_cast<float>(kLineHeight + kLineHeight - kBase));
  EXPECT_EQ(empty.vertices.count, 0u);
  EXPECT_EQ(empty.indices.count, 0u);
}

// On a 200 x 100 screen the text "AB" is 12 x 12. Right alignment gives 200 - 12 + x and centring
// gives (200 - 12) / 2 + x, with the same rules for y against the screen height.
TEST_F(TextQueue, AlignmentAgainstTheScreenEdges) {
  screen_size = {200, 100};
  const float w = static_cast<float>(Advance('A') + Advance('B'));
  const float h = static_cast<float>(2 * kLineHeight - kBase);
  struct Case {
    int32_t horizontal, vertical;
    float x, y, expected_x, expected_y;
  };
  // Worked values: right at x = -10 gives 178, centre gives 94, bottom at y = -5 gives 83, and
  // vertical centre at y = 3 gives 47.
  const Case cases[] = {
      {0, 0, 7.0f, 9.0f, 7.0f, 9.0f},
      {1, 0, -10.0f, 0.0f, 200.0f - w - 10.0f, 0.0f},
      {2, 0, 0.0f, 0.0f, (200.0f - w) * 0.5f, 0.0f},
      {0, 1, 0.0f, -5.0f, 0.0f, 100.0f - h - 5.0f},
      {0, 2, 0.0f, 3.0f, 0.0f, (100.0f - h) * 0.5f + 3.0f},
      {2, 2, 4.0f, 0.0f, (200.0f - w) * 0.5f + 4.0f, (100.0f - h) * 0.5f},
      {7, -1, 11.0f, 12.0f, 11.0f, 12.0f},  // unknown alignments keep the given corner
  };
  // The entries pile up in the queue case after case, so text_queue[1] below is the right-aligned
  // case.
  for (const Case& c : cases) {
    ASSERT_TRUE(QueueText("AB", kLayoutFont, 1.0f, true, c.x, c.y, c.horizontal, c.vertical));
    const _text_queue_entry& e = text_queue[text_queue_count - 1];
    EXPECT_FLOAT_EQ(e.x, c.expected_x) << c.horizontal << " " << c.vertical;
    EXPECT_FLOAT_EQ(e.y, c.expected_y) << c.horizontal << " " << c.vertical;
    EXPECT_EQ(e.horizontal_alignment, c.horizontal);
    EXPECT_EQ(e.vertical_alignment, c.vertical);
    EXPECT_EQ(e.background, 1);
  }
  // Right alignment at x = -10: the right edge is 10 pixels left of the screen's.
  EXPECT_FLOAT_EQ(text_queue[1].x + text_queue[1].width, 190.0f);
}

// "A<red>B<burgundy>C" has 18 bytes: A is byte 0, the red tag is bytes 1 to 5, B is byte 6, the
// burgundy tag is bytes 7 to 16, and C is byte 17.
TEST_F(TextQueue, ColourTagsSwitchTheVertexColour) {
  const _text_queue_entry& e = Queue("A<red>B<burgundy>C", 0.25f);
  // Every byte has a quad slot, tags included, so 18 bytes give 72 vertices.
  ASSERT_EQ(e.vertices.count, 4u * 18u);
  const float white[4] = {1, 1, 1, 0.25f}, red[4] = {1, 0, 0, 0.25f}, burgundy[4] = {0.55f, 0, 0.125f, 0.25f};
  // The colour is stored in each vertex's normal as RGBA, and its alpha comes from QueueText's
  // alpha argument.
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(e.vertices[0 + c].normal[c], white[c]);
    EXPECT_FLOAT_EQ(e.vertices[4 * 6 + c].normal[c], red[c]);
    EXPECT_FLOAT_EQ(e.vertices[4 * 17 + c].normal[c], burgundy[c]);
  }
  // The tags' characters hold zero quads and the pen does not move over them.
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_TRUE(QuadIsZero(e, i)) << i;
  // These are the burgundy tag's ten bytes.
  for (uint32_t i = 7; i <= 16; ++i) EXPECT_TRUE(QuadIsZero(e, i)) << i;
  EXPECT_FLOAT_EQ(QuadX(e, 6), static_cast<float>(Advance('A') + 1));
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(Advance('A') + Advance('B') + Advance('C')));
}

// On a match ParseColourTag writes the RGB values and returns the tag length minus one, for
// example 4 for "<red>". A trailing "x" follows each tag, so matching cannot lean on the end of
// the string.
TEST_F(TextQueue, ParseColourTagTable) {
  struct Case {
    const char* tag;
    float r, g, b;
  };
  const Case cases[] = {{"<white>", 1, 1, 1},        {"<red>", 1, 0, 0},      {"<green>", 0, 1, 0},
                        {"<blue>", 0, 0, 1},         {"<gray>", 0.75f, 0.75f, 0.75f}, {"<black>", 0, 0, 0},
                        {"<orange>", 1, 0.5f, 0},    {"<cyan>", 0, 1, 1},     {"<yellow>", 1, 1, 0},
                        {"<pink>", 1, 0.5f, 0.5f},   {"<burgundy>", 0.55f, 0, 0.125f}};
  for (const Case& c : cases) {
    const std::string text = std::string(c.tag) + "x";
    float colour[3] = {-1, -1, -1};
    // A match must return exactly strlen(tag) - 1.
    EXPECT_EQ(ParseColourTag(colour, text.c_str(), text.c_str() + text.size()),
              static_cast<int>(std::strlen(c.tag)) - 1)
        << c.tag;
    EXPECT_FLOAT_EQ(colour[0], c.r) << c.tag;
    EXPECT_FLOAT_EQ(colour[1], c.g) << c.tag;
    EXPECT_FLOAT_EQ(colour[2], c.b) << c.tag;
    // A tag cut short by the end of the text is no tag.
    float untouched[3] = {-1, -1, -1};
    // The end pointer stops one byte before the closing '>', so the tag is incomplete: the result
    // is 0 and the colour is left unwritten.
    EXPECT_EQ(ParseColourTag(untouched, text.c_str(), text.c_str() + std::strlen(c.tag) - 1), 0) << c.tag;
    EXPECT_FLOAT_EQ(untouched[0], -1.0f);
  }
  float colour[3] = {-1, -1, -1};
  // Names are case sensitive and must be exact, both brackets are needed, and an empty range
  // matches nothing.
  for (const char* other : {"<Red>", "<redx>", "<re", "red>", "<>", ""})
    EXPECT_EQ(ParseColourTag(colour, other, other + std::strlen(other)), 0) << other;
}

// An unknown tag keeps all five of its bytes as visible glyphs, and the colour stays white.
TEST_F(TextQueue, UnknownTagsAreDrawnLiterally) {
  const _text_queue_entry& e = Queue("<foo>");
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(QuadIsDegenerate(e, i)) << i;
  // 5 + 5 + 5 + 5 + 7 = 27.
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(Advance('<') + Advance('f') + 2 * Advance('o') + Advance('>')));
  EXPECT_FLOAT_EQ(e.vertices[0].normal[0], 1.0f);
  EXPECT_FLOAT_EQ(e.vertices[0].normal[1], 1.0f);
}

// Byte 233 has a glyph in the layout font and byte 200 has none.
TEST_F(TextQueue, BytesAboveAsciiIndexTheirOwnGlyphs) {
  // The literal is split because B is a hex digit: written as one string, "\xc8B" would be read as
  // a single escape.
  const _text_queue_entry& e = Queue("A\xe9\xc8" "B");
  // 233 is in the font, with its own page rectangle.
  EXPECT_FALSE(QuadIsDegenerate(e, 1));
  // Corner 0 takes the texture coordinates of the cell's top-left: 72 / 256 and 56 / 128.
  EXPECT_FLOAT_EQ(e.vertices[4].uv0[0], static_cast<float>((233 % 32) * 8) / 256.0f);
  EXPECT_FLOAT_EQ(e.vertices[4].uv0[1], static_cast<float>((233 / 32) * 8) / 128.0f);
  // 200 is not: no quad, no gap.
  EXPECT_TRUE(QuadIsDegenerate(e, 2));
  // B lands at 7 + 7 + 1 = 15, so byte 200 added no advance.
  EXPECT_FLOAT_EQ(QuadX(e, 3), static_cast<float>(Advance('A') + Advance(233) + 1));
  // The font holds an entry for 200 whose advance is 0, which is why the pen does not move over
  // it.
  EXPECT_EQ(LayoutFont().glyphs.at(200).xadvance, 0);
}

// The first entry's stored text is passed back as the source while its slot, index 0 again after
// the clear, is being refilled. The result must still read "AB<red>C".
TEST_F(TextQueue, AnEntrysOldTextCanBeQueuedIntoItAgain) {
  Queue("AB<red>C");
  ClearTextQueue();
  const _text_queue_entry& e = Queue(text_queue[0].text.text);
  EXPECT_STREQ(e.text.text, "AB<red>C");
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(Advance('A') + Advance('B') + Advance('C')));
  // Vertex 28 belongs to C, byte 7, which comes after the red tag, so its green component is 0.
  EXPECT_FLOAT_EQ(e.vertices[4 * 7].normal[1], 0.0f);
}

// A font name that is unknown or null is refused, and nothing is appended to the queue.
TEST_F(TextQueue, UnknownFontQueuesNothing) {
  EXPECT_FALSE(QueueText("A", "not_loaded.fnt", 1.0f, false, 0, 0, 0, 0));
  EXPECT_FALSE(QueueText("A", nullptr, 1.0f, false, 0, 0, 0, 0));
  EXPECT_EQ(text_queue_count, 0u);
}

// Each full frame logs a single line, even though two texts are refused in it. After
// ClearTextQueue the next overflow logs again.
TEST_F(TextQueue, The129thTextIsRefusedWithOneLogLineAFrame) {
  tamber_test::LogCapture log;
  for (uint32_t frame = 0; frame < 2; ++frame) {
    for (uint32_t i = 0; i < kTextQueueSize; ++i)
      ASSERT_TRUE(QueueText("A", kLayoutFont, 1.0f, false, 0, 0, 0, 0)) << i;
    EXPECT_FALSE(QueueText("B", kLayoutFont, 1.0f, false, 0, 0, 0, 0));
    EXPECT_FALSE(QueueText("C", kLayoutFont, 1.0f, false, 0, 0, 0, 0));
    EXPECT_EQ(text_queue_count, kTextQueueSize);
    EXPECT_STREQ(text_queue[kTextQueueSize - 1].text.text, "A");
    // After frame 0 the count is 1, after frame 1 it is 2.
    EXPECT_EQ(log.Count("text queue full"), frame + 1) << log.All();
    ClearTextQueue();
    EXPECT_EQ(text_queue_count, 0u);
  }
}

// Quad i ends with index 4i + 3. A last index of 65535 therefore means the longest text has 16384
// bytes, the most a 16-bit index can reach.
TEST_F(TextQueue, LongTextsStopAtTheSixteenBitIndexLimit) {
  const std::string longest(kMaxQueuedTextLength, 'A');
  ASSERT_TRUE(QueueText(longest.c_str(), kLayoutFont, 1.0f, false, 0, 0, 0, 0));
  const _text_queue_entry& e = text_queue[0];
  EXPECT_EQ(e.indices.count, 6u * kMaxQueuedTextLength);
  // The width of the longest text is 16384 x 7.
  EXPECT_EQ(e.indices[e.indices.count - 1], 65535);
  EXPECT_FLOAT_EQ(e.width, static_cast<float>(kMaxQueuedTextLength) * Advance('A'));

  tamber_test::LogCapture log;
  // One byte more than the limit is refused whole, not cut down.
  const std::string too_long(kMaxQueuedTextLength + 1, 'A');
  EXPECT_FALSE(QueueText(too_long.c_str(), kLayoutFont, 1.0f, false, 0, 0, 0, 0));
  EXPECT_FALSE(QueueText((too_long + too_long).c_str(), kLayoutFont, 1.0f, false, 0, 0, 0, 0));
  EXPECT_EQ(text_queue_count, 1u);
  // Both refused texts together produce a single log line.
  EXPECT_EQ(log.Count("characters not queued"), 1u) << log.All();
}

// Drawing into a framebuffer of the screen's size and reading it back.
class TextDrawing : public TextQueue {
protected:
  static constexpr int kWidth = 256;
  static constexpr int kHeight = 128;

  // Pending GL errors are drained first so that the check in TearDown sees only errors raised by
  // the test itself.
  void SetUp() override {
    TextQueue::SetUp();
    while (glGetError() != GL_NO_ERROR) {
    }
    // With the screen size equal to the target's size, screen coordinates map one to one onto
    // target pixels.
    screen_size = {kWidth, kHeight};
    glGenTextures(1, &colour_);
    glBindTexture(GL_TEXTURE_2D, colour_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    // The clear grey is about 26 per channel, under the threshold of 30 used by Clear.
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &colour_);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    TextQueue::TearDown();
  }
  // Rows top-down, so that (x, y) are screen pixels.
  void Read() {
    // glReadPixels returns rows bottom-up, and Pixel flips them back.
    pixels_.assign(kWidth * kHeight * 4, 0);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }
  // Screen row y is GL row 127 - y, so screen (0, 0) is byte offset (127 * 256) * 4.
  const uint8_t* Pixel(int x, int y) const { return &pixels_[((kHeight - 1 - y) * kWidth + x) * 4]; }
  bool Bright(int x, int y) const {
    const uint8_t* p = Pixel(x, y);
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  }
  // This matches the clear colour of 26 but nothing drawn over it.
  bool Clear(int x, int y) const {
    const uint8_t* p = Pixel(x, y);
    return p[0] < 30 && p[1] < 30 && p[2] < 30;
  }
  struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
    bool Inside(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  };
  // The float corner is truncated: for example (20.7, 30.4) becomes (20, 30), as the Hello test
  // expects.
  static Box BoxOf(const _text_queue_entry& e) {
    const int left = static_cast<int>(e.x), top = static_cast<int>(e.y);
    return {left, top, left + static_cast<int>(e.width), top + static_cast<int>(e.height)};
  }
  int BrightInside(const Box& box) const {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) n += Bright(x, y);
    return n;
  }
  // Pixels outside the box that are not the clear colour.
  int ChangedOutside(const Box& box) const {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += !box.Inside(x, y) && !Clear(x, y);
    return n;
  }

  GLuint colour_ = 0;
  GLuint framebuffer_ = 0;
  std::vector<uint8_t> pixels_;
};

TEST_F(TextDrawing, HelloInWhiteStaysInsideItsBox) {
  ShippedFont("verdana12.fnt");
  ASSERT_TRUE(QueueText("Hello", "verdana12.fnt", 1.0f, false, 20.7f, 30.4f, 0, 0));
  const Box box = BoxOf(text_queue[0]);
  EXPECT_EQ(box.left, 20);
  EXPECT_EQ(box.top, 30);
  DrawTextQueue();
  Read();
  EXPECT_GT(BrightInside(box), 20);
  EXPECT_EQ(ChangedOutside(box), 0);
  // The box's top rows lie above every glyph: the text does not start at the corner pixel.
  EXPECT_TRUE(Clear(box.left, box.top));
  // State left behind: blending off, no program.
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
}

// 0.3 of 255 is about 77, and all four corner pixels of the box are checked against it.
TEST_F(TextDrawing, BackgroundBoxIsHalfGrey) {
  ShippedFont("verdana12.fnt");
  ASSERT_TRUE(QueueText("Hello", "verdana12.fnt", 1.0f, true, 100.0f, 60.0f, 0, 0));
  const Box box = BoxOf(text_queue[0]);
  DrawTextQueue();
  Read();
  // Grey 0.5 at alpha 0.5 over 0.1: 0.3.
  for (int y : {box.top, box.bottom - 1})
    for (int x : {box.left, box.right - 1}) {
      const uint8_t* p = Pixel(x, y);
      EXPECT_NEAR(p[0], 77, 2) << x << "," << y;
      EXPECT_NEAR(p[1], 77, 2);
      EXPECT_NEAR(p[2], 77, 2);
    }
  EXPECT_GT(BrightInside(box), 20);
  EXPECT_EQ(ChangedOutside(box), 0);
}

// An empty box holds no pixel, so the whole target must still show the clear colour.
TEST_F(TextDrawing, EmptyTextDrawsOnlyItsBackground) {
  ShippedFont("verdana12.fnt");
  ASSERT_TRUE(QueueText("", "verdana12.fnt", 1.0f, true, 10.0f, 10.0f, 0, 0));
  DrawTextQueue();
  Read();
  // A box of width 0 covers no pixel.
  EXPECT_EQ(ChangedOutside({0, 0, 0, 0}), 0);
}

TEST_F(TextDrawing, ByteAboveAsciiIsDrawn) {
  ShippedFont("verdana36.fnt");
  ASSERT_TRUE(QueueText("\xe9", "verdana36.fnt", 1.0f, false, 40.0f, 20.0f, 0, 0));
  const Box box = BoxOf(text_queue[0]);
  EXPECT_GT(box.right - box.left, 10);
  DrawTextQueue();
  Read();
  EXPECT_GT(BrightInside(box), 30);
  EXPECT_EQ(ChangedOutside(box), 0);
}

// Every pixel in the box, lit or not, must have low green and blue. The clear grey passes this
// check as well.
TEST_F(TextDrawing, RedTagTintsTheGlyphs) {
  ShippedFont("verdana36.fnt");
  ASSERT_TRUE(QueueText("<red>H", "verdana36.fnt", 1.0f, false, 10.0f, 10.0f, 0, 0));
  const Box box = BoxOf(text_queue[0]);
  DrawTextQueue();
  Read();
  int red = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const uint8_t* p = Pixel(x, y);
      EXPECT_LT(p[1], 30);
      EXPECT_LT(p[2], 30);
      red += p[0] > 200;
    }
  EXPECT_GT(red, 30);
}

// QuadX minus xoffset gives the pen position. The pen for B must be A's pen moved by A's advance
// plus any kerning.
TEST_F(TextDrawing, TagSwitchesColourAndTheNextGlyphStartsOneAdvanceLater) {
  _bitmap_font& font = ShippedFont("verdana36.fnt");
  const float x0 = 10.0f;
  ASSERT_TRUE(QueueText("A<red>B", "verdana36.fnt", 1.0f, false, x0, 10.0f, 0, 0));
  const _text_queue_entry& e = text_queue[0];
  int kern = 0;
  auto k = font.glyphs.at('A').kerning.find('B');
  if (k != font.glyphs.at('A').kerning.end()) kern = k->second;
  // One quad per byte (a tag's bytes get empty ones): B, byte 6, starts where the first glyph's advance (and any kerning) ends.
  EXPECT_FLOAT_EQ(QuadX(e, 6) - font.glyphs.at('B').xoffset,
                  QuadX(e, 0) - font.glyphs.at('A').xoffset + font.glyphs.at('A').xadvance + kern);
  // Lit pixels left of the split must be white, and lit pixels from the split on must be red.
  const int split = static_cast<int>(x0) + font.glyphs.at('A').xadvance + kern;
  const Box box = BoxOf(e);
  DrawTextQueue();
  Read();
  int white = 0, red = 0, wrong = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const uint8_t* p = Pixel(x, y);
      const bool lit = p[0] > 200;
      if (!lit) continue;
      const bool is_white = p[1] > 200 && p[2] > 200;
      const bool is_red = p[1] < 30 && p[2] < 30;
      // Lit pixels of the wrong colour on either side are counted as wrong.
      if (x < split) {
        white += is_white;
        wrong += !is_white;
      } else {
        red += is_red;
        wrong += !is_red;
      }
    }
  EXPECT_GT(white, 30);
  EXPECT_GT(red, 30);
  EXPECT_EQ(wrong, 0);
}

TEST_F(TextDrawing, TwoHundredTextsDrawAtMostTheQueue) {
  ShippedFont("verdana12.fnt");
  int accepted = 0;
  for (int i = 0; i < 200; ++i)
    accepted += QueueText("x", "verdana12.fnt", 1.0f, false, 2.0f * (i % 64), 16.0f * (i / 64), 0, 0);
  // Only the first 128 texts enter the queue, and the rest are refused.
  EXPECT_EQ(accepted, 128);
  EXPECT_EQ(text_queue_count, 128u);
  DrawTextQueue();
  Read();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With right and bottom alignment at (0, 0), the box ends exactly at the target's right and bottom
// edges.
TEST_F(TextDrawing, RightAndBottomAlignedTextReachesTheCorner) {
  ShippedFont("verdana16.fnt");
  ASSERT_TRUE(QueueText("Hi", "verdana16.fnt", 1.0f, true, 0.0f, 0.0f, 1, 1));
  const Box box = BoxOf(text_queue[0]);
  EXPECT_EQ(box.right, kWidth);
  EXPECT_EQ(box.bottom, kHeight);
  DrawTextQueue();
  Read();
  // The corner pixel shows only the half-grey background, about 77.
  EXPECT_NEAR(Pixel(kWidth - 1, kHeight - 1)[0], 77, 2);
  EXPECT_EQ(ChangedOutside(box), 0);
}

// The loader refuses a page path that leaves the font folder: the font still loads, but with
// texture 0.
TEST_F(TextDrawing, FontWithoutPageDrawsOnlyBackgrounds) {
  // The shipped descriptor with its page name pointing out of the folder.
  std::filesystem::path fonts = std::filesystem::path(tamber_test::DataRoot()) / "fonts";
  std::ifstream in(fonts / "verdana12.fnt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t page = text.find("file=\"verdana12.png\"");
  ASSERT_NE(page, std::string::npos);
  text.replace(page, std::strlen("file=\"verdana12.png\""), "file=\"../fonts/verdana12.png\"");
  std::ofstream(fonts / "outside_page.fnt", std::ios::binary | std::ios::trunc) << text;
  {
    tamber_test::LogCapture log;
    ASSERT_TRUE(LoadFont("outside_page.fnt"));
    EXPECT_TRUE(log.Contains("page file ../fonts/verdana12.png leaves the font folder, refused.")) << log.All();
  }
  EXPECT_EQ(FindFont("outside_page.fnt")->texture, 0u);
  ASSERT_TRUE(QueueText("Hello", "outside_page.fnt", 1.0f, true, 30.0f, 40.0f, 0, 0));
  const Box box = BoxOf(text_queue[0]);
  DrawTextQueue();
  Read();
  // Without a page texture no glyph shows, and every pixel in the box is plain background grey.
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) ASSERT_NEAR(Pixel(x, y)[0], 77, 2) << x << "," << y;
  EXPECT_EQ(ChangedOutside(box), 0);
}

// With nothing queued, the whole target stays at the clear colour.
TEST_F(TextDrawing, EmptyQueueDrawsNothing) {
  DrawTextQueue();
  Read();
  EXPECT_EQ(ChangedOutside({0, 0, 0, 0}), 0);
}

}  // namespace
