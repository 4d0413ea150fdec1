/*
 * Tests the wave tables that BuildWaveTables fills and the lookup WaveValue. The fixture rebuilds
 * the tables before each test and reads one through wave_tables.table by type. The tests check the
 * fixed shapes sample by sample, and check that the noise tables come from wave_tables' own
 * generator in a set draw order while the global random_seed is left alone. They also check how
 * time, phase and frequency choose an entry, and that an invalid type gives 0 and is logged once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/maths.h"
#include "core/waves.h"
#include "support/harness.h"

namespace {

class Waves : public testing::Test {
protected:
  void SetUp() override { BuildWaveTables(); }
  static const float* Table(int type) { return wave_tables.table[type]; }
};

TEST_F(Waves, DeterministicTables) {
  const float* sine = Table(WAVE_SINE);
  const float* triangle = Table(WAVE_TRIANGLE);
  const float* square = Table(WAVE_SQUARE);
  const float* half = Table(WAVE_HALF_SINE);
  for (int i = 0; i < WAVE_TABLE_SIZE; i += 97) {
    SCOPED_TRACE(i);
    // Sine runs over a period of 2047 steps and the half sine over half of that, while the
    // sawtooths step by 1/2048; sampling every 97th entry covers the whole table.
    EXPECT_NEAR(sine[i], std::sin(i * 2.0 * M_PI / 2047.0), 1e-6);
    EXPECT_NEAR(half[i], std::sin(i * M_PI / 2047.0), 1e-6);
    EXPECT_FLOAT_EQ(Table(WAVE_SAWTOOTH)[i], i / 2048.0f);
    EXPECT_FLOAT_EQ(Table(WAVE_INVERSE_SAWTOOTH)[i], 1.0f - i / 2048.0f);
  }
  EXPECT_EQ(sine[0], 0.0f);
  EXPECT_LT(sine[512], 1.0f);
  EXPECT_GT(sine[512], 0.9999f);
  EXPECT_NEAR(sine[2047], 0.0f, 1e-6f);  // the period is 2047 steps

  struct Point {
    int i;
    float value;
  } triangle_points[] = {{0, 0},     {256, 0.5f}, {511, 511 / 512.0f}, {512, 1},    {768, 0.5f},
                         {1023, 1 / 512.0f}, {1024, 0},  {1280, -0.5f},     {1536, -1}, {2047, -1 / 512.0f}};
  for (const Point& p : triangle_points) EXPECT_FLOAT_EQ(triangle[p.i], p.value) << p.i;

  EXPECT_EQ(square[0], 1.0f);
  EXPECT_EQ(square[1023], 1.0f);
  EXPECT_EQ(square[1024], -1.0f);
  EXPECT_EQ(square[2047], -1.0f);
  for (int i = 0; i < WAVE_TABLE_SIZE; ++i) ASSERT_EQ(Table(WAVE_ZERO)[i], 0.0f) << i;
}

TEST_F(Waves, NoiseTablesFollowTheirOwnGeneratorInDrawOrder) {
  // Smooth noise draws its 128 keys first, then plain noise one value per entry.
  _random_generator expected;
  std::vector<float> keys;
  for (int k = 0; k < 128; ++k) keys.push_back(expected.Unit());
  for (int i = 0; i < WAVE_TABLE_SIZE; ++i) {
    ASSERT_EQ(Table(WAVE_NOISE)[i], expected.Unit()) << i;
  }
  EXPECT_EQ(wave_tables.random.state, expected.state);

  const float* smooth = Table(WAVE_SMOOTH_NOISE);
  for (int k = 0; k < 128; ++k) ASSERT_EQ(smooth[k * 16], keys[k]) << k;
  for (int l = 16; l <= WAVE_TABLE_SIZE; l += 16) {
    float next = keys[(l / 16) % 128];
    for (int k = 1; k <= 15; ++k) {
      float f = k / 17.0f;
      // Entry l-k blends f = k/17 of the key at l-16 with the rest of the key at l, which wraps to
      // key 0 at the end. For l = 32, k = 1: entry 31 is 1/17 of key 1 plus 16/17 of key 2.
      ASSERT_FLOAT_EQ(smooth[l - k], f * keys[l / 16 - 1] + (1 - f) * next) << l - k;
    }
  }
  for (int i = 0; i < WAVE_TABLE_SIZE; ++i) {
    ASSERT_GE(smooth[i], 0.0f);
    ASSERT_LT(smooth[i], 1.0f);
  }
}

TEST_F(Waves, SharedRandomSequenceIsUntouchedAndRebuildsAreIdentical) {
  // Copies all nine tables (9 × 2048 floats) before the rebuild; the rebuild must leave
  // random_seed unchanged and produce the same bytes.
  std::vector<float> first(&wave_tables.table[0][0], &wave_tables.table[0][0] + 9 * 2048);
  random_seed = 12345;
  BuildWaveTables();
  EXPECT_EQ(random_seed, 12345u);
  EXPECT_EQ(std::memcmp(first.data(), wave_tables.table, sizeof wave_tables.table), 0);
  random_seed = 1;
}

TEST_F(Waves, IndexFromTimePhaseAndFrequency) {
  // The sawtooth holds index / 2048, so it shows which entry was read.
  struct Case {
    double t, phase, frequency;
    int index;
  } cases[] = {
      {0.25, 0, 1, 512},          {1.0, 0, 1, 0},          {0, 1.0, 1, 0},
      {-0.25, 0, 1, 1536},        {0, -0.1, 1, 1844},      {0.1, 0.1, 2, 614},
      {0, 1e6 + 0.25, 1, 512},    {1e6, 0.25, 1, 512},     {2592000.5, 0, 1, 1024},
      {0.5, 0, 1e-3, 1},          {12.375, 0, 4, 1024},    {0, 0.99999, 1, 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " phase " << c.phase << " f " << c.frequency);
    // With a base of 0 and an amplitude of 2048, the result equals the entry index, for example
    // 0.1 × 2 + 0.1 = 0.3 of a period gives 614 rather than 614.4. Negative positions wrap, and a
    // very large t or phase keeps its fraction.
    EXPECT_EQ(WaveValue(WAVE_SAWTOOTH, c.t, 0.0f, 2048.0f, c.phase, c.frequency), float(c.index));
  }
  EXPECT_EQ(WaveValue(WAVE_SINE, 0.25, 0, 1, 0, 1), Table(WAVE_SINE)[512]);
  EXPECT_EQ(WaveValue(WAVE_SINE, 0, 0, 1, 1e6 + 0.25, 1), WaveValue(WAVE_SINE, 0, 0, 1, 0.25, 1));
  // The result is base plus amplitude times the entry: the square at 0.6 is -1, so 5 + 2 × (-1) =
  // 3. The triangle at 0.125 is 0.5, so -1 + 4 × 0.5 = 1.
  EXPECT_FLOAT_EQ(WaveValue(WAVE_SQUARE, 0.6, 5.0f, 2.0f, 0, 1), 3.0f);
  EXPECT_FLOAT_EQ(WaveValue(WAVE_TRIANGLE, 0.125, -1.0f, 4.0f, 0, 1), 1.0f);
  EXPECT_EQ(WaveValue(WAVE_SINE, std::numeric_limits<double>::quiet_NaN(), 0.5f, 1, 0, 1), 0.5f);
}

TEST_F(Waves, InvalidTypeGivesZeroAndIsLoggedOnce) {
  tamber_test::LogCapture log;
  // Five calls with different invalid types, including 9 twice, leave one log line, and it names
  // the first type, -1.
  for (int type : {-1, 9, 100, -2147483647 - 1, 9}) {
    EXPECT_EQ(WaveValue(type, 0.25, 3.0f, 1.0f, 0, 1), 0.0f) << type;
  }
  EXPECT_EQ(log.Count("invalid wave type"), 1u) << log.All();
  EXPECT_EQ(log.Count("-1"), 1u);
}

}  // namespace
