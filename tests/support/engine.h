// The facade for tests: constructed once per process, on first use, over a private copy of
// gamedata/ so tests may write data files freely.
#pragma once

#include <string>
#include <vector>

#include "engine/tamber_sdk.h"

namespace tamber_test {

// The per-process data root (ends with '/'): a copy of the repository's gamedata/.
const std::string& DataRoot();
// Constructs the facade with datapath = DataRoot() (after making the GL and AL contexts
// current) and returns it.
tamberSDK& Engine();
// Log lines written while the facade was constructed.
const std::vector<std::string>& StartupLog();
// Runs Lua text through ConsoleCommand("%s"-free) and returns the result text.
std::string Lua(const std::string& lua);

}  // namespace tamber_test
