/*
 * Loads text descriptors of bitmap fonts from the fonts folder into font_map, keyed by the name
 * given. Each line is recognised by its leading keyword (common, page, char, kerning), and its
 * fields are read by _line_scanner, which follows sscanf patterns but turns oversized numbers into
 * values the range checks refuse. Read checks every value against the common line's sizes and
 * builds four corner vertices per glyph. After the last line it decodes the single page picture
 * into a texture. Refused lines are counted per file, and only the first eight are logged one by
 * one.
 */
#include "scene/bitmap_font.h"

#include <GL/glew.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/load_budget.h"
#include "core/engine_strings.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/image.h"

std::map<std::string, std::unique_ptr<_bitmap_font>> font_map;

const char* const kDisplayFontName = "display96o.fnt";

namespace {

constexpr char kFontFolder[] = "data://fonts/";
// Longest descriptor line read at once, terminator included.
constexpr int kFontLineLength = 1024;
// Refused lines logged one by one per file; the rest are only counted.
constexpr uint32_t kLoggedLinesPerFile = 8;

// Reads a descriptor line the way sscanf reads the four patterns, but with numbers checked
// for overflow instead of wrapping. count is the number of conversions that matched, as
// sscanf would return it (suppressed ones excluded).
struct _line_scanner {
  // Each successful match moves p past what it consumed; Space also runs before Number and Token,
  // so those may move p over white space even when they then fail.
  const char* p;
  int count = 0;

  // A blank in a scanf pattern: any run of white space, possibly none.
  bool Space() {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return true;
  }
  // Exact, case-sensitive prefix match; on a mismatch p stays put, and literals never add to count
  // because they are not conversions.
  bool Literal(const char* text) {
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
  }
  // %d. A value outside int32 is stored as an out-of-range marker so the range checks refuse it.
  bool Number(int64_t& value) {
    Space();
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    // Growth stops once the magnitude passes INT32_MAX, and the remaining digits are only skipped:
    // "99999999999" stops at 9999999999, which still fits int64 and fails every int32-sized range
    // check.
    int64_t magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
      if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*q - '0');
      ++q;
    }
    value = negative ? -magnitude : magnitude;
    p = q;
    ++count;
    return true;
  }
  // %[ ] (counted) or %*[ ] (not counted): one or more spaces.
  bool Blanks(bool counted) {
    // Only space characters qualify here, unlike Space, which takes any white space or none.
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    if (counted) ++count;
    return true;
  }
  // %s.
  bool Token(std::string& out) {
    // Leading white space is skipped and the token runs to the next white space, so quotes around
    // a page file name stay in it.
    Space();
    const char* start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == start) return false;
    out.assign(start, static_cast<size_t>(p - start));
    ++count;
    return true;
  }
};

// Both bounds are inclusive.
bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

enum _line_kind { LINE_OTHER, LINE_COMMON, LINE_PAGE, LINE_CHAR, LINE_KERNING };

struct _common_line {
  int64_t line_height, base, scale_width, scale_height, pages;
};
struct _page_line {
  int64_t id;
  std::string file;
};
struct _char_line {
  int64_t id, x, y, width, height, xoffset, yoffset, xadvance, page;
};
struct _kerning_line {
  int64_t first, second, amount;
};

// Each reader: LINE_OTHER when the line is not of this kind at all, else the kind, with
// complete set when every conversion matched.
_line_kind ReadCommon(const char* line, _common_line& c, bool& complete) {
  _line_scanner s{line};
  // The keyword must start the line. Because Space accepts no white space at all,
  // "commonlineHeight=" also matches. Once the keyword matches, the line belongs to this kind even
  // if later fields fail, so it is refused rather than tried as another kind.
  if (!(s.Literal("common") && s.Space() && s.Literal("lineHeight="))) return LINE_OTHER;
  (void)(s.Number(c.line_height) && s.Space() && s.Literal("base=") && s.Number(c.base) && s.Space() &&
      s.Literal("scaleW=") && s.Number(c.scale_width) && s.Space() && s.Literal("scaleH=") &&
      s.Number(c.scale_height) && s.Space() && s.Literal("pages=") && s.Number(c.pages));
  // The chain stops at the first failed step, so count tells how many numbers matched before it.
  complete = s.count == 5;
  return LINE_COMMON;
}

_line_kind ReadPage(const char* line, _page_line& page, bool& complete) {
  _line_scanner s{line};
  if (!(s.Literal("page") && s.Space() && s.Literal("id="))) return LINE_OTHER;
  (void)(s.Number(page.id) && s.Space() && s.Literal("file=") && s.Token(page.file));
  complete = s.count == 2;
  return LINE_PAGE;
}

