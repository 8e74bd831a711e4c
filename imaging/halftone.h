// Screens a gray page to one bit per pixel at the job's darkness level.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The thresholds of one page. Level 0 uses the 4 x 4 matrix; levels 1..5 the
// 128 x 128 table, as stored (5, and 3 via its pre-bent copy) or bent by the
// level's gamma (1, 2, 4). Only columns 0..7 of a table are ever read: the
// column is the bit position in the output byte, not the pixel column.
class Screen {
 public:
  // Writes the curGammaVal trace line once the thresholds are ready.
  explicit Screen(int imageDarkness_type);
  // Writes the release trace line if a table was built for this page.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  float curGammaVal() const { return curGammaVal_; }

  // One bilevel row of (width + 7) / 8 bytes from gray row y: MSB first,
  // set bit = black (gray <= threshold), bits past the last pixel 0.
  void screenRow(const uint8_t* gray, int width, int y, uint8_t* out) const;

 private:
  float curGammaVal_;
  bool built_ = false;
  // Per row y mod 128, the thresholds of bit positions 0..7 (byte b = bit b).
  std::array<std::array<uint8_t, 8>, 128> pattern_{};
};
