// Input: a variant byte (taken modulo 3), then the bytes of a Tomb Raider level. The reader
// keeps all or nothing; the RGBA pages match the page count; the import's face gathering
// checks every index, so each builder key names a page of the file.
// With TAMBER_FUZZ_SEEDS set to a folder, writes the test writer's levels there as seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/import/legacy_level_writer.cpp"
#include "core/stream.h"
#include "import/legacy_level.h"
#include "import/legacy_level_import.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void WriteSeed(const std::string& folder, const char* name, int variant, const legacy_writer::Level& level) {
  std::vector<uint8_t> bytes = legacy_writer::Write(level, variant).bytes;
  bytes.insert(bytes.begin(), uint8_t(variant));
  if (FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void CheckKeys(const _mesh_builder& builder, const _legacy_level& level) {
  for (const auto& c : builder.collectors) Check(c->key < level.page_count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("TAMBER_FUZZ_SEEDS")) {
    legacy_writer::Level level = legacy_writer::TwoRooms();
    WriteSeed(folder, "two_rooms_v0", 0, level);
    WriteSeed(folder, "two_rooms_v1", 1, level);
    level.pages.clear();
    WriteSeed(folder, "no_pages_v1", 1, level);
    level.object_textures.push_back(legacy_writer::FullPageTexture(0, 0));
    level.rooms[0].alternate = 1;
    level.rooms[1].portals[0].room = 1;
    WriteSeed(folder, "bad_indices_v2", 2, level);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  _stream in(static_cast<const void*>(data + 1), uint32_t(size - 1));
  _legacy_level level;
  const bool read = level.ReadBody(&in, data[0] % 3 != 0, "fuzz");
  if (!read) {
    Check(level.rooms.empty() && level.meshes.empty() && level.page_count == 0);
    return 0;
  }
  level.BuildTexturePages();
  Check(level.pages32.size() == size_t(level.page_count) * kLegacyPageBytes * 4);
  for (uint32_t p : level.mesh_pointers) Check(p < level.meshes.size());
  _legacy_import_faults faults("fuzz");
  for (const _legacy_mesh& mesh : level.meshes) {
    _mesh_builder builder;
    GatherLegacyMeshFaces(level, mesh, builder, faults);
    CheckKeys(builder, level);
  }
  for (const _legacy_room& room : level.rooms) {
    _mesh_builder opaque, see_through;
    GatherLegacyRoomFaces(level, room, opaque, see_through, faults);
    CheckKeys(opaque, level);
    CheckKeys(see_through, level);
    opaque.WeldAll();
    see_through.WeldAll();
  }
  return 0;
}
