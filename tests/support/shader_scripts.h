// Level shader scripts parsed from text, owned for a test's span.
#pragma once

#include <string>

#include "core/stream.h"
#include "import/shader_script.h"

namespace tamber_test {

// Owns the shaders ParseShaderScript appends. The destructor deletes each one and frees the array,
// and copying is deleted so no shader is deleted twice.
struct ParsedShaders {
  explicit ParsedShaders(const std::string& text) {
    _stream stream(static_cast<const void*>(text.data()), static_cast<uint32_t>(text.size()));
    ParseShaderScript(shaders, &stream);
  }
  ~ParsedShaders() {
    for (_bsp_shader* s : shaders) delete s;
    shaders.Free();
  }
  ParsedShaders(const ParsedShaders&) = delete;
  ParsedShaders& operator=(const ParsedShaders&) = delete;
  // Null when the text gave no shader.
  const _bsp_shader* First() const { return shaders.count ? shaders[0] : nullptr; }

  _array<_bsp_shader*> shaders;
};

}  // namespace tamber_test
