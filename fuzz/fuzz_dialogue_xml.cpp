// Dialogue building from XML for a fixed name and for the first id the text names, then the
// text, selection and paragraph moves on what was built.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/stream.h"
#include "gameplay/dialogue.h"

namespace {

void Exercise(const std::string& path, const char* name) {
  _dialogue* d = BuildDialogue(path.c_str(), name);
  if (!d) __builtin_trap();
  _string text;
  for (int step = 0; step < 4; ++step) {
    d->BuildText(text);
    d->MoveSelection(step % 2 ? -1 : 1);
    d->GotoParagraph(nullptr);
    d->GotoParagraph("p1");
  }
  delete d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_dialogue_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return "file://" + std::string(name);
  }();
  FILE* f = std::fopen(path.c_str() + 7, "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Exercise(path, "d");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t at = text.find("id=\"");
  if (at != std::string::npos) {
    const size_t end = text.find('"', at + 4);
    if (end != std::string::npos) Exercise(path, text.substr(at + 4, end - at - 4).c_str());
  }
  return 0;
}
