// Screen text: texts are laid out into glyph quads when queued and drawn in one pass at the
// end of the frame, in screen pixels (y down), with inline colour tags such as "<red>".
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "scene/mesh_vertex.h"

class _bitmap_font;

constexpr uint32_t kTextQueueSize = 128;
// Longest text one entry takes: its quads are drawn with 16-bit indices, 4 vertices a byte.
constexpr uint32_t kMaxQueuedTextLength = 65536 / 4;

struct _text_queue_entry {
  float x = 0.0f, y = 0.0f;  // top-left corner after alignment
  int32_t horizontal_alignment = 0;
  int32_t vertical_alignment = 0;
  uint8_t background = 0;
  _string text;
  _fixed_array<_mesh_vertex> vertices;  // 4 a character; the normal slot holds the RGBA colour
  _fixed_array<uint16_t> indices;       // 6 a character
  float width = 0.0f, height = 0.0f;
  uint32_t texture = 0;
};

extern _text_queue_entry text_queue[kTextQueueSize];
extern uint32_t text_queue_count;

struct _colour_tag {
  const char* tag;
  float red, green, blue;
};
constexpr int kColourTagCount = 11;
extern const _colour_tag colour_tags[kColourTagCount];

// When a tag starts at position and ends before end, sets colour[0..2] and returns the tag
// length minus 1; else 0.
int ParseColourTag(float colour[3], const char* position, const char* end);

// Lays text out in font (pen from the top-left, colour tags, kerning, line feeds) into
// entry's text, vertices, indices, width and height, and takes the font's texture. False
// (entry untouched) when the text is longer than kMaxQueuedTextLength.
bool LayoutText(_text_queue_entry& entry, _bitmap_font& font, const char* text, float alpha);

// Lays the text out and appends it to the queue. Alignment 0 puts the corner at (x, y);
// 1 measures x and y back from the right and bottom screen edges; 2 centres and offsets by
// them. False (nothing queued) when the font is not loaded, the text is too long or the
// queue is full.
bool QueueText(const char* text, const char* font_name, float alpha, bool background, float x, float y,
               int32_t horizontal_alignment, int32_t vertical_alignment);
// Draws every queued text: backgrounds with program 0, glyphs with program 128.
void DrawTextQueue();
void ClearTextQueue();
