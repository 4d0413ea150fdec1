// Entity text of BSP levels: key/value blocks, the worldspawn grid size, and malformed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "world/bsp_entities.h"

namespace {

// Parses once on construction, with grid starting at the given defaults for the parse to overwrite
// from worldspawn's gridsize; the destructor frees the list.
struct Entities {
  explicit Entities(const std::string& text, float x = 64, float y = 64, float z = 128) : grid{x, y, z} {
    ParseBSPEntities(list, text.c_str(), grid);
  }
  ~Entities() { FreeBSPEntities(list); }
  // Steps n times from the first entity; a list shorter than n + 1 yields null.
  _bsp_entity* At(uint32_t n) {
    _bsp_entity* e = list.First();
    while (e && n--) e = list.Next(e);
    return e;
  }
  _bsp_entity_list list;
  float grid[3];
};

TEST(BspEntities, ParsesBlocksKeysAndTargetNames) {
  tamber_test::LogCapture log;
  Entities e(
      "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"32 32 64\"\n}\n"
      "{\r\n\t\"classname\" \"func_door\"\n\"targetname\" \"t1\"\n\"angle\" \"-1\"\n\"targetname\" \"t2\"\n}\n"
      "{\n\"classname\" \"light\"\n\"classname\" \"second\"\n}\n");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{".info: num entites: 3."});
  ASSERT_EQ(e.list.Count(), 3u);
  EXPECT_FLOAT_EQ(e.grid[0], 32.0f);
  EXPECT_FLOAT_EQ(e.grid[2], 64.0f);
  EXPECT_STREQ(e.At(1)->ValueForKey("angle"), "-1");
  // Lookup is case-sensitive, and a missing key gives an empty string, not null.
  EXPECT_STREQ(e.At(1)->ValueForKey("Angle"), "");
  // A repeated targetname replaces the earlier one, while a repeated classname keeps its first
  // value, as the next lines show.
  EXPECT_STREQ(e.At(1)->target_name.text, "t2");
  EXPECT_STREQ(e.At(2)->ValueForKey("classname"), "light");
  EXPECT_EQ(e.At(2)->spawned, nullptr);
}

// A gridsize component is taken only if it parses to a positive finite number: "16 abc 8" stops at
// abc, so 8 is never read, while "0 -4 8" and "nan inf 32" pass over the refused values and still
// take the third.
TEST(BspEntities, GridSizeKeepsWhatDoesNotParse) {
  const struct {
    const char* value;
    float x, y, z;
  } cases[] = {{"16", 16, 64, 128}, {"16 abc 8", 16, 64, 128}, {"0 -4 8", 64, 64, 8}, {"", 64, 64, 128},
               {"nan inf 32", 64, 64, 32}};
  for (const auto& c : cases) {
    Entities e(std::string("{\"classname\" \"worldspawn\" \"gridsize\" \"") + c.value + "\"}");
    EXPECT_FLOAT_EQ(e.grid[0], c.x) << c.value;
    EXPECT_FLOAT_EQ(e.grid[1], c.y) << c.value;
    EXPECT_FLOAT_EQ(e.grid[2], c.z) << c.value;
  }
  // Only the exact classname worldspawn sets the grid.
  Entities other("{\"classname\" \"worldspawn2\" \"gridsize\" \"8 8 8\"}");
  EXPECT_FLOAT_EQ(other.grid[0], 64.0f);
}

// As many entities as the game's map compiler writes; blocks past them are left out and counted.
TEST(BspEntities, ALevelKeepsTheCompilersNumberOfEntities) {
  std::string text = "{\"classname\" \"worldspawn\"}";
  for (int k = 1; k < 4100; ++k) text += "{\"classname\" \"e" + std::to_string(k) + "\"}";
  _bsp_entity_list list;
  float grid[3] = {64, 64, 128};
  // The result is the count of blocks left out: of 4,100 blocks, worldspawn and e1 to e4095 are
  // the 4,096 kept, and e4096 to e4099 are the 4 dropped.
  EXPECT_EQ(ParseBSPEntities(list, text.c_str(), grid), 4u);
  EXPECT_EQ(list.Count(), kBspMaxEntities);
  EXPECT_STREQ(list.Last()->ValueForKey("classname"), "e4095");
  FreeBSPEntities(list);
}

// A brace inside an open block drops that block and restarts there; a block left open, or one
// holding an unterminated string, is dropped; tokens and braces outside blocks are passed over.
TEST(BspEntities, MalformedTextIsSkipped) {
  const struct {
    const char* text;
    uint32_t count;
    const char* first_class;
  } cases[] = {
      {"\"stray\" \"token\" { \"classname\" \"a\" }", 1, "a"},
      {"} } { \"classname\" \"a\" }", 1, "a"},
      {"{ \"classname\" \"a\" } junk { \"classname\" \"b\" }", 2, "a"},
      {"{ \"classname\" \"open\" { \"classname\" \"b\" }", 1, "b"},
      {"{ \"classname\" \"unclosed\"", 0, ""},
      {"{ \"classname\" \"a\" \"key\" }", 1, "a"},
      {"{ \"classname\" \"unterminated }", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    Entities e(c.text);
    EXPECT_EQ(e.list.Count(), c.count) << c.text;
    if (c.count) {
      EXPECT_STREQ(e.At(0)->ValueForKey("classname"), c.first_class) << c.text;
      // A key left without a value is not stored, yet its entity is kept.
      EXPECT_STREQ(e.At(0)->ValueForKey("key"), "") << c.text;
    }
  }
}

}  // namespace