_line_kind ReadChar(const char* line, _char_line& c, bool& complete) {
  _line_scanner s{line};
  if (!(s.Literal("char") && s.Space() && s.Literal("id="))) return LINE_OTHER;
  (void)(s.Number(c.id) && s.Blanks(true) && s.Literal("x=") && s.Number(c.x) && s.Blanks(true) && s.Literal("y=") &&
      s.Number(c.y) && s.Blanks(true) && s.Literal("width=") && s.Number(c.width) && s.Blanks(true) &&
      s.Literal("height=") && s.Number(c.height) && s.Blanks(true) && s.Literal("xoffset=") &&
      s.Number(c.xoffset) && s.Blanks(true) && s.Literal("yoffset=") && s.Number(c.yoffset) && s.Blanks(true) &&
      s.Literal("xadvance=") && s.Number(c.xadvance) && s.Blanks(true) && s.Literal("page=") &&
      s.Number(c.page) && s.Blanks(true));
  // 18 is the nine numbers plus nine counted runs of spaces, including one run after the page
  // number, so a char line needs at least one space after page= and its value.
  complete = s.count == 18;
  return LINE_CHAR;
}

_line_kind ReadKerning(const char* line, _kerning_line& k, bool& complete) {
  _line_scanner s{line};
  if (!(s.Literal("kerning") && s.Space() && s.Literal("first="))) return LINE_OTHER;
  (void)(s.Number(k.first) && s.Blanks(false) && s.Literal("second=") && s.Number(k.second) && s.Blanks(false) &&
      s.Literal("amount=") && s.Number(k.amount));
  complete = s.count == 3;
  return LINE_KERNING;
}

// The vertex is zeroed first; only the position x, y and the first texture coordinate (u, w) are
// set.
void SetCorner(_mesh_vertex& v, float x, float y, float u, float w) {
  v = {};
  v.position[0] = x;
  v.position[1] = y;
  v.uv0[0] = u;
  v.uv0[1] = w;
}

// Counts and logs the refused lines of one file.
struct _refusals {
  const char* font;
  uint32_t count = 0;

  // Every refusal is counted; the reason and line number are logged only for the first
  // kLoggedLinesPerFile refusals.
  void Add(uint32_t line_number, const char* why) {
    if (Logged()) engine_log("!warning: font %s line %u: %s, line ignored.\n", font, line_number, why);
  }
  // Counts a refused line that logs its own text; true while its line is to be logged.
  bool Logged() { return ++count <= kLoggedLinesPerFile; }
  void Summary() const {
    if (count > kLoggedLinesPerFile) engine_log("!warning: font %s: %u lines ignored in all.\n", font, count);
  }
};

}  // namespace

// Refuses a null or empty name, a leading slash (after backslashes become slashes), any colon, any
// ".." segment and a trailing slash. For example, "../x.png" is refused and "sub/a..b.png" is
// accepted.
bool IsConfinedFontPageName(const char* name) {
  if (!name || !*name) return false;
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path[0] == '/') return false;
  if (path.find(':') != std::string::npos) return false;
  size_t start = 0;
  // Running to start == size also checks the last segment, and a segment of length 2 equal to ".."
  // is the only one refused; "..." passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  // A name that ends in '/' names a folder, not a picture.
  return path.back() != '/';
}

// operator[] inserts a default glyph for a code with no entry.
_bitmap_glyph& _bitmap_font::Glyph(uint8_t code) { return glyphs[code]; }

// Looks up without inserting and gives 0 when either the first glyph or the pair is absent.
int32_t _bitmap_font::Kerning(uint8_t first, uint8_t second) const {
  auto glyph = glyphs.find(first);
  if (glyph == glyphs.end()) return 0;
  auto amount = glyph->second.kerning.find(second);
  return amount == glyph->second.kerning.end() ? 0 : amount->second;
}

