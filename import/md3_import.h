// Quake III MD3 models (version 15): one mesh per surface from the first animation frame,
// each with a material built from its shader name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class _gmaterial2;
class _stream;

// The material named name, or a new one of that name with the images of base (the stream's
// folder + base's file name without extension): colour, a normal map derived from it,
// "_spec", and "_glow" (else "_glw") with floats 20 to 22 at 1 when it exists.
_gmaterial2* GetSurfaceMaterial(_stream& stream, const char* name, const char* base);

// Pairs of surface name and texture name, ',' between them, one pair a line. The import reads
// the skin file this way and uses nothing of it (reading it lists it among the used files).
std::vector<std::pair<std::string, std::string>> ReadSkinPairs(const char* text, size_t size);

// Imports the model at path: path#0, path#1, ... for the surfaces with triangles, in file
// order, each with the information text "nv: %u, ni: %u". 0 when the file does not open, is
// shorter than its header or is not version 15; else 1.
int ImportMD3(const char* path, const char* skin_file);
// The same over a stream the caller opened for path.
int ImportMD3From(_stream& stream, const char* path, const char* skin_file);
