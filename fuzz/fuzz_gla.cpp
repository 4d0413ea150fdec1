// Input: a key byte (humanoid, brute, mutant_brute, walker or no model key in the path), a
// 16-bit little-endian length of "animation.cfg" text, that text, then the bytes of a GLA
// skeleton. An import that succeeds must leave a controller file the controller reader takes,
// with one bone per skeleton bone, and clip files the clip reader takes; a refused one writes
// nothing. The temporary actor and every clip are gone afterwards.
// With TAMBER_FUZZ_SEEDS set to a folder, writes the test writer's skeletons there as seeds.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/ghoul_writer.cpp"
#include "core/class_registry.h"
#include "core/log.h"
#include "core/stream.h"
#include "gameplay/actor.h"
#include "gameplay/gla_import.h"
#include "scene/animation_clip.h"
#include "scene/skeletal_controller.h"

namespace {

#define Check(ok) \
  do {                 \
    if (!(ok)) {       \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();    \
    }                  \
  } while (0)

void Quiet(const char*, ...) {}
void Loud(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

const char* const kKeys[] = {"humanoid", "brute", "mutant_brute", "walker", "plain"};
std::string root_folder;

std::string OutputFile(const std::string& suffix) { return root_folder + "animations/afuzz.gla" + suffix; }

void WriteSeed(const std::string& folder, const char* name, uint8_t key, const std::string& cfg,
               const std::string& gla) {
  std::string bytes(1, char(key));
  bytes.push_back(char(cfg.size() & 0xFF));
  bytes.push_back(char((cfg.size() >> 8) & 0xFF));
  bytes += cfg + gla;
  if (FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void WriteSeeds(const std::string& folder) {
  using namespace tamber_test;
  // Short configurations: the slot tables of the brute and the walker reach them.
  auto cfg = CfgEntries(50, 6);
  cfg[37] = {"BOTH_RUN1", 1, 4, 0, 20};
  cfg[5] = {"BOTH_WALK1", 0, 6, 0, 10};
  const std::string text = AnimationCfg(cfg);
  WriteSeed(folder, "brute", 1, text, WriteGla(GlaChain(14, 6)).bytes);
  WriteSeed(folder, "walker", 3, text, WriteGla(GlaChain(4, 6)).bytes);
  WriteSeed(folder, "no_key", 4, text, WriteGla(GlaChain(3, 2)).bytes);
  WriteSeed(folder, "humanoid_few_entries", 0, text, WriteGla(GlaChain(2, 3)).bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_log = std::getenv("TAMBER_FUZZ_LOG") ? Loud : Quiet;
  // Files are written on every run: memory-backed when the system has it.
  char folder[] = "/dev/shm/fuzz_glaXXXXXX";
  char fallback[] = "/tmp/fuzz_glaXXXXXX";
  const char* made = mkdtemp(folder);
  if (!made) made = mkdtemp(fallback);
  Check(made != nullptr);
  root_folder = std::string(made) + "/";
  AddIORoot("data://", root_folder.c_str());
  if (const char* seeds = std::getenv("TAMBER_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  const std::string path = std::string("data://") + kKeys[data[0] % 5] + "/fuzz.gla";
  const size_t cfg_size = std::min<size_t>(uint32_t(data[1]) | uint32_t(data[2]) << 8, size - 3);
  const char* cfg = reinterpret_cast<const char*>(data + 3);
  for (const auto& e : ReadAnimationCfg(cfg, cfg_size)) Check(!e.name.empty() && e.name.size() <= 255);
  for (uint32_t n = 0; n < 25; ++n) unlink(OutputFile("_" + std::to_string(n)).c_str());
  unlink(OutputFile("_controller").c_str());

  _stream gla(static_cast<const void*>(data + 3 + cfg_size), uint32_t(size - 3 - cfg_size));
  const size_t objects = class_registry.size();
  const bool imported = ImportGLASkeletonFrom(gla, path.c_str(), cfg, cfg_size, 0.5f);
  Check(class_registry.size() == objects);
  Check(GetActorList().First() == nullptr);

  _stream controller(("file://" + OutputFile("_controller")).c_str(), IO_READ);
  Check(imported == controller.is_open);
  if (!imported) {
    for (uint32_t n = 0; n < 25; ++n) Check(access(OutputFile("_" + std::to_string(n)).c_str(), F_OK) != 0);
    return 0;
  }
  std::vector<_controller_bone_entry> bones;
  const char* why = nullptr;
  if (!ReadControllerEntries(&controller, bones, why)) std::fprintf(stderr, "controller refused: %s\n", why);
  Check(why == nullptr);
  Check(!bones.empty() && bones.size() <= 256);
  for (uint32_t n = 0; n < 25; ++n) {
    _stream in(("file://" + OutputFile("_" + std::to_string(n))).c_str(), IO_READ);
    Check(n < 24 || !in.is_open);
    if (!in.is_open) continue;
    _animation4_clip2* clip = _animation4_clip2::Read(&in);
    Check(clip != nullptr && clip->bone_count == bones.size());
    delete clip;
  }
  Check(class_registry.size() == objects);
  return 0;
}
