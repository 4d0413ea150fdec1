// A session that loads levels one after another, as a map rotation does: every level names 64
// shaders of its own, each showing a picture file of its own. The work grows with the count of
// levels; the memory the session holds should not: each level's materials and pictures go
// when the next one is built, so a session of 16 levels holds what one of 2 holds (a session
// that kept every level's would double it with every doubling of the levels).
#include <filesystem>
#include <string>

#include "growth.h"
#include "support/bsp_writer.h"
#include "world/bsp_file.h"

namespace growth {
namespace {

constexpr uint32_t kShadersPerLevel = 64;

// A 64 x 64 true-colour TGA whose pixels depend on the seed.
std::string Picture(uint32_t seed) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 64;
  tga[14] = 64;
  tga[16] = 24;
  for (uint32_t i = 0; i < 64 * 64; ++i) tga += std::string{char(seed + i), char(seed * 7), char(i >> 4)};
  return tga;
}

// The pictures every level's folder links to: one file each, so no two shaders of a level
// share a picture.
std::string PictureFolder() {
  static bool written = false;
  const std::string folder = "growth/session_pictures";
  for (uint32_t s = 0; !written && s < kShadersPerLevel; ++s)
    WriteData(folder + "/s" + std::to_string(s) + ".tga", Picture(s));
  written = true;
  return DataRoot() + folder;
}

// The small level with 64 shaders named under the prefix (names take the same bytes in the
// file whatever their length).
std::string Level(const std::string& prefix) {
  tamber_test::BspDescription d = tamber_test::SmallLevel();
  d.shaders.clear();
  for (uint32_t s = 0; s < kShadersPerLevel; ++s)
    d.shaders.push_back(tamber_test::ShaderRecord(prefix + "/s" + std::to_string(s), kBspShaderContentSolid));
  return tamber_test::WriteIBSP(d);
}

// The rotation's level files one after another.
std::string MakeRotation(const _counts& n) {
  std::string files;
  for (uint32_t k = 0; k < n[0]; ++k) files += Level("textures/l" + std::to_string(k));
  return files;
}

uint32_t LevelsOf(const std::string& rotation) { return uint32_t(rotation.size() / Level("textures/l").size()); }

std::string session_folder;
uint32_t session_serial = 0;

// Writes the levels, each under shader names no other level, of this session or an earlier
// one, uses.
void WriteLevels(const std::string& rotation) {
  const std::string pictures = PictureFolder();
  session_folder = FreshName("session", "");
  ++session_serial;
  for (uint32_t k = 0; k < LevelsOf(rotation); ++k) {
    const std::string prefix = "textures/s" + std::to_string(session_serial) + "_l" + std::to_string(k);
    const std::string folder = session_folder + "/" + std::to_string(k);
    WriteData(folder + "/maps/level.bsp", Level(prefix));
    std::filesystem::create_directories(DataRoot() + folder + "/textures");
    std::filesystem::create_directory_symlink(pictures, DataRoot() + folder + "/" + prefix);
  }
}

void Rotate(const std::string& rotation) {
  for (uint32_t k = 0; k < LevelsOf(rotation); ++k)
    Lua("LoadBSP(\"data://" + session_folder + "/" + std::to_string(k) + "/maps/level.bsp\", 1)");
}

void EndSession(const std::string&) {
  Lua("LoadBSP(\"\", 1)");
  std::filesystem::remove_all(DataRoot() + session_folder);
}

void AddCases() {
  _case rotation{"session/levels", {"levels"}, {2}, MakeRotation, Rotate, true};
  rotation.prepare = WriteLevels;
  rotation.finish = EndSession;
  Register(rotation);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
