// docs/scripting.md against the engine: every registered script function has exactly one entry,
// every entry names a registered function, each entry's argument count is the count the
// function itself accepts (read from its misuse line in a real Lua state), and the documented
// global parameter defaults are the engine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/script_api.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;

// What an entry's "args" cell says: a set of exact counts, "N+" or "any".
struct _count_rule {
  std::set<int> exact;
  int at_least = -1;
  bool any = false;

  bool Accepts(int n) const { return any || exact.count(n) || (at_least >= 0 && n >= at_least); }
  int Largest() const {
    int largest = at_least;
    for (int n : exact) largest = std::max(largest, n);
    return largest;
  }
};

struct _entry {
  std::string name;
  std::string args;
  std::string arguments;
  int line = 0;
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(row.substr(1));
  while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

std::vector<std::string> ReferenceLines() {
  std::ifstream file(tamber_test::SourceDir() + "/docs/scripting.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Rows of the tables under "## Functions" whose first cell is a name in backticks.
std::vector<_entry> FunctionEntries() {
  std::vector<_entry> entries;
  bool in_functions = false;
  const std::vector<std::string> lines = ReferenceLines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("## ", 0) == 0) in_functions = line == "## Functions";
    if (!in_functions || line.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    _entry entry;
    entry.line = static_cast<int>(i + 1);
    if (cells.size() == 5 && cells[0].size() > 2 && cells[0].back() == '`') {
      entry.name = cells[0].substr(1, cells[0].size() - 2);
      entry.args = cells[1];
      entry.arguments = cells[2];
    }
    entries.push_back(entry);
  }
  return entries;
}

bool ParseCount(const std::string& text, _count_rule& rule) {
  if (text == "any") {
    rule.any = true;
    return true;
  }
  std::istringstream in(text);
  std::string word;
  bool expect_number = true;
  while (in >> word) {
    if (!expect_number) {
      if (word != "or") return false;
      expect_number = true;
      continue;
    }
    const bool plus = word.back() == '+';
    if (plus) word.pop_back();
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
    const int n = std::atoi(word.c_str());
    if (plus) {
      if (rule.at_least >= 0) return false;
      rule.at_least = n;
    } else {
      rule.exact.insert(n);
    }
    expect_number = false;
  }
  return !expect_number;
}

std::set<std::string> RegisteredNames() {
  tamber_test::Engine();
  size_t count = 0;
  const _script_function* table = ScriptFunctionTable(count);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) names.insert(table[i].name);
  return names;
}

std::string CallWithNils(const std::string& name, int count) {
  std::string call = "local r = " + name + "(";
  for (int i = 0; i < count; ++i) call += i ? ", nil" : "nil";
  return call + ")";
}

TEST(ScriptingReference, HasOneEntryForEachOfThe213RegisteredFunctionsAndNoOther) {
  const std::set<std::string> registered = RegisteredNames();
  EXPECT_EQ(registered.size(), 213u);
  const std::vector<_entry> entries = FunctionEntries();
  ASSERT_FALSE(entries.empty()) << "docs/scripting.md has no function tables";

  std::map<std::string, int> documented;
  for (const _entry& e : entries) {
    if (e.name.empty()) {
      ADD_FAILURE() << "docs/scripting.md:" << e.line << ": a function row needs five cells, the name in backticks";
      continue;
    }
    if (documented.count(e.name))
      ADD_FAILURE() << "docs/scripting.md:" << e.line << ": " << e.name << " is also documented on line "
                    << documented[e.name];
    documented[e.name] = e.line;
    if (!registered.count(e.name))
      ADD_FAILURE() << "docs/scripting.md:" << e.line << ": " << e.name << " is no registered script function";
  }
  for (const std::string& name : registered)
    if (!documented.count(name)) ADD_FAILURE() << name << " has no entry in docs/scripting.md";
}

TEST(ScriptingReference, EachEntrysArgumentCountIsTheOneTheFunctionAccepts) {
  const std::set<std::string> registered = RegisteredNames();
  int checked = 0;
  for (const _entry& e : FunctionEntries()) {
    if (!registered.count(e.name)) continue;  // reported by the test above
    _count_rule rule;
    if (!ParseCount(e.args, rule)) {
      ADD_FAILURE() << "docs/scripting.md:" << e.line << ": " << e.name << ": unreadable args \"" << e.args
                    << "\" (write 2, 2 or 3, 2+ or any)";
      continue;
    }
    // A function that takes nothing says so in words; one that takes something names it.
    const bool takes_nothing = !rule.any && rule.at_least < 0 && rule.exact == std::set<int>{0};
    EXPECT_EQ(e.arguments == "none", takes_nothing) << "docs/scripting.md:" << e.line << ": " << e.name
                                                    << " args " << e.args << " but arguments \"" << e.arguments
                                                    << "\"";

    const std::string prefix = "'" + e.name + "' : function does not take ";
    // Counts from none to one past the largest documented one; "any" is tried with one. Nil
    // arguments make an accepted call stop at its first argument check, so only a call with no
    // arguments at all would do real work: that one is not made when it is accepted.
    const int last = rule.any ? 1 : rule.Largest() + 1;
    for (int n = rule.any ? 1 : 0; n <= last; ++n) {
      const bool accepted = rule.Accepts(n);
      if (accepted && n == 0) continue;
      LogCapture log;
      Lua(CallWithNils(e.name, n));
      std::vector<std::string> count_lines;
      for (const std::string& line : log.Lines())
        if (line.rfind(prefix, 0) == 0) count_lines.push_back(line);
      if (accepted) {
        EXPECT_TRUE(count_lines.empty()) << "docs/scripting.md:" << e.line << ": " << e.name << " with " << n
                                         << " arguments (documented: " << e.args << ") logged " << count_lines[0];
        continue;
      }
      std::string expected = prefix + std::to_string(n) + " arguments,\n";
      if (rule.at_least >= 0 && n < rule.at_least)
        expected = prefix + std::to_string(n) + " arguments - " + std::to_string(rule.at_least) +
                   " required at least.\n";
      if (count_lines.size() != 1) {
        ADD_FAILURE() << "docs/scripting.md:" << e.line << ": " << e.name << " with " << n
                      << " arguments (documented: " << e.args << ") logged " << count_lines.size()
                      << " count lines:\n"
                      << log.All();
        continue;
      }
      EXPECT_EQ(count_lines[0], expected) << "docs/scripting.md:" << e.line;
      ++checked;
    }
  }
  // Text the nil calls queued (ShowClassInformation) must not reach another test's frame.
  ClearTextQueue();
  EXPECT_GT(checked, 213);
}

// Script files the reference sends readers to ("data://scripts/x.lua" or "gamedata/scripts/x.lua")
// are in the repository's gamedata/, and tools it names are in tools/.
TEST(ScriptingReference, NamedScriptsAndToolsExist) {
  int named = 0;
  for (const std::string& line : ReferenceLines()) {
    for (const std::string prefix : {"data://scripts/", "gamedata/scripts/", "tools/"}) {
      for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
        if (prefix == "tools/" && at > 0 && line[at - 1] != '`') continue;
        size_t end = at + prefix.size();
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' ||
                                     line[end] == '.' || line[end] == '/'))
          ++end;
        std::string file = line.substr(at + prefix.size(), end - at - prefix.size());
        while (!file.empty() && file.back() == '.') file.pop_back();
        // Patterns ("x.lua", "<script name>.lua") name no file; the dialogue file is the user's.
        const bool script = file.size() > 4 && (file.compare(file.size() - 4, 4, ".lua") == 0 ||
                                                 file.compare(file.size() - 3, 3, ".sh") == 0);
        if (!script || file == "x.lua") continue;
        const std::string path = tamber_test::SourceDir() + (prefix == "tools/" ? "/tools/" : "/gamedata/scripts/") + file;
        EXPECT_TRUE(std::ifstream(path).good()) << "docs/scripting.md names " << prefix << file << ", not in " << path;
        ++named;
      }
    }
  }
  EXPECT_GE(named, 3);
}

