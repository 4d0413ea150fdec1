// Bitmap fonts: a text descriptor (".fnt") listing glyph rectangles on one page picture,
// loaded once by name from "data://fonts/" into font_map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "scene/mesh_vertex.h"

class _stream;

// Largest page side, line height, offset or advance a font file may state.
constexpr int32_t kMaxFontSide = 16384;
// Largest page count a font file may state (the engine keeps one page texture).
constexpr int32_t kMaxFontPages = 256;
// Character codes the text code can reach (one byte each).
constexpr int32_t kFontCharacterCount = 256;

struct _bitmap_glyph {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t xoffset = 0, yoffset = 0, xadvance = 0;
  int32_t page = 0;
  // Amount by the following character's code.
  std::map<int32_t, int16_t> kerning;
  // Quad corners in pen-relative pixels, y down, baseline at y = 0; zero for an empty glyph.
  _mesh_vertex corners[4] = {};
};

class _bitmap_font {
public:
  _bitmap_font() = default;
  _bitmap_font(const _bitmap_font&) = delete;
  _bitmap_font& operator=(const _bitmap_font&) = delete;
  // Leaves the page texture alone: fonts live until unload, when the GL context is gone.
  ~_bitmap_font() = default;

  // Reads a descriptor. name is used in log lines; page names are joined to folder. Each page
  // id takes one page line (further ones are left out); the last page line's picture is read
  // once, after the whole file. With load_pages false the page lines are checked but no
  // picture is read or uploaded (no GL needed). False (logged) when the file is not a usable
  // font; any texture made is freed.
  bool Read(_stream& stream, const char* name, const char* folder, bool load_pages);

  // The glyph of a character, adding an empty one when the font lacks it.
  _bitmap_glyph& Glyph(uint8_t code);
  // Kerning between first and the following character, 0 when none.
  int32_t Kerning(uint8_t first, uint8_t second) const;

  int32_t base = 0;
  int32_t line_height = 0;
  int32_t scale_width = 0;
  int32_t scale_height = 0;
  int32_t pages = 0;
  std::map<int32_t, _bitmap_glyph> glyphs;
  uint32_t texture = 0;  // page texture; 0 when the page was refused or never named
};

// Fonts by the file name given to LoadFont (without the folder); emptied at unload.
extern std::map<std::string, std::unique_ptr<_bitmap_font>> font_map;

// Loads "data://fonts/<name>" into font_map. False when the file does not open, is not a
// usable font, or a font of that name is already loaded.
bool LoadFont(const char* name);
_bitmap_font* FindFont(const char* name);
// The facade's start-up fonts, in order; the last is the dialogue view's display font.
void LoadStartupFonts();
// Name of the 96-pixel outlined display font of the dialogue view.
extern const char* const kDisplayFontName;

// True when a page name taken from a font file stays inside its folder: not empty, no ".."
// element, no leading '/', no protocol or drive (':'). Backslashes count as '/'.
bool IsConfinedFontPageName(const char* name);
