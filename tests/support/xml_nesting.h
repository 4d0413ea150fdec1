// Documents whose deep nesting hides behind a construct that TinyXML ends sooner (or later) than
// a plain count of tags would: what the XML readers must refuse for its depth all the same.
#pragma once

#include <string>
#include <vector>

namespace tamber_test {

struct HiddenNesting {
  const char* what;
  std::string text;
};

// Each row opens depth elements that TinyXML nests inside one another.
inline std::vector<HiddenNesting> HiddenNestingDocuments(int depth) {
  auto repeat = [depth](const std::string& part) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += part;
    return out;
  };
  const std::string open = repeat("<a>");
  return {
      // An unknown node ends at the first '>', a declaration at the first '>' after its words.
      {"processing instruction without ?>", "<?x>" + open},
      {"declaration without ?>", "<?xml version=\"1.0\">" + open},
      {"processing instruction inside an element", "<r><?pi >" + open + "</r>"},
      // A character reference reads on to the next ';' after "#digits" or "x" and hex digits.
      {"decimal reference over a closing tag", "<r>" + repeat("<a>&#</a>#1;") + "</r>"},
      {"hexadecimal reference over a closing tag", "<r>" + repeat("<a>&#x</a>x1;") + "</r>"},
      // In UTF-8 (a declaration without an encoding) a lead byte takes the bytes after it.
      {"UTF-8 lead byte over a closing tag", "<?xml version=\"1.0\"?><r>" + repeat("<a>\xF0</a>") + "</r>"},
  };
}

}  // namespace tamber_test