TEST(ScriptingReference, DocumentedGlobalParameterDefaultsAreTheEngines) {
  tamber_test::Engine();
  const _global_parameters saved = global_parameters;
  ResetGlobalParameters();
  const _global_parameters defaults = global_parameters;
  global_parameters = saved;

  int rows = 0;
  bool in_table = false;
  for (const std::string& line : ReferenceLines()) {
    if (line.rfind("## ", 0) == 0) in_table = line == "## Global parameters";
    if (!in_table || (line.rfind("| f[", 0) != 0 && line.rfind("| u[", 0) != 0)) continue;
    const std::vector<std::string> cells = Cells(line);
    ASSERT_GE(cells.size(), 3u) << line;
    const bool is_float = cells[0][0] == 'f';
    const int index = std::atoi(cells[0].c_str() + 2);
    ASSERT_GE(index, 0) << line;
    ASSERT_LT(index, is_float ? kGlobalFloatCount : kGlobalUnsignedCount) << line;
    if (is_float)
      EXPECT_FLOAT_EQ(std::strtof(cells[1].c_str(), nullptr), defaults.f[index]) << line;
    else
      EXPECT_EQ(std::strtoul(cells[1].c_str(), nullptr, 10), defaults.u[index]) << line;
    ++rows;
  }
  EXPECT_GE(rows, 40);
}

}  // namespace
