// The growth tool: for each reader and each script call over loaded content, it writes inputs
// where each record kind, and each pair of kinds, grows 1x, 2x, 4x and 8x, runs them in this
// process and prints time and peak memory per doubling. A step above 2.5x is a fault: some work
// grows faster than the file.
//
// A family of cases lives in a file of its own here and registers them with a static
// growth::_registrar.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace growth {

using _counts = std::vector<uint32_t>;

struct _case {
  std::string name;                // reader or call, e.g. "obj" or "legacy/AutofabricateRooms"
  std::vector<std::string> kinds;  // record kinds the input is made of
  _counts base;                    // how many of each kind at 1x (8x should stay near 2 MB)
  // The input holding counts[k] records of kind k.
  std::function<std::string(const _counts& counts)> make;
  // Runs the reader or call over the input in this process and releases what it made. Cases that
  // go through the engine write the input under DataRoot() first (WriteData).
  std::function<void(const std::string& input)> run;
  bool engine = false;  // needs the facade (GL context and data folder) before it runs
  // Untimed work around each run: what the run works over (a scene to save) and its removal.
  std::function<void(const std::string& input)> prepare, finish;
};

void Register(_case c);

struct _registrar {
  explicit _registrar(void (*add)()) { add(); }
};

// The facade's data root (ends with '/'); starts the facade on first use.
const std::string& DataRoot();
// Runs a Lua line in the facade and returns its result text.
std::string Lua(const std::string& line);
// Writes bytes to DataRoot() + relative (folders made) and returns "data://" + relative.
std::string WriteData(const std::string& relative, const std::string& bytes);
// Removes DataRoot() + relative and every file beside it whose name starts with the file's name
// (import caches such as "x.obj#0").
void RemoveData(const std::string& relative);
// A fresh name on every call ("growth/<stem>_<n><extension>"), so no cache of an earlier run
// answers for the next one.
std::string FreshName(const std::string& stem, const std::string& extension);

}  // namespace growth
