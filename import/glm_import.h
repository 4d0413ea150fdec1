// Ghoul 2 GLM models: skinned surfaces of level of detail 0 whose vertices refer to the bones
// of a separate GLA skeleton, one mesh per visible surface with its bone palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class _stream;

// The pairs of a skin file: per line the last ',' counts as a blank and the line gives two
// words, surface name and texture name; lines without two words are left out.
std::vector<std::pair<std::string, std::string>> ReadGLMSkin(const char* text, size_t size);
// Surfaces the import has looked up in their skin file's lines: tests hold it to the surface
// count (each is one lookup, not a pass over the lines).
extern uint64_t glm_skin_probes;

// Imports path#0, path#1, ... for the surfaces that are shown, in file order. The skin file
// chooses the surfaces and their textures and makes the model skinned; without it the model
// imports without bones (logged). 0 when the file does not open, else 1.
int ImportGLM(const char* path, const char* skin_file);
// The same over a stream the caller opened for path.
int ImportGLMFrom(_stream& stream, const char* path, const char* skin_file);
// The same with the skin file's text given (null: no skin file).
int ImportGLMWithSkin(_stream& stream, const char* path, const char* skin_file, const char* skin_text,
                      size_t skin_size);
