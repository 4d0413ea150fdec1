// The ".fnt" reader, from memory and without GL (pages are checked, not loaded), then the
// layout of a text in the font read. Input: descriptor bytes, a NUL, the text bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/stream.h"
#include "scene/bitmap_font.h"
#include "scene/text_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t descriptor = split ? static_cast<size_t>(split - data) : size;
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(descriptor));
  _bitmap_font font;
  if (!font.Read(stream, "fuzz.fnt", "data://fonts/", false)) return 0;
  const std::string text = split ? std::string(reinterpret_cast<const char*>(split + 1), size - descriptor - 1)
                                 : std::string("Hello <red>AV\xe9\n<burgundy>x");
  static _text_queue_entry entry;
  LayoutText(entry, font, text.c_str(), 0.5f);
  return 0;
}
