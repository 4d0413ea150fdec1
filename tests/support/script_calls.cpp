/*
 * WithIds puts object ids in place of {key} marks in Lua text. LogsOneLine and RefusedWithLine run
 * text through the caller's runner while a LogCapture is in place. They then compare the captured
 * lines with the one expected line, and a failure carries the Lua text and everything that was
 * wrong.
 */
#include "support/script_calls.h"

#include "support/harness.h"

namespace tamber_test {

std::string WithIds(std::string text, const std::map<std::string, const _class*>& objects) {
  for (const auto& [key, object] : objects) {
    const std::string mark = "{" + key + "}";
    // Only objects the text names are read: the others may be gone already.
    if (text.find(mark) == std::string::npos) continue;
    const std::string id = std::to_string(object->id);
    // Each search starts again from the front. An id is only digits, so a replacement can never
    // form another mark.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), id);
  }
  return text;
}

namespace {

// What is wrong with the lines of a call that should have logged just `line`; empty when right.
std::string WrongLines(const LogCapture& log, const std::string& line) {
  if (log.Lines().size() != 1) return "\n  logged " + std::to_string(log.Lines().size()) + " lines:\n" + log.All();
  if (log.Lines()[0] != line) return "\n  logged: " + log.Lines()[0] + "  expected: " + line;
  return "";
}

}  // namespace

::testing::AssertionResult LogsOneLine(const std::function<std::string(const std::string&)>& run,
                                       const std::string& lua, const std::string& line) {
  // The capture is created before run, so the lines checked are the ones this call logs.
  LogCapture log;
  run(lua);
  const std::string wrong = WrongLines(log, line);
  if (!wrong.empty()) return ::testing::AssertionFailure() << lua << wrong;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RefusedWithLine(const std::function<std::string(const std::string&)>& run,
                                           const std::string& call, const std::string& line) {
  LogCapture log;
  // The script turns the call's result into 'nil' or 'value'. A refused call must give "nil "
  // exactly, trailing space included.
  const std::string result = run("local r = " + call + " return r == nil and 'nil' or 'value'");
  std::string wrong;
  if (result != "nil ") wrong += "\n  gave a value back: " + result;
  // A returned value and wrong log lines are reported together, in one message.
  wrong += WrongLines(log, line);
  if (!wrong.empty()) return ::testing::AssertionFailure() << call << wrong;
  return ::testing::AssertionSuccess();
}

}  // namespace tamber_test
