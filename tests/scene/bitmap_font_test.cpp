/*
 * Checks loading of text font descriptors, whose common, page, char and kerning lines become a
 * _bitmap_font of glyph quads, kerning tables and a GL texture. Descriptors are either shipped in
 * the data root, written there by WriteFont, or parsed straight from memory with
 * _bitmap_font::Read. LoadFont registers a font under its file name, FindFont looks it up, and a
 * name that has loaded once is not loaded again. The fixture makes sure the engine and a GL
 * context exist and drains pending GL errors, so TearDown's no-error check sees only errors raised
 * by the test. Refusals are checked through the log and image_decode_count.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/bitmap_font.h"
#include "scene/image.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// These are the descriptors LoadStartupFonts must make findable, each with every printable Latin-1
// character.
const char* const kStartupFonts[] = {"verdana12.fnt",    "verdana12o.fnt", "arial12.fnt",    "tahoma12.fnt",
                                     "verdana16.fnt",    "verdana36.fnt",  "verdana36o.fnt", "coalition24.fnt",
                                     "solitarium36.fnt", "solitarium36o.fnt", "display96o.fnt"};

// Creates the fonts folder, or a subfolder in the name, if it is missing, and truncates any
// existing file so each run starts from the given text. Returns the name for LoadFont.
std::string WriteFont(const std::string& name, const std::string& text) {
  std::filesystem::path folder = std::filesystem::path(tamber_test::DataRoot()) / "fonts";
  std::filesystem::create_directories((folder / name).parent_path());
  std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
  return name;
}

// Reads the shipped descriptor from the source tree, independent of what the loader made of it.
std::string ReadSourceFont(const std::string& name) {
  std::ifstream in(std::filesystem::path(tamber_test::SourceDir()) / "gamedata" / "fonts" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binds the texture only to query level 0, then unbinds it so no binding is left behind.
void TextureSize(GLuint texture, GLint& width, GLint& height) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
}

class BitmapFont : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    // Errors left by earlier GL work are drained here, because TearDown expects none.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
};

TEST_F(BitmapFont, EveryStartupFontLoadsWithAllPrintableLatin1Characters) {
  {
    tamber_test::LogCapture log;
    LoadStartupFonts();
    EXPECT_FALSE(log.Contains("!warning")) << log.All();
  }
  EXPECT_STREQ(kDisplayFontName, "display96o.fnt");
  for (const char* name : kStartupFonts) {
    SCOPED_TRACE(name);
    _bitmap_font* font = FindFont(name);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->line_height, 0);
    EXPECT_GT(font->base, 0);
    EXPECT_LE(font->base, font->line_height);
    EXPECT_EQ(font->pages, 1);
    int printable = 0;
    for (int code = 0; code < 256; ++code) {
      // Printable means 32..126 and 160..255: 95 + 96 = 191 codes, the count expected below.
      const bool wanted = (code >= 32 && code <= 126) || code >= 160;
      const bool present = font->glyphs.count(code) != 0;
      if (wanted) {
        EXPECT_TRUE(present) << "character " << code;
        printable += present;
      }
    }
    EXPECT_EQ(printable, 191);
    ASSERT_NE(font->texture, 0u);
    ASSERT_TRUE(glIsTexture(font->texture));
    GLint width = 0, height = 0;
    TextureSize(font->texture, width, height);
    // The texture must have the page size that the common line declares.
    EXPECT_EQ(width, font->scale_width);
    EXPECT_EQ(height, font->scale_height);
  }
  // Loaded once only.
  EXPECT_FALSE(LoadFont("verdana12.fnt"));
}

TEST_F(BitmapFont, GlyphsAndKerningMatchTheFileLines) {
  LoadFont("verdana36.fnt");
  _bitmap_font* font = FindFont("verdana36.fnt");
  ASSERT_NE(font, nullptr);
  std::istringstream file(ReadSourceFont("verdana36.fnt"));
  std::string line;
  int chars = 0, kernings = 0;
  while (std::getline(file, line)) {
    int id, x, y, w, h, xo, yo, xa, page, first, second, amount;
    // A char line counts only when all nine leading fields parse, so header lines such as "chars
    // count=" are skipped.
    if (std::sscanf(line.c_str(), "char id=%d x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d page=%d",
                    &id, &x, &y, &w, &h, &xo, &yo, &xa, &page) == 9) {
      ++chars;
      const _bitmap_glyph& g = font->glyphs.at(id);
      ASSERT_EQ(g.xadvance, xa) << line;
      // Corner 2 is the bottom-right one: position relative to the baseline, page coordinates.
      EXPECT_FLOAT_EQ(g.corners[2].position[0], static_cast<float>(xo + w)) << line;
      // y is measured from the baseline: yoffset plus height, less base.
      EXPECT_FLOAT_EQ(g.corners[2].position[1], static_cast<float>(yo + h - font->base)) << line;
      EXPECT_FLOAT_EQ(g.corners[0].position[1], static_cast<float>(yo - font->base)) << line;
      // Texture coordinates are pixel edges divided by the page size.
      EXPECT_FLOAT_EQ(g.corners[2].uv0[0], static_cast<float>(x + w) / static_cast<float>(font->scale_width));
      EXPECT_FLOAT_EQ(g.corners[0].uv0[1], static_cast<float>(y) / static_cast<float>(font->scale_height));
    } else if (std::sscanf(line.c_str(), "kerning first=%d second=%d amount=%d", &first, &second, &amount) == 3) {
      ++kernings;
      ASSERT_EQ(font->Kerning(static_cast<uint8_t>(first), static_cast<uint8_t>(second)), amount) << line;
    }
  }
  EXPECT_EQ(chars, 191);
  EXPECT_GT(kernings, 100);
}

TEST_F(BitmapFont, MissingFileAndMissingPicture) {
  {
    tamber_test::LogCapture log;
    EXPECT_FALSE(LoadFont("no_such_font.fnt"));
    EXPECT_TRUE(log.Contains("font no_such_font.fnt not found")) << log.All();
  }
  // A failed load registers nothing.
  EXPECT_EQ(FindFont("no_such_font.fnt"), nullptr);
  // A page picture that is not there gives the built-in checker picture.
  WriteFont("missing_picture.fnt",
            "common lineHeight=10 base=8 scaleW=64 scaleH=64 pages=1\n"
            "page id=0 file=\"not_there.png\"\n"
            "char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 chnl=15\n");
  ASSERT_TRUE(LoadFont("missing_picture.fnt"));
  _bitmap_font* font = FindFont("missing_picture.fnt");
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->texture, 0u);
  GLint width = 0, height = 0;
  TextureSize(font->texture, width, height);
  // 16 x 16 is the size of the built-in checker picture used when the page file is missing.
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
}

TEST_F(BitmapFont, PageInASubfolderAndTheLastPageLineWins) {
  std::filesystem::path fonts = std::filesystem::path(tamber_test::DataRoot()) / "fonts";
  std::filesystem::create_directories(fonts / "sub");
  // A shipped picture is copied into a subfolder so that the page name "sub\page.png" has a real
  // file behind it.
  std::filesystem::copy_file(fonts / "verdana12.png", fonts / "sub" / "page.png",
                             std::filesystem::copy_options::overwrite_existing);
  // Page 0 names a missing file, page 1 is named with a backslash, and the only char uses page 1.
  WriteFont("two_pages.fnt",
            "common lineHeight=10 base=8 scaleW=256 scaleH=128 pages=2\n"
            "page id=0 file=\"missing.png\"\n"
            "page id=1 file=\"sub\\page.png\"\n"
            "char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=1 chnl=15\n");
  ASSERT_TRUE(LoadFont("two_pages.fnt"));
  GLint width = 0, height = 0;
  TextureSize(FindFont("two_pages.fnt")->texture, width, height);
  // The texture is 256 x 128, not the 16 x 16 checker that page 0's missing file would give, so
  // the later page line supplies the texture.
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 128);
}

TEST(BitmapFontPageNames, OnlyNamesInsideTheFontFolder) {
  struct Case {
    const char* name;
    bool confined;
  };
  // A name stays inside when it is relative and has no ".." component; ".." within a file name
  // such as "a..png" is fine. An empty name, a trailing slash, an absolute path, a drive letter or
  // a scheme is refused.
  const Case cases[] = {
      {"page.png", true},          {"sub/page.png", true},       {"sub\\page.png", true},
      {"a..png", true},            {"..a.png", true},            {"./page.png", true},
      {"", false},                 {"..", false},                {"../page.png", false},
      {"sub/../../page.png", false}, {"sub\\..\\..\\x.png", false}, {"/etc/passwd", false},
      {"\\etc\\passwd", false},    {"c:/page.png", false},       {"file:///etc/passwd", false},
      {"data://fonts/x.png", false}, {"sub/", false},            {"sub/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsConfinedFontPageName(c.name), c.confined) << c.name;
  // nullptr is refused as well.
  EXPECT_FALSE(IsConfinedFontPageName(nullptr));
}

// Broken descriptors: either the whole font is refused, or the bad line is skipped with a log
// line and the rest loads.
TEST_F(BitmapFont, BrokenDescriptorsAreRefusedCleanly) {
  const std::string common = "common lineHeight=10 base=8 scaleW=256 scaleH=128 pages=1\n";
  const std::string page = "page id=0 file=\"verdana12.png\"\n";
  const std::string good = "char id=66 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 chnl=15\n";
  // Appends one line to a descriptor that is otherwise valid (a common line, page 0 and char 66),
  // so every loaded case must still hold glyph 66.
  auto with = [&](const std::string& line) { return common + page + good + line; };
  std::string repeated_pages, every_page = "common lineHeight=10 base=8 scaleW=256 scaleH=128 pages=256\n";
  // 300 copies of the same page line: the first counts, the other 299 are ignored, and the picture
  // is decoded once.
  for (int i = 0; i < 300; ++i) repeated_pages += page;
  // pages=256 with one line for each id 0..255, all naming the same picture. This loads with no
  // log line and one decode.
  for (int i = 0; i < 256; ++i) every_page += "page id=" + std::to_string(i) + " file=\"verdana12.png\"\n";

  struct Case {
    const char* label;
    std::string text;
    bool loads;
    const char* log;  // a text the log holds; "" for no line at all
    std::function<void(const _bitmap_font&)> check;
    int decodes = -1;  // pictures the load decodes, when checked
  };
  // no_glyph(id) checks that glyph id was not added, no_texture that no page texture was made, and
  // no_kerning that no glyph kept a kerning entry.
  auto no_glyph = [](int id) { return [id](const _bitmap_font& f) { EXPECT_EQ(f.glyphs.count(id), 0u); }; };
  auto no_texture = [](const _bitmap_font& f) { EXPECT_EQ(f.texture, 0u); };
  auto no_kerning = [](const _bitmap_font& f) {
    for (const auto& g : f.glyphs) EXPECT_TRUE(g.second.kerning.empty());
  };
  // scaleW 4294967552 is 2^32 + 256 and char id 4294967361 is 2^32 + 65: both would become
  // plausible values if cut to 32 bits, yet both must be refused. x 250 + width 10 = 260 exceeds
  // scaleW 256, and y 125 + height 6 = 131 exceeds scaleH 128. A char line also needs a blank
  // after its page field.
  const std::vector<Case> cases = {
      {"empty file", "", false, "has no usable common line", nullptr},
      {"no common line", page + good, false, "has no usable common line", nullptr},
      {"common line short", "common lineHeight=10 base=8 scaleW=256 scaleH=128\n" + page + good, false,
       "common line incomplete", nullptr},
      {"common bad number", "common lineHeight=ten base=8 scaleW=256 scaleH=128 pages=1\n" + page + good, false,
       "common line incomplete", nullptr},
      {"huge page size", "common lineHeight=10 base=8 scaleW=99999999999 scaleH=128 pages=1\n" + page + good, false,
       "common value out of range", nullptr},
      {"page size wraps to 256",
       "common lineHeight=10 base=8 scaleW=4294967552 scaleH=128 pages=1\n" + page + good, false,
       "common value out of range", nullptr},
      {"negative line height", "common lineHeight=-10 base=8 scaleW=256 scaleH=128 pages=1\n" + page + good, false,
       "common value out of range", nullptr},
      {"no pages", "common lineHeight=10 base=8 scaleW=256 scaleH=128 pages=0\n" + page + good, false,
       "common value out of range", nullptr},
      {"no characters", common + page, false, "has no characters", nullptr},
      {"second common line",
       with("common lineHeight=99 base=1 scaleW=16 scaleH=16 pages=1\n"), true, "second common line",
       [](const _bitmap_font& f) { EXPECT_EQ(f.line_height, 10); }},
      {"huge char id", with("char id=300 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"), true,
       "char id out of range", no_glyph(300)},
      {"char id wraps to 65",
       with("char id=4294967361 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"), true,
       "char id out of range", no_glyph(65)},
      {"negative char id", with("char id=-1 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"),
       true, "char id out of range", no_glyph(-1)},
      {"char outside the page",
       with("char id=65 x=250 y=0 width=10 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"), true,
       "char rectangle outside the page", no_glyph(65)},
      {"char below the page",
       with("char id=65 x=0 y=125 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"), true,
       "char rectangle outside the page", no_glyph(65)},
      {"negative width", with("char id=65 x=8 y=0 width=-4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"),
       true, "char rectangle outside the page", no_glyph(65)},
      {"huge advance",
       with("char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=2147483647 page=0 c\n"), true,
       "char offset or advance out of range", no_glyph(65)},
      {"char page out of range",
       with("char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=1 c\n"), true,
       "char page out of range", no_glyph(65)},
      {"char line short", with("char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5\n"), true,
       "char line incomplete", no_glyph(65)},
      {"char line without blank after page",
       with("char id=65 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0\n"), true,
       "char line incomplete", no_glyph(65)},
      {"char bad number", with("char id=65 x=zero y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 c\n"),
       true, "char line incomplete", no_glyph(65)},
      {"char before common", page + good + common, false, "char line before the common line", nullptr},
      {"kerning huge first", with("kerning first=999 second=66 amount=-1\n"), true, "kerning character out of range",
       no_kerning},
      {"kerning huge amount", with("kerning first=66 second=66 amount=70000\n"), true, "kerning amount out of range",
       no_kerning},
      {"kerning short", with("kerning first=66 second=66\n"), true, "kerning line incomplete", no_kerning},
      {"page id out of range", common + "page id=5 file=\"verdana12.png\"\n" + good, true, "page id out of range",
       no_texture},
      {"page climbs out", common + "page id=0 file=\"../fonts/verdana12.png\"\n" + good, true,
       "leaves the font folder, refused", no_texture},
      {"page absolute", common + "page id=0 file=\"/etc/passwd\"\n" + good, true, "leaves the font folder, refused",
       no_texture},
      {"page with protocol", common + "page id=0 file=\"file:///etc/passwd\"\n" + good, true,
       "leaves the font folder, refused", no_texture},
      {"page backslashes climb", common + "page id=0 file=\"..\\fonts\\verdana12.png\"\n" + good, true,
       "leaves the font folder, refused", no_texture},
      {"page without quotes", common + "page id=0 file=verdana12.png\n" + good, true, "page file name not in quotes",
       no_texture},
      {"page empty quotes", common + "page id=0 file=\"\"\n" + good, true, "page file name not in quotes",
       no_texture},
      {"page one quote", common + "page id=0 file=\"\n" + good, true, "page file name not in quotes", no_texture},
      {"page line short", common + "page id=0\n" + good, true, "page line incomplete", no_texture},
      {"no page line", common + good, true, "has no usable page", no_texture, 0},
      {"page line given 300 times", common + repeated_pages + good, true, "299 lines ignored in all.",
       nullptr, 1},
      {"a page line for each of 256 pages", every_page + good, true, "", nullptr, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own file name, since a name that has loaded once is not loaded again.
    const std::string name = "broken_" + std::to_string(n++) + ".fnt";
    WriteFont(name, c.text);
    tamber_test::LogCapture log;
    // Decodes are counted as the difference across this one load.
    const uint64_t decodes = image_decode_count;
    EXPECT_EQ(LoadFont(name.c_str()), c.loads);
    // An empty log text means the load must log nothing at all.
    if (*c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << log.All();
    } else {
      EXPECT_TRUE(log.Lines().empty()) << log.All();
    }
    if (c.decodes >= 0) {
      EXPECT_EQ(image_decode_count - decodes, uint64_t(c.decodes));
    }
    _bitmap_font* font = FindFont(name.c_str());
    // A refused font must not be findable.
    if (!c.loads) {
      EXPECT_EQ(font, nullptr);
      continue;
    }
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphs.count(66), 1u);
    if (c.check) c.check(*font);
  }
}

TEST_F(BitmapFont, RefusedLinesAreLoggedWithTheirNumbersThenCounted) {
  std::string text = "common lineHeight=10 base=8 scaleW=256 scaleH=128 pages=1\n";
  text += "char id=66 x=0 y=0 width=4 height=6 xoffset=0 yoffset=2 xadvance=5 page=0 chnl=15\n";
  for (int i = 0; i < 20; ++i) text += "kerning first=900 second=66 amount=1\n";
  WriteFont("many_bad_lines.fnt", text);
  tamber_test::LogCapture log;
  EXPECT_TRUE(LoadFont("many_bad_lines.fnt"));
  EXPECT_TRUE(log.Contains("font many_bad_lines.fnt line 3: kerning character out of range, line ignored."));
  EXPECT_EQ(log.Count("line ignored."), 8u);
  EXPECT_TRUE(log.Contains("font many_bad_lines.fnt: 20 lines ignored in all.")) << log.All();
}

TEST_F(BitmapFont, ParsesFromMemoryWithoutPages) {
  // Scanf-style blanks: runs of spaces between char fields, a kerning line before its char
  // (the char line then starts a new, empty kerning map), unknown lines skipped.
  const std::string text =
      "info face=\"x\" size=12\n"
      "common   lineHeight=10  base=8 scaleW=64 scaleH=32 pages=1 packed=0\n"
      "page id=0 file=\"p.png\"\n"
      "chars count=2\n"
      "kerning first=65 second=66 amount=-3\n"
      "char id=65   x=4  y=8 width=2 height=3 xoffset=-1 yoffset=1 xadvance=3 page=0  chnl=0\n"
      "char id=66 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=4 page=0 \n"
      "kerning first=66 second=65 amount=2\n"
      "kerning first=67 second=65 amount=1\n";
  // The stream reads straight from the string's bytes. With false as the last argument, this read
  // leaves texture at 0, as checked below.
  _stream stream(static_cast<const void*>(text.data()), static_cast<uint32_t>(text.size()));
  _bitmap_font font;
  tamber_test::LogCapture log;
  ASSERT_TRUE(font.Read(stream, "memory", "data://fonts/", false)) << log.All();
  EXPECT_FALSE(log.Contains("!warning")) << log.All();
  EXPECT_EQ(font.texture, 0u);
  EXPECT_EQ(font.line_height, 10);
  EXPECT_EQ(font.base, 8);
  EXPECT_EQ(font.glyphs.size(), 3u);  // 65, 66 and the kerning-only 67
  EXPECT_EQ(font.Kerning('A', 'B'), 0);
  EXPECT_EQ(font.Kerning('B', 'A'), 2);
  EXPECT_EQ(font.Kerning('C', 'A'), 1);
  // 'C' exists only through a kerning line, so its advance is 0.
  EXPECT_EQ(font.glyphs.at('C').xadvance, 0);
  const _bitmap_glyph& a = font.glyphs.at('A');
  // Glyph A has x 4, y 8, width 2, height 3, xoffset -1, yoffset 1, and base is 8. Corners run
  // top-left, top-right, bottom-right, bottom-left. x runs from -1 to -1 + 2 = 1 and y from 1 - 8
  // = -7 to 1 + 3 - 8 = -4. u runs from 4/64 to 6/64 and v from 8/32 to 11/32.
  const float expected[4][4] = {{-1, -7, 4 / 64.0f, 8 / 32.0f},
                                {1, -7, 6 / 64.0f, 8 / 32.0f},
                                {1, -4, 6 / 64.0f, 11 / 32.0f},
                                {-1, -4, 4 / 64.0f, 11 / 32.0f}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(a.corners[c].position[0], expected[c][0]) << c;
    EXPECT_FLOAT_EQ(a.corners[c].position[1], expected[c][1]) << c;
    EXPECT_FLOAT_EQ(a.corners[c].uv0[0], expected[c][2]) << c;
    EXPECT_FLOAT_EQ(a.corners[c].uv0[1], expected[c][3]) << c;
    // The z of the position and the fourth normal component are zero for every corner.
    EXPECT_FLOAT_EQ(a.corners[c].position[2], 0.0f);
    EXPECT_FLOAT_EQ(a.corners[c].normal[3], 0.0f);
  }
}

}  // namespace
