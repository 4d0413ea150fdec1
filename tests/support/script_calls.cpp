#include "support/script_calls.h"

#include "support/harness.h"

namespace tamber_test {

std::string WithIds(std::string text, const std::map<std::string, const _class*>& objects) {
  for (const auto& [key, object] : objects) {
    const std::string mark = "{" + key + "}";
    const std::string id = std::to_string(object->id);
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), id);
  }
  return text;
}

::testing::AssertionResult RefusedWithLine(const std::function<std::string(const std::string&)>& run,
                                           const std::string& call, const std::string& line) {
  LogCapture log;
  const std::string result = run("local r = " + call + " return r == nil and 'nil' or 'value'");
  std::string wrong;
  if (result != "nil ") wrong += "\n  gave a value back: " + result;
  if (log.Lines().size() != 1) wrong += "\n  logged " + std::to_string(log.Lines().size()) + " lines:\n" + log.All();
  else if (log.Lines()[0] != line) wrong += "\n  logged: " + log.Lines()[0] + "  expected: " + line;
  if (!wrong.empty()) return ::testing::AssertionFailure() << call << wrong;
  return ::testing::AssertionSuccess();
}

}  // namespace tamber_test
