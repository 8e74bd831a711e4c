/*
 * Checks the stored threshold tables and the functions that derive new ones from a gamma value.
 * The fine table is treated as 16 by 16 tiles of 8 by 8 thresholds, where orderAt gives the rank
 * of a position within its tile. The remaining tests push that table through a plainly written
 * gamma curve and compare the results with the stored normal table and with buildThresholdTable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "imaging/threshold_tables.h"

namespace {

const int kTile00[8][8] = {
    {67, 51, 59, 114, 190, 206, 198, 143}, {35, 3, 19, 98, 222, 254, 238, 159},
    {43, 11, 27, 106, 214, 246, 230, 151}, {91, 75, 83, 122, 166, 182, 174, 135},
    {185, 200, 192, 137, 69, 54, 62, 117}, {216, 248, 232, 153, 38, 6, 22, 101},
    {208, 240, 224, 145, 46, 14, 30, 109}, {161, 177, 169, 129, 93, 77, 85, 125},
};

int orderAt(int u, int v) {
  const int g[4][4] = {{8, 6, 7, 14}, {4, 0, 2, 12}, {5, 1, 3, 13}, {11, 9, 10, 15}};
  const int q = g[u % 4][v % 4];
  if (u < 4 && v < 4) return 2 * q;
  if (u >= 4 && v >= 4) return 2 * q + 1;
  if (u < 4) return 63 - 2 * q;
  return 62 - 2 * q;
}

int fine(int row, int col) { return FINE_TAry_128[row * 128 + col]; }

// Leaves the result unclamped, so it can be 0; callers that want a threshold wrap it in
// clamp1to254.
uint8_t plainLut(float gamma, int i) {
  float q = i / 255.0f;
  float p = static_cast<float>(pow(static_cast<double>(q), static_cast<double>(gamma)));
  float m = p * 255.0f;
  return static_cast<uint8_t>(static_cast<int>(m + 0.5));
}

int clamp1to254(int v) { return v < 1 ? 1 : v > 254 ? 254 : v; }

TEST(ThresholdTables, CoarseMatrix) {
  // The reference in the golden test carries the same 16 values, so a change has to be made in
  // both.
  const uint8_t want[16] = {56, 168, 104, 40, 120, 200, 248, 184, 152, 216, 232, 136, 8, 72, 88, 24};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(COARSE_TAry_4[i], want[i]) << i;
}

TEST(ThresholdTables, FineTableKeepsItsTileStructure) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) EXPECT_EQ(fine(u, v), kTile00[u][v]) << u << "," << v;

  int lowest = 255, highest = -1;
  std::map<int, int> perValue[64];  // order -> value -> tiles
  for (int tr = 0; tr < 16; ++tr)
    for (int tc = 0; tc < 16; ++tc) {
      int byOrder[64];
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
          const int r = orderAt(u, v), t = fine(tr * 8 + u, tc * 8 + v);
          byOrder[r] = t;
          ++perValue[r][t];
          lowest = std::min(lowest, t);
          highest = std::max(highest, t);
          // Windows of neighbouring ranks overlap: rank 10 allows 38..44 and rank 11 allows
          // 42..48. The strict order is therefore checked separately below.
          EXPECT_GE(t, 4 * r - 2);
          EXPECT_LE(t, 4 * r + 4);
          EXPECT_GE(t, kTile00[u][v] - 4) << tr << "," << tc;
          EXPECT_LE(t, kTile00[u][v] + 3) << tr << "," << tc;
          if (tc == 0) {  // the only tiles the screen reads
            // Staying within 1..254 here keeps gray 0 black and 255 white even where the fine
            // table is used without clamping. The overall minimum of 0 lies in other tiles.
            EXPECT_GE(t, std::max(1, 4 * r - 1));
            EXPECT_LE(t, std::min(254, 4 * r + 4));
          }
        }
      // Same order in every tile, 64 different values.
      for (int r = 1; r < 64; ++r) EXPECT_LT(byOrder[r - 1], byOrder[r]) << tr << "," << tc << " order " << r;
    }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 254);

  int inner = 0, inner64or65 = 0;
  for (int r = 0; r < 64; ++r) {
    const std::map<int, int>& m = perValue[r];
    EXPECT_GE(m.size(), 3u) << r;
    EXPECT_LE(m.size(), 5u) << r;
    EXPECT_EQ(m.rbegin()->first - m.begin()->first + 1, static_cast<int>(m.size())) << "gap in order " << r;
    // Leaves out the smallest and largest value of each rank, which may be used less often.
    // Spreading 256 tiles over about four values gives 64 tiles apiece.
    for (auto it = std::next(m.begin()); it != std::prev(m.end()); ++it) {
      ++inner;
      if (it->second == 64 || it->second == 65) ++inner64or65;
    }
  }
  // Integer form of "at least 90 percent".
  EXPECT_GE(inner64or65 * 10, inner * 9);
}

TEST(ThresholdTables, GammaCurve) {
  struct Case {
    float gamma;
    int at128;
  };
  const Case cases[] = {{4.0f, 16}, {2.0f, 64}, {1.65f, 82}, {1.35f, 101}};
  for (const Case& c : cases) {
    const std::array<uint8_t, 256> lut = makeGammaLut(c.gamma);
    // Curves with gamma above 1 lower the thresholds, so fewer pixels turn black; 0 and 255 map to
    // themselves.
    EXPECT_EQ(lut[128], c.at128) << c.gamma;
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 255);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], plainLut(c.gamma, i)) << c.gamma << " " << i;
  }
}

TEST(ThresholdTables, NormalTableIsTheFineTableAtGamma165) {
  for (int i = 0; i < 128 * 128; ++i) {
    const int want = clamp1to254(plainLut(1.65f, clamp1to254(FINE_TAry_128[i])));
    ASSERT_EQ(FINE_TAry_Normal_128[i], want) << i;
  }
  // The fine values here are 67, 3 and 254. They become 28.1, 0.17 and 253.35, stored as 28, 1
  // after the clamp, and 253.
  EXPECT_EQ(FINE_TAry_Normal_128[0], 28);
  EXPECT_EQ(FINE_TAry_Normal_128[128 + 1], 1);
  EXPECT_EQ(FINE_TAry_Normal_128[128 + 5], 253);
  const auto [lo, hi] = std::minmax_element(FINE_TAry_Normal_128, FINE_TAry_Normal_128 + 128 * 128);
  EXPECT_EQ(*lo, 1);
  EXPECT_EQ(*hi, 253);
}

TEST(ThresholdTables, BuiltTableClampsLooksUpClamps) {
  for (float gamma : {4.0f, 2.0f, 1.35f}) {
    const std::vector<uint8_t> t = buildThresholdTable(makeGammaLut(gamma));
    ASSERT_EQ(t.size(), 128u * 128u);
    for (int i = 0; i < 128 * 128; ++i)
      ASSERT_EQ(t[i], clamp1to254(plainLut(gamma, clamp1to254(FINE_TAry_128[i])))) << gamma << " " << i;
  }
  // Gamma 4 flattens everything below 54 to 0, which the second clamp lifts to 1.
  const std::vector<uint8_t> light = buildThresholdTable(makeGammaLut(4.0f));
  // 54 is the first value to round up: 54^4 / 255^3 is 0.51, while 53 gives 0.48.
  for (int i = 0; i < 128 * 128; ++i)
    if (FINE_TAry_128[i] < 54) {
      ASSERT_EQ(light[i], 1) << i;
    }
}

}  // namespace
