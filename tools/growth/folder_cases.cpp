// Folder spellings of the shared-picture lookup: a material script that names a missing picture
// through many spellings of one folder ("./" repeated), in a folder of many files. A folder is
// listed once for all its spellings; a name missed once is not looked for again.
#include <filesystem>
#include <string>

#include "core/class_registry.h"
#include "growth.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"

namespace growth {
namespace {

// kinds: calls, files in the folder, spellings (call i goes through i % spellings copies of
// "./"). Half the calls name one missing picture, half a missing name of their own.
std::string MakeSpelledScript(const _counts& n) {
  const std::string folder = "data://" + FolderOfFiles("spelled", n[1], "Picture");
  const uint32_t spellings = n[2] ? n[2] : 1;
  std::string script = "gmat = CreateGmaterial(MATERIAL)\n";
  for (uint32_t i = 0; i < n[0]; ++i) {
    std::string path = folder;
    for (uint32_t k = 0; k < i % spellings; ++k) path += "./";
    path += i % 2 ? "nothere" : "missing" + std::to_string(i);
    script += "LoadGmaterialImage(gmat, 0, '" + path + "', '')\n";
  }
  return script;
}


void RunSpelledScript(const std::string& script) { RunMaterialScriptThroughRawMesh("spelled", script); }

void AddCases() {
  Register({"material/folder spellings",
            {"calls", "files", "spellings"},
            {500, 500, 60},
            MakeSpelledScript,
            RunSpelledScript,
            true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
