/*
 * Collects screen texts during a frame and draws them together in one pass. QueueText finds the
 * font, has LayoutText build glyph quads into the next free slot of text_queue, then places the
 * entry by its alignment. DrawTextQueue draws every queued entry in queue order under a pixel
 * projection whose origin is the top-left corner, each optionally over a grey box. ClearTextQueue
 * empties the queue and re-arms the one-time warnings; slots keep their buffers and are
 * overwritten when reused.
 */
#include "scene/text_queue.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "core/engine_globals.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/bitmap_font.h"

_text_queue_entry text_queue[kTextQueueSize];
uint32_t text_queue_count = 0;

// Colours are RGB in 0..1. ParseColourTag tries these in order and matches the whole tag text,
// brackets included.
const _colour_tag colour_tags[kColourTagCount] = {
    {"<white>", 1.0f, 1.0f, 1.0f},   {"<red>", 1.0f, 0.0f, 0.0f},     {"<green>", 0.0f, 1.0f, 0.0f},
    {"<blue>", 0.0f, 0.0f, 1.0f},    {"<gray>", 0.75f, 0.75f, 0.75f}, {"<black>", 0.0f, 0.0f, 0.0f},
    {"<orange>", 1.0f, 0.5f, 0.0f},  {"<cyan>", 0.0f, 1.0f, 1.0f},    {"<yellow>", 1.0f, 1.0f, 0.0f},
    {"<pink>", 1.0f, 0.5f, 0.5f},    {"<burgundy>", 0.55f, 0.0f, 0.125f},
};

namespace {

// The matrix stack that text drawing loads, pushes and pops.
constexpr int kTextMatrixStack = 6;

// Refusals are logged once between two clears, so a script that overfills the queue every
// frame logs one line a frame.
bool full_reported = false;
bool too_long_reported = false;

// Alignment 1 measures from the right or bottom edge and 2 centres. With screen 800, size 100 and
// position 10, case 1 gives 710 and case 2 gives 360; any other value keeps the position as a left
// or top offset.
float Align(float position, int32_t alignment, float screen, float size) {
  switch (alignment) {
    case 1: return position + (screen - size);
    case 2: return position + (screen - size) * 0.5f;
    default: return position;
  }
}

}  // namespace

// Returns the tag length minus one, so the caller's own loop increment lands just past the '>'.
// "<red>" returns 4. It returns 0 when nothing matches and then leaves the colour unchanged; alpha
// in colour[3] is never touched.
int ParseColourTag(float colour[3], const char* position, const char* end) {
  if (!position || !end || position >= end || *position != '<') return 0;
  const size_t available = static_cast<size_t>(end - position);
  for (const _colour_tag& tag : colour_tags) {
    const size_t length = std::strlen(tag.tag);
    if (length <= available && std::memcmp(position, tag.tag, length) == 0) {
      colour[0] = tag.red;
      colour[1] = tag.green;
      colour[2] = tag.blue;
      return static_cast<int>(length) - 1;
    }
  }
  return 0;
}

bool LayoutText(_text_queue_entry& entry, _bitmap_font& font, const char* text, float alpha) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  // Nothing is modified on refusal, so the entry keeps its previous layout.
  if (length > kMaxQueuedTextLength) return false;
  const uint32_t n = static_cast<uint32_t>(length);

  // Copied first and read from the copy: the caller's text may be this entry's old one.
  entry.text.Assign(text, length);
  text = entry.text.text;
  const char* end = text + n;
  // Sized for every byte, tag and newline bytes included, so a glyph's quad sits at the same index
  // as its byte.
  entry.vertices.Resize(4 * n);
  entry.indices.Resize(6 * n);
  entry.texture = font.texture;
  float colour[4] = {1.0f, 1.0f, 1.0f, alpha};
  const float line_height = static_cast<float>(font.line_height);
  float pen_x = 0.0f;
  // The pen starts one line down. Each newline adds another line_height and returns the pen to x
  // 0.
  float pen_y = line_height;
  float width = 0.0f;

  for (uint32_t i = 0; i < n; ++i) {
    const int tag = ParseColourTag(colour, text + i, end);
    if (tag) {
      i += static_cast<uint32_t>(tag);
      continue;
    }
    // Bytes above 127 (ISO 8859-1) index glyphs 128..255.
    const uint8_t code = static_cast<uint8_t>(text[i]);
    const _bitmap_glyph& glyph = font.Glyph(code);
    if (code == '\n') {
      // The width is the widest line, not the last one.
      width = std::fmax(width, pen_x);
      pen_x = 0.0f;
      pen_y += line_height;
      continue;
    }
    _mesh_vertex* v = &entry.vertices[4 * i];
    for (int c = 0; c < 4; ++c) {
      v[c] = glyph.corners[c];
      v[c].position[0] += pen_x;
      v[c].position[1] += pen_y;
      // The colour rides in the vertex normal field, which DrawTextQueue feeds to ATTRIBUTE_COLOR.
      std::memcpy(v[c].normal, colour, sizeof colour);
    }
    uint16_t* index = &entry.indices[6 * i];
    const uint16_t first = static_cast<uint16_t>(4 * i);
    // Two triangles per quad, (0,1,2) and (0,2,3).
    index[0] = first;
    index[1] = static_cast<uint16_t>(first + 1);
    index[2] = static_cast<uint16_t>(first + 2);
    index[3] = first;
    index[4] = static_cast<uint16_t>(first + 2);
    index[5] = static_cast<uint16_t>(first + 3);
    // The next byte may open a tag or be the terminating zero; neither has kerning stored
    // unless the file says so.
    const uint8_t next = static_cast<uint8_t>(text[i + 1]);
    // Kerning is keyed by the byte that follows, so a pair split by a tag is looked up against the
    // tag's '<'.
    auto kerning = glyph.kerning.find(next);
    pen_x += static_cast<float>(glyph.xadvance) +
             (kerning == glyph.kerning.end() ? 0.0f : static_cast<float>(kerning->second));
  }
  entry.width = std::fmax(width, pen_x);
  // With line_height 32 and base 26, a single line gives 32 + 32 - 26 = 38.
  entry.height = pen_y + line_height - static_cast<float>(font.base);
  return true;
}

