// The OpenArena packages (Debian's openarena-*-data, -maps, -textures, -players) as test
// data: their pk3 archives unpacked once per build directory.
#pragma once

#include <string>

namespace tamber_test {

// Folder holding every pk3 of the installed OpenArena base game unpacked in the game's
// order (sorted by archive name, later archives replacing earlier files), e.g.
// OpenArenaFolder() + "maps/oa_dm1.bsp". Ends with '/'. The first call in a build unpacks
// (a few seconds); concurrent test programs wait for it. When the packages or unzip are
// missing it reports a test failure (tools/deps.sh installs them) and returns "".
std::string OpenArenaFolder();

}  // namespace tamber_test
