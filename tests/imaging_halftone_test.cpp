/*
 * Sends small gray pages through halftone and checks the packed bits and the stderr trace for
 * levels 0 to 5. Most page tests go through screenPage, which captures the trace around the call,
 * while Screen is also built directly to read its gamma. The two byte kernels are compared with a
 * plain bit loop on the same random input. Output rows are padded to whole bytes with the leftmost
 * pixel in the top bit, and a set bit means black.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "imaging/screen_kernels.h"

namespace {

// Captures stderr around the call so that traces don't leak into the test output. The text is
// handed back when err is given and dropped otherwise.
std::vector<uint8_t> screenPage(const std::vector<uint8_t>& gray, int width, int height, int level,
                                std::string* err = nullptr) {
  testing::internal::CaptureStderr();
  std::vector<uint8_t> bits = halftone(gray, width, height, level);
  const std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return bits;
}

TEST(Halftone, BlackAndWhiteStayAtEveryLevel) {
  const int width = 13, height = 130;  // 13: the last byte holds 5 pixels
  for (int level = 0; level <= 5; ++level) {
    const std::vector<uint8_t> black = screenPage(std::vector<uint8_t>(width * height, 0), width, height, level);
    const std::vector<uint8_t> white = screenPage(std::vector<uint8_t>(width * height, 255), width, height, level);
    // An assertion that stops the test, because the loop below indexes two bytes per row.
    ASSERT_EQ(black.size(), 2u * height);
    for (int y = 0; y < height; ++y) {
      EXPECT_EQ(black[2 * y], 0xFF) << level;
      // Five black pixels fill the top of the byte, 11111000, and the three padding bits stay 0.
      EXPECT_EQ(black[2 * y + 1], 0xF8) << level;
      EXPECT_EQ(white[2 * y], 0) << level;
      EXPECT_EQ(white[2 * y + 1], 0) << level;
    }
  }
}

TEST(Halftone, MatrixAtGray128BlackensTheUpperHalfOfThresholds) {
  // Thresholds 136..248 are black: rows 0..3 of the cell give 0100, 0111, 1111, 0000.
  const int width = 16, height = 8;
  const std::vector<uint8_t> bits = screenPage(std::vector<uint8_t>(width * height, 128), width, height, 0);
  // The cell is four pixels wide, so a byte holds it twice: 0100 becomes 0100 0100, or 0x44.
  const uint8_t rowByte[4] = {0x44, 0x77, 0xFF, 0x00};
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(bits[2 * y], rowByte[y % 4]) << y;
    EXPECT_EQ(bits[2 * y + 1], rowByte[y % 4]) << y;
  }
}

TEST(Halftone, TableColumnIsTheBitPositionNotThePixel) {
  // Pixels x and x + 8 share a threshold, and rows y and y + 128 repeat, so a
  // page repeating every 8 pixels and 128 rows screens to repeating bytes.
  // Width 12: pixels 8..11 use the thresholds of 0..3; the low nibble stays 0.
  const int width = 12, height = 256;
  std::vector<uint8_t> gray(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) gray[y * width + x] = static_cast<uint8_t>((x % 8) * 29 + (y % 128) * 2);
  for (int level = 1; level <= 5; ++level) {
    const std::vector<uint8_t> bits = screenPage(gray, width, height, level);
    ASSERT_EQ(bits.size(), 2u * height);
    for (int y = 0; y < height; ++y) {
      EXPECT_EQ(bits[2 * y + 1] & 0x0F, 0) << level << " " << y;
      EXPECT_EQ(bits[2 * y + 1] & 0xF0, bits[2 * y] & 0xF0) << level << " " << y;
      if (y >= 128) {
        EXPECT_EQ(bits[2 * y], bits[2 * (y - 128)]) << level << " " << y;
      }
    }
  }
}

TEST(Halftone, TracesGammaAndReleaseOfBuiltTables) {
  const std::string release = "DEBUG:[ZEBU-LP5300]==free=Halftone;\n";
  // Release lines belong to the levels whose table is built at run time: 1, 2 and 4. Level 0 uses
  // the matrix, and levels 3 and 5 use stored tables.
  const std::string want[6] = {
      "DEBUG:[ZEBU-LP5300]---curGammaVal=0.00;\n",
      "DEBUG:[ZEBU-LP5300]---curGammaVal=4.00;\n" + release,
      "DEBUG:[ZEBU-LP5300]---curGammaVal=2.00;\n" + release,
      "DEBUG:[ZEBU-LP5300]---curGammaVal=1.65;\n",
      "DEBUG:[ZEBU-LP5300]---curGammaVal=1.35;\n" + release,
      "DEBUG:[ZEBU-LP5300]---curGammaVal=1.00;\n",
  };
  const float gamma[6] = {0.0f, 4.0f, 2.0f, 1.65f, 1.35f, 1.0f};
  for (int level = 0; level <= 5; ++level) {
    std::string err;
    screenPage(std::vector<uint8_t>(24, 90), 8, 3, level, &err);
    EXPECT_EQ(err, want[level]) << level;
    testing::internal::CaptureStderr();
    // The temporary Screen dies at the end of this statement, so its release line is already
    // written when the capture is read on the next one.
    EXPECT_EQ(Screen(level).curGammaVal(), gamma[level]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want[level]);
  }
}

TEST(Halftone, BothByteKernelsPackMsbFirst) {
  // Counts 0..9 cover the sixteen-pixel steps and an odd byte left over.
  uint32_t seed = 5;
  for (int count = 0; count < 10; ++count) {
    // The spare byte keeps the vector from being empty at count 0.
    std::vector<uint8_t> gray(8 * count + 1), t(8);
    for (uint8_t& v : gray) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (uint8_t& v : t) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    if (count > 0) gray[3] = t[3];  // equal is black
    // The extra last byte holds 0x77 as a sentinel. A kernel that writes beyond count bytes
    // changes it and fails the comparison.
    std::vector<uint8_t> want(count + 1, 0x77), fast(want), portable(want);
    for (int j = 0; j < count; ++j) {
      want[j] = 0;
      for (int b = 0; b < 8; ++b)
        if (gray[8 * j + b] <= t[b]) want[j] |= static_cast<uint8_t>(0x80 >> b);
    }
    packBytesFast(gray.data(), count, t.data(), fast.data());
    packBytesPortable(gray.data(), count, t.data(), portable.data());
    EXPECT_EQ(fast, want) << count;
    EXPECT_EQ(portable, want) << count;
  }
}

TEST(Halftone, EmptyPageGivesNoRows) {
  EXPECT_TRUE(screenPage({}, 0, 0, 0).empty());
  // With height 0 the width doesn't matter, even at a level that builds its table.
  EXPECT_TRUE(screenPage({}, 5, 0, 2).empty());
}

}  // namespace