// Returns false for an unknown font, a full queue or a text that is too long. The slot is claimed
// only on success, so a refused text leaves it free.
bool QueueText(const char* text, const char* font_name, float alpha, bool background, float x, float y,
               int32_t horizontal_alignment, int32_t vertical_alignment) {
  _bitmap_font* font = FindFont(font_name);
  if (!font) return false;
  if (text_queue_count >= kTextQueueSize) {
    if (!full_reported)
      engine_log("!warning: text queue full (%u texts), further texts dropped until it is drawn.\n",
                 kTextQueueSize);
    full_reported = true;
    return false;
  }
  _text_queue_entry& entry = text_queue[text_queue_count];
  if (!LayoutText(entry, *font, text, alpha)) {
    if (!too_long_reported)
      engine_log("!warning: text of %zu characters not queued, at most %u fit one draw.\n", text ? std::strlen(text) : 0,
                 kMaxQueuedTextLength);
    too_long_reported = true;
    return false;
  }
  // Must follow LayoutText, because alignment needs the laid-out size.
  entry.x = Align(x, horizontal_alignment, static_cast<float>(screen_size.width), entry.width);
  entry.y = Align(y, vertical_alignment, static_cast<float>(screen_size.height), entry.height);
  entry.horizontal_alignment = horizontal_alignment;
  entry.vertical_alignment = vertical_alignment;
  entry.background = background ? 1 : 0;
  ++text_queue_count;
  return true;
}

void DrawTextQueue() {
  if (text_queue_count == 0) return;
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  const _glsl_program* font = GetGlslProgram(PROGRAM_FONT);
  // A missing font program still lets background boxes draw.
  if (!font && ReportOnce(text_queue, "no font program"))
    engine_log("!warning: the font program is missing, screen text is not drawn.\n");

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  LoadIdentity(kTextMatrixStack);
  Ortho(kTextMatrixStack, 0.0f, static_cast<float>(screen_size.width), static_cast<float>(screen_size.height), 0.0f,
        -1.0f, 1.0f);
  // Client-side arrays: no vertex array object or buffer may be bound.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  for (uint32_t e = 0; e < text_queue_count; ++e) {
    const _text_queue_entry& entry = text_queue[e];
    PushMatrix(kTextMatrixStack);
    // Truncating puts the entry's origin on a whole pixel.
    Translate(kTextMatrixStack, std::trunc(entry.x), std::trunc(entry.y), 0.0f);
    _mat4 mvp;
    GetMatrix(kTextMatrixStack, mvp);

    if (entry.background && simple) {
      const float box[8] = {0.0f, 0.0f, entry.width, 0.0f, 0.0f, entry.height, entry.width, entry.height};
      glUseProgram(simple->program);
      glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, mvp.m);
      // The colour array is disabled here, so this constant half-transparent grey applies to the
      // whole box.
      glVertexAttrib4f(ATTRIBUTE_COLOR, 0.5f, 0.5f, 0.5f, 0.5f);
      glEnableVertexAttribArray(ATTRIBUTE_POSITION);
      glVertexAttribPointer(ATTRIBUTE_POSITION, 2, GL_FLOAT, GL_FALSE, 0, box);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    }

    // A font whose page was refused has no texture: its glyphs are not drawn.
    if (font && entry.texture && entry.indices.count) {
      const _mesh_vertex* v = entry.vertices.data;
      glUseProgram(font->program);
      glUniformMatrix4fv(font->mvp, 1, GL_FALSE, mvp.m);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, entry.texture);
      glUniform1i(font->color_map, 0);
      glEnableVertexAttribArray(ATTRIBUTE_POSITION);
      glEnableVertexAttribArray(ATTRIBUTE_TEXCOORD);
      glEnableVertexAttribArray(ATTRIBUTE_COLOR);
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), v->position);
      glVertexAttribPointer(ATTRIBUTE_TEXCOORD, 2, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), v->uv0);
      glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), v->normal);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(entry.indices.count), GL_UNSIGNED_SHORT, entry.indices.data);
      glDisableVertexAttribArray(ATTRIBUTE_POSITION);
      glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
      glDisableVertexAttribArray(ATTRIBUTE_COLOR);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    PopMatrix(kTextMatrixStack);
  }
  glDisable(GL_BLEND);
  glUseProgram(0);
}

void ClearTextQueue() {
  // Buffers are not freed; the next QueueText overwrites them from slot 0.
  text_queue_count = 0;
  full_reported = false;
  too_long_reported = false;
}