bool _bitmap_font::Read(_stream& stream, const char* name, const char* folder, bool load_pages) {
  _refusals refused{name};
  bool have_common = false;
  bool have_page = false;
  // One line per page id; the font holds one page texture, decoded once after the last line:
  // the last page line wins.
  std::vector<bool> page_named;
  std::string page_path;
  uint32_t line_number = 0;
  bool line_started = true;  // the previous read ended a line
  char line[kFontLineLength];

  while (!stream.Eof()) {
    stream.Gets(line, sizeof line);
    // A line longer than the 1024-byte buffer arrives in pieces; only a read that begins after a
    // newline advances line_number, and each piece is parsed on its own.
    if (line_started) ++line_number;
    const size_t length = std::strlen(line);
    line_started = length > 0 && line[length - 1] == '\n';
    // Skips an empty read. A blank "\n" line is not empty here: it passes through all four
    // readers, matches none and is dropped.
    if (!line[0]) continue;

    bool complete = false;
    _common_line common;
    _page_line page;
    _char_line ch;
    _kerning_line kern;

    if (ReadCommon(line, common, complete) == LINE_COMMON) {
      if (!complete) {
        refused.Add(line_number, "common line incomplete");
      } else if (have_common) {
        // Glyphs already placed with the first one's sizes.
        refused.Add(line_number, "second common line");
      } else if (!InRange(common.line_height, 1, kMaxFontSide) || !InRange(common.base, 0, kMaxFontSide) ||
                 !InRange(common.scale_width, 1, kMaxFontSide) || !InRange(common.scale_height, 1, kMaxFontSide) ||
                 !InRange(common.pages, 1, kMaxFontPages)) {
        refused.Add(line_number, "common value out of range");
      } else {
        line_height = static_cast<int32_t>(common.line_height);
        base = static_cast<int32_t>(common.base);
        scale_width = static_cast<int32_t>(common.scale_width);
        scale_height = static_cast<int32_t>(common.scale_height);
        pages = static_cast<int32_t>(common.pages);
        // Sized by the page count, so page_named can be indexed by any page id that passed the
        // range check.
        page_named.assign(static_cast<size_t>(pages), false);
        have_common = true;
      }
      continue;
    }

    if (ReadPage(line, page, complete) == LINE_PAGE) {
      if (!complete) {
        refused.Add(line_number, "page line incomplete");
        continue;
      }
      if (!have_common) {
        refused.Add(line_number, "page line before the common line");
        continue;
      }
      if (!InRange(page.id, 0, pages - 1)) {
        refused.Add(line_number, "page id out of range");
        continue;
      }
      if (page_named[static_cast<size_t>(page.id)]) {
        refused.Add(line_number, "page id named before");
        continue;
      }
      // The name comes in quotes, which are not part of it.
      if (page.file.size() < 3 || page.file.front() != '"' || page.file.back() != '"') {
        refused.Add(line_number, "page file name not in quotes");
        continue;
      }
      const std::string file = page.file.substr(1, page.file.size() - 2);
      if (!IsConfinedFontPageName(file.c_str())) {
        if (refused.Logged())
          engine_log("!warning: font %s: page file %s leaves the font folder, refused.\n", name, file.c_str());
        continue;
      }
      page_named[static_cast<size_t>(page.id)] = true;
      have_page = true;
      page_path = std::string(folder) + file;
      for (char& c : page_path)
        if (c == '\\') c = '/';
      continue;
    }

    if (ReadChar(line, ch, complete) == LINE_CHAR) {
      if (!complete) {
        refused.Add(line_number, "char line incomplete");
        continue;
      }
      if (!have_common) {
        refused.Add(line_number, "char line before the common line");
        continue;
      }
      if (!InRange(ch.id, 0, kFontCharacterCount - 1)) {
        refused.Add(line_number, "char id out of range");
        continue;
      }
      if (!InRange(ch.page, 0, pages - 1)) {
        refused.Add(line_number, "char page out of range");
        continue;
      }
      // The rectangle must lie within the page: with scaleW 256 and x 250, width may be 0 to 6.
      // All values are bounded by kMaxFontSide, so the sums below stay within int32.
      if (!InRange(ch.x, 0, scale_width) || !InRange(ch.y, 0, scale_height) ||
          !InRange(ch.width, 0, scale_width - ch.x) || !InRange(ch.height, 0, scale_height - ch.y)) {
        refused.Add(line_number, "char rectangle outside the page");
        continue;
      }
      if (!InRange(ch.xoffset, -kMaxFontSide, kMaxFontSide) || !InRange(ch.yoffset, -kMaxFontSide, kMaxFontSide) ||
          !InRange(ch.xadvance, -kMaxFontSide, kMaxFontSide)) {
        refused.Add(line_number, "char offset or advance out of range");
        continue;
      }
      _bitmap_glyph glyph;
      glyph.x = static_cast<int32_t>(ch.x);
      glyph.y = static_cast<int32_t>(ch.y);
      glyph.width = static_cast<int32_t>(ch.width);
      glyph.height = static_cast<int32_t>(ch.height);
      glyph.xoffset = static_cast<int32_t>(ch.xoffset);
      glyph.yoffset = static_cast<int32_t>(ch.yoffset);
      glyph.xadvance = static_cast<int32_t>(ch.xadvance);
      glyph.page = static_cast<int32_t>(ch.page);
      const float left = static_cast<float>(glyph.xoffset);
      const float right = static_cast<float>(glyph.xoffset + glyph.width);
      // Vertical positions are relative to the baseline, with y growing downward: base 10, yoffset
      // 2 and height 12 give top -8 and bottom 4.
      const float top = static_cast<float>(glyph.yoffset - base);
      const float bottom = static_cast<float>(glyph.yoffset + glyph.height - base);
      const float sw = static_cast<float>(scale_width);
      const float sh = static_cast<float>(scale_height);
      // Texture coordinates are normalised by the page size: x 32, width 16 and scaleW 256 give u0
      // 0.125 and u1 0.1875.
      const float u0 = static_cast<float>(glyph.x) / sw;
      const float u1 = static_cast<float>(glyph.x + glyph.width) / sw;
      const float v0 = static_cast<float>(glyph.y) / sh;
      const float v1 = static_cast<float>(glyph.y + glyph.height) / sh;
      SetCorner(glyph.corners[0], left, top, u0, v0);
      SetCorner(glyph.corners[1], right, top, u1, v0);
      SetCorner(glyph.corners[2], right, bottom, u1, v1);
      SetCorner(glyph.corners[3], left, bottom, u0, v1);
      // A later char line with the same id replaces the whole entry, kerning pairs already stored
      // under that id included.
      glyphs[static_cast<int32_t>(ch.id)] = std::move(glyph);
      continue;
    }

    if (ReadKerning(line, kern, complete) == LINE_KERNING) {
      if (!complete) {
        refused.Add(line_number, "kerning line incomplete");
      } else if (!InRange(kern.first, 0, kFontCharacterCount - 1) ||
                 !InRange(kern.second, 0, kFontCharacterCount - 1)) {
        refused.Add(line_number, "kerning character out of range");
      } else if (!InRange(kern.amount, INT16_MIN, INT16_MAX)) {
        refused.Add(line_number, "kerning amount out of range");
      } else {
        // operator[] creates a default glyph entry when the first character has no char line yet;
        // a later amount for the same pair overwrites the earlier one.
        glyphs[static_cast<int32_t>(kern.first)].kerning[static_cast<int32_t>(kern.second)] =
            static_cast<int16_t>(kern.amount);
      }
      continue;
    }
  }
  refused.Summary();

  const char* failure = nullptr;
  // Failing clears the texture and glyphs, so the font holds nothing; LoadFont then drops it
  // without registering it.
  if (!have_common) failure = "has no usable common line";
  else if (glyphs.empty()) failure = "has no characters";
  if (failure) {
    engine_log("!warning: font %s %s, not loaded.\n", name, failure);
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
    glyphs.clear();
    return false;
  }
  if (!have_page) {
    engine_log("!warning: font %s has no usable page, its text draws nothing.\n", name);
  } else if (load_pages) {
    // The picture is decoded where its file was read; a missing one gives the built-in picture.
    auto* picture = new _stream(page_path.c_str(), IO_READ);
    _image image(nullptr, false);
    if (picture->is_open) {
      image.DecodeStream(picture);
    } else {
      delete picture;
      image.MakeBuiltInPicture();
    }
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
    // Clamped, nearest-filtered and with only the top level uploaded; a texture from an earlier
    // Read is deleted first.
    UploadTexture2D(texture, &image, UPLOAD_CLAMP | UPLOAD_NEAREST | UPLOAD_TOP_LEVEL);
  }
  return true;
}

