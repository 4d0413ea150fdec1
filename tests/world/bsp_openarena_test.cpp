// The OpenArena maps and material scripts: every map reads and passes the checks, the entity
// text gives one entity per block, the large light arrays keep 32-bit entries, and the scripts'
// shader names find their blocks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/shader_script.h"
#include "support/openarena_data.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"

namespace {

// Collects the paths of entries whose names end in the extension and are longer than it, so a name
// that is only ".bsp" is skipped; each path is folder + name, so the folder must end in a slash.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  // A folder that cannot be opened yields an empty list, which the map-count check then catches.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        out.push_back(folder + name);
    }
    closedir(dir);
  }
  // Sorting fixes the order, since readdir promises none, so failures name the maps in the same
  // order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Blocks of the entity text: each "{" outside quotes that is closed.
uint32_t CountBlocks(const char* text) {
  uint32_t blocks = 0;
  bool quoted = false;
  // Quote toggling keeps a '}' inside a quoted value from counting: {"k" "}"} gives 1.
  for (const char* p = text; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && *p == '}') ++blocks;
  }
  return blocks;
}

TEST(BspOpenArena, EveryMapReadsAndPassesTheChecks) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  const std::vector<std::string> maps = FilesIn(oa + "maps/", ".bsp");
  EXPECT_EQ(maps.size(), 72u);
  // An ASSERT inside this loop ends the test at the first map that cannot be opened or read, so
  // the maps after it go unchecked.
  for (const std::string& path : maps) {
    _stream stream(("file://" + path).c_str(), IO_READ);
    ASSERT_TRUE(stream.is_open) << path;
    _ibsp_reader reader(&stream);
    ASSERT_TRUE(reader.ReadHeaderAndLumps()) << path << ": " << reader.error.text;
    _string cause;
    EXPECT_TRUE(CheckBSPStructure(reader, cause)) << path << ": " << cause.text;
    // Each failing surface or brush index is reported on its own, together with its map.
    for (uint32_t s = 0; s < reader.surfaces.count; ++s) EXPECT_EQ(CheckBSPSurface(reader, s), nullptr) << path << " " << s;
    for (uint32_t b = 0; b < reader.brushes.count; ++b) EXPECT_EQ(CheckBSPBrush(reader, b), nullptr) << path << " " << b;
    EXPECT_EQ(reader.light_array.count, reader.light_grid.count) << path;
    _bsp_entity_list entities;
    float grid[3] = {64.0f, 64.0f, 128.0f};
    ParseBSPEntities(entities, reader.entity_text, grid);
    // The parser must produce exactly one entity per closed block, matching this independent
    // count.
    EXPECT_EQ(entities.Count(), CountBlocks(reader.entity_text)) << path;
    // Entities are freed for each map, so every map's list starts empty.
    FreeBSPEntities(entities);
  }
}

TEST(BspOpenArena, LargeLightArraysKeepTheirIndices) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  _stream stream(("file://" + oa + "maps/wrackdm17.bsp").c_str(), IO_READ);
  _ibsp_reader reader(&stream);
  ASSERT_TRUE(reader.ReadHeaderAndLumps());
  // Index 65536 is the first past 16 bits and 552635 is the last of the 552636 entries; both must
  // equal their own index.
  ASSERT_EQ(reader.light_array.count, 552636u);
  EXPECT_EQ(reader.light_array[65536], 65536u);
  EXPECT_EQ(reader.light_array[552635], 552635u);
}

TEST(BspOpenArena, LevelShadersFindTheirScriptBlocks) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  _array<_bsp_shader*> shaders;
  for (const std::string& path : FilesIn(oa + "scripts/", ".shader")) {
    _stream stream(("file://" + path).c_str(), IO_READ);
    ParseShaderScript(shaders, &stream);
  }
  std::set<std::string> names;
  // The set removes names that appear more than once across the script files.
  for (_bsp_shader* s : shaders) names.insert(s->name.text);
  uint32_t references = 0, found = 0;
  for (const std::string& path : FilesIn(oa + "maps/", ".bsp")) {
    _stream stream(("file://" + path).c_str(), IO_READ);
    _ibsp_reader reader(&stream);
    ASSERT_TRUE(reader.ReadHeaderAndLumps());
    // Every record of every map counts, repeats included, so a shader used by several maps counts
    // once for each map.
    for (const _bsp_shader_record& r : reader.shaders) {
      ++references;
      found += names.count(r.name) ? 1u : 0u;
    }
  }
  EXPECT_EQ(references, 3054u);
  // Whole lines as names (line feeds, comments and all) found 1,235 of them.
  EXPECT_EQ(found, 1996u);
  // The test owns the parsed shaders: each one is deleted before the array's own storage is freed.
  for (_bsp_shader* s : shaders) delete s;
  shaders.Free();
}

}  // namespace
