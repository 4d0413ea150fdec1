// Areas joined through portal counts, and cluster visibility rows, of a BSP level.
#include <gtest/gtest.h>

#include <vector>

#include "world/bsp_level.h"

namespace {

std::vector<int32_t> FloodNumbers(const _bsp_level& level) {
  std::vector<int32_t> out;
  for (const _bsp_area& a : level.areas) out.push_back(a.flood_number);
  return out;
}

TEST(BspLevelAreas, PortalCountsJoinAreas) {
  _bsp_level level;
  level.InitAreas(4);
  EXPECT_EQ(level.area_portals.count, 16u);
  EXPECT_EQ(FloodNumbers(level), (std::vector<int32_t>{1, 2, 3, 4}));
  // 0 - 2 and 2 - 3 open: one group and area 1 alone, numbered in area order.
  for (auto [a, b] : {std::pair{0, 2}, std::pair{2, 3}}) {
    level.area_portals[static_cast<uint32_t>(a * 4 + b)] = 1;
    level.area_portals[static_cast<uint32_t>(b * 4 + a)] = 1;
  }
  level.FloodAreaConnections();
  EXPECT_EQ(FloodNumbers(level), (std::vector<int32_t>{1, 2, 1, 1}));
  level.area_portals[2 * 4 + 3] = level.area_portals[3 * 4 + 2] = 0;
  level.FloodAreaConnections();
  EXPECT_EQ(FloodNumbers(level), (std::vector<int32_t>{1, 2, 1, 3}));
  level.InitAreas(0);
  EXPECT_EQ(level.areas.count, 0u);
}

TEST(BspLevelClusters, RowsAreCopiedOrAllVisible) {
  _bsp_level level;
  const uint8_t rows[] = {1, 2, 3, 4, 5, 6};
  level.InitClusters(3, 2, rows);
  EXPECT_EQ(level.row_bytes, 2);
  EXPECT_EQ(std::vector<uint8_t>(level.rows.begin(), level.rows.end()), std::vector<uint8_t>(rows, rows + 6));
  EXPECT_EQ(level.clusters.count, 3u);
  EXPECT_FALSE(level.all_visible);
  // Without rows every cluster sees every cluster, and no row is made for it.
  level.InitClusters(17, 1, nullptr);
  EXPECT_TRUE(level.all_visible);
  EXPECT_EQ(level.rows.count, 0u);
  for (int32_t c = 0; c < 17; ++c) EXPECT_TRUE(level.ClusterVisible(c)) << c;
  EXPECT_FALSE(level.ClusterVisible(17));
  EXPECT_FALSE(level.ClusterVisible(-1));
  EXPECT_EQ(level.clusters.count, 17u);
}

}  // namespace
