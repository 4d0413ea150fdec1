/*
 * Checks the engine's path, text, Lua-formatting and XML-loading helpers against tables of inputs
 * and expected outputs, or against a reference: Lua's own string.format %q, the C library's
 * snprintf, or a Lua state that must read the written text back. Each table-driven test loops over
 * its rows and tags every failure with the row's input, so a failing row names itself. The first
 * XML test switches TinyXML's global whitespace-condensing flag off for one load and restores it
 * afterwards. The limit test takes its hidden-nesting documents from a support helper.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

// The C++ build of Lua: its headers without the extern "C" wrapper.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_strings.h"
#include "core/text_utils.h"
#include "support/xml_nesting.h"

namespace {

// Copies entries 0 to count-1 of a _string_list into a std::vector so that EXPECT_EQ can compare
// whole lists and print both sides when they differ.
std::vector<std::string> Items(const _string_list& list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list.count; ++i) out.emplace_back(list[i].text);
  return out;
}

TEST(Paths, SplitPath) {
  struct {
    const char* path;
    bool ok;
    const char* directory;
    const char* file;
  } cases[] = {
      {"data://models/box.obj", true, "data://models/", "box.obj"},
      {"box.obj", false, "keep", "box.obj"},
      {"/box", false, "keep", "/box"},
      {"a\\b\\c.txt", true, "a\\b\\", "c.txt"},
      {"a/b\\c", true, "a/", "b\\c"},  // a '/' wins over any '\'
      {"dir/", true, "dir/", ""},
  };
  for (const auto& c : cases) {
    // The outputs start as "keep" and "old", so the rows that expect false show that a failed
    // split leaves directory as it was while file still receives the whole path.
    _string directory("keep"), file("old");
    EXPECT_EQ(SplitPath(directory, file, c.path), c.ok) << c.path;
    EXPECT_STREQ(directory.text, c.directory) << c.path;
    EXPECT_STREQ(file.text, c.file) << c.path;
  }
  _string directory, file("x/y/z.png");
  // The source is file's own buffer, so SplitPath has to read the path before it overwrites file.
  EXPECT_TRUE(SplitPath(directory, file, file.text));  // from one of its own outputs
  EXPECT_STREQ(directory.text, "x/y/");
  EXPECT_STREQ(file.text, "z.png");
}

TEST(Paths, FileNameAndExtensions) {
  EXPECT_STREQ(FileNamePart("a/b/c.txt"), "c.txt");
  EXPECT_STREQ(FileNamePart("a\\b"), "b");
  EXPECT_STREQ(FileNamePart("c"), "c");
  // A trailing separator gives an empty name.
  EXPECT_STREQ(FileNamePart("a/"), "");

  struct {
    const char* path;
    const char* extension;
    bool has;
  } has_cases[] = {
      {"box.obj", "obj", true},     {"box.OBJ", "obj", false},   {"box", "obj", false},
      {"a.tar.gz", "gz", true},     {"a.tar.gz", "tar.gz", false}, {"box.", "", true},
      {"v1.2/box", "2/box", false}, {"data://v1.2/box.png", "png", true},
  };
  // Matching is case-sensitive and looks only after the last dot of the name: "a.tar.gz" matches
  // "gz" but not "tar.gz", and the dot in "v1.2/box" sits in a folder, so it matches nothing.
  for (const auto& c : has_cases) EXPECT_EQ(HasExtension(c.path, c.extension), c.has) << c.path;

  struct {
    const char* path;
    const char* stripped;
    const char* replaced;
  } strip_cases[] = {
      {"box.obj", "box", "box.png"},
      {"box", "box", "box.png"},
      {"a.tar.gz", "a.tar", "a.tar.png"},
      {"../models/box", "../models/box", "../models/box.png"},  // folder dots are no extension
      {"data://v1.2/box.lua", "data://v1.2/box", "data://v1.2/box.png"},
      {"a\\b.c\\d", "a\\b.c\\d", "a\\b.c\\d.png"},
  };
  for (const auto& c : strip_cases) {
    _string s(c.path);
    StripExtension(s);
    EXPECT_STREQ(s.text, c.stripped);
    // The stored length is checked as well as the text, because StripExtension has to move the
    // terminator and the length together.
    EXPECT_EQ(s.length, static_cast<int32_t>(std::strlen(c.stripped)));
    _string r(c.path);
    ReplaceExtension(r, "png");
    // With no extension in the name, ReplaceExtension appends one, so "a\\b.c\\d" gives
    // "a\\b.c\\d.png".
    EXPECT_STREQ(r.text, c.replaced);
  }
}

TEST(Text, InsertBeforeLast) {
  struct {
    const char* text;
    bool ok;
    const char* want;
  } cases[] = {{"a_b", true, "aX_b"}, {"a_b_c", true, "a_bX_c"}, {"ab", false, "ab"},
               {"ab_", false, "ab_"}, {"_b", true, "X_b"}};
  // The insert goes before the last separator only when something follows it: "a_b_c" gives
  // "a_bX_c", "ab_" and "ab" return false and stay unchanged, and "_b" shows that a separator at
  // the very start counts.
  for (const auto& c : cases) {
    _string s(c.text);
    EXPECT_EQ(InsertBeforeLast(s, "X", '_'), c.ok) << c.text;
    EXPECT_STREQ(s.text, c.want);
    EXPECT_EQ(s.length, static_cast<int32_t>(std::strlen(c.want)));
  }
}

TEST(Text, SplitStringAppendsPartsInReverse) {
  struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"a/b/c", {"c", "b", "a"}}, {"a/", {"", "a"}},          {"abc", {"abc"}},
      {"", {""}},                 {"/a", {"a", ""}},          {"a//b", {"b", "", "a"}},
  };
  // Empty parts are kept, so "a//b" gives "b", "", "a", and "" gives one empty part.
  for (const auto& c : cases) {
    _string_list list;
    SplitString(c.text, list, '/');
    EXPECT_EQ(Items(list), c.parts) << c.text;
  }
  _string_list list;
  list.Append("first");
  // SplitString appends after what the list already holds and does not clear it.
  SplitString("x,y", list, ',');
  EXPECT_EQ(Items(list), (std::vector<std::string>{"first", "y", "x"}));
}

TEST(Text, EscapeNewlinesAndNormalizeSlashes) {
  _string s("a\nb\n");
  EscapeNewlines(s);
  EXPECT_STREQ(s.text, "a\\nb\\n");
  // Each newline becomes two characters, so the 4-character "a\nb\n" grows to 6.
  EXPECT_EQ(s.length, 6);

  struct {
    const char* in;
    const char* out;
  } cases[] = {{"c:\\data\\n", "c:/data\\n"}, {"a\\b", "a/b"}, {"x\\", "x/"},
               {"\\\\n", "/\\n"},             {"plain", "plain"}, {"", ""}};
  // Each backslash becomes '/' except one followed by 'n', which stays as an escaped newline: in
  // "\\\\n" the first backslash turns into '/' and the second, before 'n', is kept. Starting from
  // "old" shows that the output is overwritten.
  for (const auto& c : cases) {
    _string out("old");
    NormalizeSlashes(out, c.in);
    EXPECT_STREQ(out.text, c.out) << c.in;
  }
  _string same("a\\b\\c");
  // Source and destination are the same buffer, so the rewrite must work in place.
  NormalizeSlashes(same, same.text);
  EXPECT_STREQ(same.text, "a/b/c");
}

TEST(Text, ReadQuotedToken) {
  struct {
    const char* text;
    size_t capacity;
    int index;
    const char* token;
  } cases[] = {
      {"key \"value\" rest", 64, 11, "value"},
      {"\"\"", 64, 2, ""},
      {"no quotes", 64, 0, ""},
      {"\"unclosed", 64, 0, "unclosed"},
      {"\"abcdef\"", 4, 8, "abc"},  // cut to the buffer, still terminated
      {"\"abcdef\"", 1, 8, ""},
  };
  for (const auto& c : cases) {
    // The buffer has four '#' guard bytes past capacity; the check on out[c.capacity] shows that
    // nothing is written beyond the size given.
    std::vector<char> out(c.capacity + 4, '#');
    // The return is the index just past the closing quote: in "key \"value\" rest" that quote is
    // at 10, so the result is 11. Without a closing quote the result is 0, even when text was
    // copied, as "unclosed" shows.
    EXPECT_EQ(ReadQuotedToken(out.data(), c.capacity, c.text), c.index) << c.text;
    EXPECT_STREQ(out.data(), c.token) << c.text;
    EXPECT_EQ(out[c.capacity], '#') << c.text;
  }
  // Only the first 1025 characters count.
  std::string near = "\"" + std::string(1022, 'a') + "\"";  // closing quote at 1023
  std::vector<char> big(2048);
  // The quote at 1023 is inside the window, so the result is 1024. In far the closing quote lies
  // at 1031, outside the window, so the result is 0.
  EXPECT_EQ(ReadQuotedToken(big.data(), big.size(), near.c_str()), 1024);
  std::string far = "\"" + std::string(1030, 'a') + "\"";
  EXPECT_EQ(ReadQuotedToken(big.data(), big.size(), far.c_str()), 0);
}

// What Lua 5.2's own %q makes of the text, without the quotes.
std::string LuaQuoted(lua_State* L, const std::string& text) {
  // The stack ends holding the string table and the formatted result, so two values are popped.
  // The result is copied into result first, because q points into memory owned by Lua.
  lua_getglobal(L, "string");
  lua_getfield(L, -1, "format");
  lua_pushstring(L, "%q");
  lua_pushlstring(L, text.data(), text.size());
  lua_call(L, 2, 1);
  size_t n = 0;
  const char* q = lua_tolstring(L, -1, &n);
  // Keeps n - 2 bytes from q + 1, which drops the surrounding quotes.
  std::string result(q + 1, n - 2);
  lua_pop(L, 2);
  return result;
}

TEST(Text, EscapeLuaStringMatchesLuaAndReadsBack) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // "\0012" is byte 1 then '2' (an octal escape stops after three digits).
  const char* texts[] = {"box_01", "data://models/box.obj", "say \"hi\"", "c:\\data",
                         "line1\nline2", "\x01", "\0012", "cr\r", "\x7f", "tab\there", "caf\xc3\xa9",
                         ""};
  for (const char* t : texts) {
    _string escaped;
    EscapeLuaString(escaped, t);
    // Lua's %q, except that a newline is written as backslash-n so a saved line stays one line.
    std::string expected = LuaQuoted(L, t);
    // Lua's %q writes a newline as a backslash followed by a real newline; each such pair becomes
    // backslash-n here to match EscapeLuaString.
    for (size_t at; (at = expected.find("\\\n")) != std::string::npos;) expected.replace(at, 2, "\\n");
    EXPECT_EQ(std::string(escaped.text), expected) << t;
    const std::string chunk = std::string("return \"") + escaped.text + "\"";
    // Wraps the escaped text in a chunk that returns it; running that chunk must give back exactly
    // the original bytes.
    ASSERT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << chunk;
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_tostring(L, -1), t);
    lua_pop(L, 1);
  }
  _string plain;
  EscapeLuaString(plain, "ordinary_name.png");
  EXPECT_STREQ(plain.text, "ordinary_name.png");
  lua_close(L);
}

template <class... T>
void ExpectAsTheCLibrary(const char* format, T... values) {
  char ours[128], theirs[128];
  // Both formatters write into equal 128-byte buffers, so the return values and the texts must
  // match exactly. This holds only for finite values.
  const int n = LuaSnprintf(ours, sizeof ours, format, values...);
  const int m = std::snprintf(theirs, sizeof theirs, format, values...);
  EXPECT_EQ(n, m) << format;
  EXPECT_STREQ(ours, theirs) << format;
}

// The text of save lines: the C library's, except that a NaN or an infinity is written as a Lua
// expression that gives it back (Lua reads "nan" and "inf" as undefined names).
TEST(Text, LuaSnprintfWritesNumbersThatLuaReadsBack) {
  ExpectAsTheCLibrary("SetActorf( %s, %d, %g, %f )", "id0", 40, 0.1, 2.5);
  ExpectAsTheCLibrary("%5.2f|%-10.3e|%+g|%#x|%o|%c|%%|%G", 3.14159, 1e-5, 2.0, 255u, 8u, 'z', 1e-20);
  ExpectAsTheCLibrary("%ld %lld %zu %llu %hhd %hd %jd %td", -5L, 1LL << 40, size_t{7}, ~0ULL, 300, 70000,
                      intmax_t{-9}, ptrdiff_t{12});
  ExpectAsTheCLibrary("%*d|%-*.*f|%.*s|%05d", 6, 42, 9, 2, 1.005, 3, "abcdef", -42);
  int somewhere = 0;
  // Covers pointers, long double, hex floats and an empty string.
  ExpectAsTheCLibrary("%p %Lg %a %s", static_cast<void*>(&somewhere), 1.5L, 0.5, "");

  const struct {
    const char* format;
    double value;
    const char* text;
  } non_finite[] = {
      {"%g", NAN, "0/0"},          {"%f", -NAN, "0/0"},         {"%.3e", INFINITY, "1/0"},
      {"%10g", -INFINITY, "-1/0"}, {"(%-6.2f)", INFINITY, "(1/0)"},
  };
  for (const auto& row : non_finite) {
    char text[32];
    // Padding and width are not applied to non-finite values: "%10g" of minus infinity gives just
    // "-1/0", and "(%-6.2f)" gives "(1/0)". The return value is the length of what was written.
    EXPECT_EQ(LuaSnprintf(text, sizeof text, row.format, row.value), static_cast<int>(std::strlen(row.text)));
    EXPECT_STREQ(text, row.text) << row.format;
  }
  char text[64];
  // The * width and precision (8 and 2) are consumed before NaN, which keeps the later arguments
  // lined up.
  LuaSnprintf(text, sizeof text, "%Lg %*.*f", static_cast<long double>(-INFINITY), 8, 2, static_cast<double>(NAN));
  EXPECT_STREQ(text, "-1/0 0/0");

  lua_State* L = luaL_newstate();
  LuaSnprintf(text, sizeof text, "return %g, %g, %g, %g", static_cast<double>(NAN), static_cast<double>(INFINITY),
              static_cast<double>(-INFINITY), 0.25);
  // Only arithmetic is needed, so no libraries are opened; the four returned values land at stack
  // indices 1 to 4.
  ASSERT_EQ(luaL_dostring(L, text), 0) << text;
  EXPECT_TRUE(std::isnan(lua_tonumber(L, 1)));
  EXPECT_EQ(lua_tonumber(L, 2), INFINITY);
  EXPECT_EQ(lua_tonumber(L, 3), -INFINITY);
  EXPECT_EQ(lua_tonumber(L, 4), 0.25);
  lua_close(L);

  // Cut to the room there is, and the length of the whole text returned.
  char small[6];
  // The whole text "123-abc-1/0" has 11 characters; a 6-byte buffer keeps 5 of them and a
  // terminator.
  EXPECT_EQ(LuaSnprintf(small, sizeof small, "%d-%s-%g", 123, "abc", static_cast<double>(INFINITY)), 11);
  EXPECT_STREQ(small, "123-a");
  // With a null buffer and size 0, nothing is written and the length is still returned.
  EXPECT_EQ(LuaSnprintf(nullptr, 0, "%g", static_cast<double>(NAN)), 3);
}

// Floats without a precision of their own read back as what was written: the conversion's own
// text where it does (round values keep their text), else the fewest digits that do. A value a
// float holds reads back as that float; any other double as that double.
TEST(Text, LuaSnprintfFloatsReadBackExactly) {
  const struct {
    const char* format;
    double value;
    const char* text;
  } rows[] = {
      {"%g", 1234.5678f, "1234.5677"},
      {"%g", 0.1234567f, "0.1234567"},
      {"%g", 98765.4321f, "98765.43"},
      {"%g", 1234.5678, "1234.5678"},
      {"%g", 0.1, "0.1"},
      {"%g", 0.1f, "0.1"},
      {"%g", 1.0 / 3.0, "0.3333333333333333"},
      {"%g", 16777217.0, "16777217"},
      {"%g", 2.5f, "2.5"},
      {"%f", 3.5f, "3.500000"},
      {"%f", 0.1234567f, "0.1234567"},
      {"%f", 1e-10f, "1e-10"},
      {"%e", 1234.5678f, "1234.5677"},
      {"%G", 1e-20f, "1E-20"},
      {"%G", 1.234567891e-20f, "1.2345679E-20"},
      {"%8g", 0.1234567f, "0.1234567"},
      {"%10g", 1.5f, "       1.5"},
      {"%-10g|", 1234.5678f, "1234.5677 |"},
      {"%.2f", 0.1234567f, "0.12"},  // a precision given is a rounding asked for
      {"%.3g", 1234.5678, "1.23e+03"},
  };
  // 1234.5678f is not exact as a float, and "1234.5677" is the shortest text that reads back to
  // it. "%f" of 3.5f keeps the C text "3.500000" because that text reads back exactly, while the C
  // text for 0.1234567f would not. 16777217.0 is not a float, so it is written as a double. "%8g"
  // never cuts a longer text.
  for (const auto& row : rows) {
    char text[64];
    EXPECT_EQ(LuaSnprintf(text, sizeof text, row.format, row.value), static_cast<int>(std::strlen(row.text)))
        << row.format << " " << row.value;
    EXPECT_STREQ(text, row.text) << row.format;
  }
  // Every float of a spread reads back as itself.
  for (float magnitude = 1e-30f; magnitude < 1e30f; magnitude *= 1.37f) {
    for (const float f : {magnitude, -magnitude}) {
      char text[64];
      LuaSnprintf(text, sizeof text, "%g", static_cast<double>(f));
      EXPECT_EQ(static_cast<float>(std::strtod(text, nullptr)), f) << text;
    }
  }
}

TEST(Xml, LoadsFromMemoryWithLineEndsMended) {
  const bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
  // With condensing off, the line break inside "x\ny" survives into GetText.
  TiXmlBase::SetCondenseWhiteSpace(false);
  const char text[] =
      "<?xml version=\"1.0\"?>\r\n<root a=\"1\">\r\n<one>x\r\ny</one>\r<two>p\rq</two>\r\n</root>"
      "<<garbage past the length";
  TiXmlDocument doc;
  // The length given stops 25 characters short, exactly before "<<garbage past the length", so the
  // load must not read past it. Both CRLF and a lone CR come out as "\n".
  ASSERT_TRUE(LoadXmlFromMemory(doc, text, std::strlen(text) - 25, TIXML_ENCODING_UNKNOWN));
  TiXmlBase::SetCondenseWhiteSpace(condensed);
  TiXmlElement* root = doc.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Value(), "root");
  EXPECT_STREQ(root->Attribute("a"), "1");
  ASSERT_NE(root->FirstChildElement("one"), nullptr);
  EXPECT_STREQ(root->FirstChildElement("one")->GetText(), "x\ny");
  EXPECT_STREQ(root->FirstChildElement("two")->GetText(), "p\nq");

  // A second load replaces what the document held.
  const char other[] = "<other/>";
  ASSERT_TRUE(LoadXmlFromMemory(doc, other, std::strlen(other), TIXML_ENCODING_UTF8));
  ASSERT_NE(doc.RootElement(), nullptr);
  EXPECT_STREQ(doc.RootElement()->Value(), "other");
  // A null next sibling shows that the first document's root is gone rather than kept beside the
  // new one.
  EXPECT_EQ(doc.RootElement()->NextSiblingElement(), nullptr);
}

TEST(Xml, BrokenInputsReturnFalse) {
  // The empty string counts as broken too. After each failure the document reports Error().
  const char* broken[] = {"", "<root", "<a></b>", "<root><child></root>", "<a><!-- open", "<a x=\"1></a>"};
  for (const char* text : broken) {
    TiXmlDocument doc;
    EXPECT_FALSE(LoadXmlFromMemory(doc, text, std::strlen(text), TIXML_ENCODING_UNKNOWN)) << text;
    EXPECT_TRUE(doc.Error()) << text;
  }
  TiXmlDocument doc;
  EXPECT_FALSE(LoadXmlFromMemory(doc, nullptr, 5, TIXML_ENCODING_UNKNOWN));
  // A good load after a failed one clears the error.
  const char good[] = "<ok/>";
  // A good load after a failed one succeeds even with 99 as the encoding argument, and it clears
  // Error().
  EXPECT_TRUE(LoadXmlFromMemory(doc, good, std::strlen(good), 99));
  EXPECT_FALSE(doc.Error());
}

// Depth and attribute counts ahead of parsing: nesting that hides behind a construct TinyXML
// ends otherwise than a count of tags would is refused; tags TinyXML never reads as elements
// are not counted; the row names the element that passed the limit.
TEST(Xml, LimitsCountWhatTinyXmlBuilds) {
  auto repeat = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  // Builds a self-closing tag with n empty attributes named n0 to n(n-1).
  auto attributes = [](int n) {
    std::string out = "<a";
    for (int i = 0; i < n; ++i) out += " n" + std::to_string(i) + "=\"\"";
    return out + "/>";
  };
  struct Case {
    std::string what, text;
    const char* reason;  // null: loads
    int row;                     // of the refusal
    int depth;                   // of what loads
  };
  std::vector<Case> cases;
  // The helper's documents are built with 300 as its argument, and each is expected to be refused
  // on row 1.
  for (const tamber_test::HiddenNesting& hidden : tamber_test::HiddenNestingDocuments(300))
    cases.push_back({hidden.what, hidden.text, "elements nested deeper than 256", 1, 0});
  // r is at depth 1 and the 255 a elements take depths 2 to 256, so b becomes the 257th level, on
  // row 4 (after "<r>", an empty line and the line of a tags).
  cases.push_back({"the row of the deep element", "<r>\n\n" + repeat("<a>", 255) + "\n<b>" + repeat("</a>", 255) + "</r>",
                   "elements nested deeper than 256", 4, 0});
  // Exactly 256 levels load, and XmlElementDepth reports 256.
  cases.push_back({"256 deep", repeat("<a>", 256) + repeat("</a>", 256), nullptr, 0, 256});
  cases.push_back({"tags inside a character reference", "<r>&#" + repeat("<a>", 300) + "#1;</r>", nullptr, 0, 1});
  cases.push_back({"tags after the text that ends the document", "<r/>x" + repeat("<a>", 300), nullptr, 0, 1});
  cases.push_back({"257 attributes", attributes(257), "a start tag of more than 256 attributes", 1, 0});
  cases.push_back({"256 attributes", attributes(256), nullptr, 0, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiXmlDocument doc;
    _xml_refusal refusal;
    // The load succeeds exactly when no reason is expected. On success the refusal keeps an empty
    // reason and row 0.
    EXPECT_EQ(LoadXmlFromMemory(doc, c.text.data(), c.text.size(), TIXML_ENCODING_UNKNOWN, &refusal), !c.reason);
    EXPECT_STREQ(refusal.reason.text, c.reason ? c.reason : "");
    EXPECT_EQ(refusal.row, c.row);
    if (!c.reason) {
      // Called with a limit of 1000, which is above every depth here, so the result is the plain
      // depth of the document that loaded.
      EXPECT_EQ(XmlElementDepth(c.text.data(), c.text.size(), TIXML_ENCODING_UNKNOWN, 1000), c.depth);
    }
  }
}

}  // namespace
