// Helpers for tests that drive script functions: object ids put into Lua text, and the check
// that a misused call is refused with its one log line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/class_registry.h"

namespace tamber_test {

// Replaces every {key} in text by the id of the object the map gives for key.
std::string WithIds(std::string text, const std::map<std::string, const _class*>& objects);

// Runs the Lua text through run and succeeds when it logs exactly one line, `line`.
::testing::AssertionResult LogsOneLine(const std::function<std::string(const std::string&)>& run,
                                       const std::string& lua, const std::string& line);

// Runs "local r = CALL" through run (Lua, or a fixture's own runner) and succeeds when the call
// gives nothing back and logs exactly one line, `line`.
::testing::AssertionResult RefusedWithLine(const std::function<std::string(const std::string&)>& run,
                                           const std::string& call, const std::string& line);

}  // namespace tamber_test
