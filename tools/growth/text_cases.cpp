// The formatter every log line, save line and script text goes through, with formats a script or
// a data file may give (a legacy level's room name format, say).
#include <string>

#include "core/format.h"
#include "growth.h"

namespace growth {
namespace {

// kinds: conversions, literal bytes between them, field width, precision.
std::string MakeFormat(const _counts& n) {
  std::string out;
  for (uint32_t i = 0; i < n[0]; ++i) {
    out += std::string(n[1], 'a');
    out += "%" + std::to_string(n[2]) + "." + std::to_string(n[3]) + (i % 2 ? "f" : "d");
  }
  return out;
}

void AddCases() {
  Register({"format/text",
            {"conversions", "literals", "width", "precision"},
            {2000, 20, 100, 10},
            MakeFormat,
            [](const std::string& format) {
              // Arguments of the kind each conversion takes, alternating.
              static char out[4096];
              const std::string whole = format;
              size_t at = 0;
              for (int i = 0;; ++i) {
                const size_t next = whole.find('%', at + 1);
                const std::string piece = whole.substr(at, next == std::string::npos ? std::string::npos : next - at);
                if (piece.find('f') != std::string::npos)
                  FormatTextF(out, sizeof out, piece.c_str(), 1.5);
                else
                  FormatTextF(out, sizeof out, piece.c_str(), 7);
                if (next == std::string::npos) break;
                at = next;
              }
            }});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
