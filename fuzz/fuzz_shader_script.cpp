// Input: the text of a level material script. Every shader has a name without blanks, at most
// the game's stages and tcMod lines, and blend names translate; with a filter, the shaders kept
// are those it took.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/stream.h"
#include "import/shader_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  _array<_bsp_shader*> shaders;
  ParseShaderScript(shaders, &stream);
  for (_bsp_shader* shader : shaders) {
    if (shader->name.Empty() || std::strpbrk(shader->name.text, " \t\r\n")) std::abort();
    if (shader->stages.count > kBspMaxStages) std::abort();
    for (_bsp_shader_stage* stage : shader->stages) {
      if (stage->tcmods.count > kBspMaxTcMods) std::abort();
      BlendFactorFromName(stage->blend_source);
      BlendFactorFromName(stage->blend_destination);
      if (stage->rgb_wave.form < 0 || stage->rgb_wave.form > BSP_WAVE_NONE) std::abort();
    }
    delete shader;
  }
  shaders.Free();
  // A level's filter: only the names it wants, each once, are kept.
  _stream again(static_cast<const void*>(data), static_cast<uint32_t>(size));
  std::set<std::string> taken;
  ParseShaderScript(shaders, &again, [&taken](const char* name, size_t length) {
    return length % 2 == 0 && taken.emplace(name, length).second;
  });
  if (shaders.count != taken.size()) std::abort();
  for (_bsp_shader* shader : shaders) {
    if (shader->name.length % 2 || !taken.count(shader->name.text)) std::abort();
    delete shader;
  }
  shaders.Free();
  return 0;
}
