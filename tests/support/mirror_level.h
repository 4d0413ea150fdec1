// A crafted level of many portal faces: every face in one leaf, no visibility data, the eye at
// the player start (the origin, 40 up, facing +x) seeing them all on a quad 32 units ahead.
// Used by the tests of a frame's mirror views and by tools/mirror_level (the hostile case).
#pragma once

#include <cstdint>
#include <string>

#include "support/bsp_writer.h"

namespace tamber_test {

// Shader 0 is an opaque wall, shader 1 the portal shader of kMirrorShaderScript.
// one_plane: every face names the same four vertices (one plane, one quad); otherwise face k is
// a quad of its own at x = 32 + k / 64 (a plane of its own each). backdrop: a wall of shader 0
// at x = -24, behind the eye, which the mirror view shows.
BspDescription MirrorLevel(uint32_t faces, bool one_plane, bool backdrop);
extern const char* const kMirrorShaderScript;

// Writes folder/maps/mirrors.bsp and folder/scripts/mirrors.shader; false when a file could not
// be written.
bool WriteMirrorLevel(const std::string& folder, uint32_t faces, bool one_plane, bool backdrop);

}  // namespace tamber_test