bool LoadFont(const char* name) {
  if (!name) return false;
  // A name that is already loaded returns false without a log, and the loaded font stays.
  if (font_map.count(name)) return false;
  _string path;
  path.Format("%s%s", kFontFolder, name);
  const _load_scope load(path.text);
  _stream stream(path.text, IO_READ);
  if (!stream.is_open) {
    engine_log("!warning: font %s not found.\n", name);
    return false;
  }
  auto font = std::make_unique<_bitmap_font>();
  // Page names are relative to the folder of the font file itself.
  _string folder;
  const char* slash = std::strrchr(path.text, '/');
  folder.Assign(path.text, static_cast<size_t>(slash - path.text) + 1);
  // Read has already logged the reason; the unique_ptr frees the font and nothing is added to the
  // map.
  if (!font->Read(stream, name, folder.text, true)) return false;
  font_map.emplace(name, std::move(font));
  return true;
}

_bitmap_font* FindFont(const char* name) {
  if (!name) return nullptr;
  auto it = font_map.find(name);
  return it == font_map.end() ? nullptr : it->second.get();
}

void LoadStartupFonts() {
  static const char* const names[] = {"verdana12.fnt",     "verdana12o.fnt", "arial12.fnt",       "tahoma12.fnt",
                                      "verdana16.fnt",     "verdana36.fnt",  "verdana36o.fnt",    "coalition24.fnt",
                                      "solitarium36.fnt",  "solitarium36o.fnt", kDisplayFontName};
  // Results are ignored; each missing or unusable font has already been logged by LoadFont or
  // Read.
  for (const char* name : names) LoadFont(name);
}
