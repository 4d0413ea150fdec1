// Material scripts whose single steps are large: two strings built by doubling are compared, or
// one is joined to itself, in a loop. The string bytes and the loop count grow; the script text
// does not, so its work is bounded only by the script's memory, instructions and time. A run goes
// the real way: a raw mesh whose material names the script, imported through ImportMesh.
#include <cstring>
#include <filesystem>
#include <string>

#include "growth.h"
#include "model_growth.h"
#include "scene/mesh_descriptor.h"
#include "support/imported_models.h"

namespace growth {
namespace {

// One triangle under name, its material named by path.
std::string Triangle(const std::string& name, const std::string& material) {
  std::string out = Bytes(uint32_t(name.size())) + name + Bytes(uint32_t(material.size())) + material;
  out += std::string{char(1), char(0)};
  out += Bytes(uint32_t(3));
  for (int i = 0; i < 3; ++i) {
    _mesh_vertex v;
    std::memset(&v, 0, sizeof v);
    v.position[0] = float(i == 1);
    v.position[1] = float(i == 2);
    v.position[3] = 1.0f;
    v.normal[2] = 1.0f;
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  out += Bytes(uint32_t(3)) + Bytes(uint16_t(0)) + Bytes(uint16_t(1)) + Bytes(uint16_t(2));
  out += Bytes(uint32_t(0)) + Bytes(uint32_t(0));
  return out + std::string(16, '\0');
}

// kinds: bytes of each string (rounded up to a power of two), rounds of the loop. At 1x the
// rounds already take longer than a script may run: every step should cost the same, the
// script's time, or less where its memory stops it first.
const std::vector<std::string> kKinds = {"string_bytes", "loops"};
const _counts kBase = {32768, 1000000};

// loop is Lua over the strings a and b and the round count n.
std::string Input(const _counts& counts, const std::string& loop) {
  static uint64_t serial = 0;
  const std::string folder = "growth/script_steps_" + std::to_string(++serial) + "/";
  const std::string material = "data://" + folder + "material";
  const std::string script = "local bytes, n = " + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                             "\nlocal a, b = 'x', 'x'\nwhile #a < bytes do a = a .. a b = b .. b end\n" + loop +
                             "\nCreateGmaterial(\"" + material + "\")\n";
  return PackFiles({{"folder", folder}, {"model.raw", Triangle("data://" + folder + "mesh", material)},
                    {"material", script}});
}

void Run(const std::string& input) {
  const _files files = UnpackFiles(input);
  const std::string& folder = files[0].second;
  for (size_t i = 1; i < files.size(); ++i) WriteData(folder + files[i].first, files[i].second);
  Lua("ImportMesh(\"data://" + folder + "model.raw\", \"\")");
  tamber_test::ForgetObjectsUnder("data://" + folder);
  std::filesystem::remove_all(DataRoot() + folder);
}

void AddCases() {
  Register({"material_script/compare", kKinds, kBase,
            [](const _counts& n) { return Input(n, "local i = 0 while i < n and a == b do i = i + 1 end"); }, Run,
            true});
  Register({"material_script/concat", kKinds, kBase,
            [](const _counts& n) { return Input(n, "local t for i = 1, n do t = a .. a end"); }, Run, true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
