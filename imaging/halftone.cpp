#include "imaging/halftone.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/threshold_tables.h"

Screen::Screen(int imageDarkness_type) : curGammaVal_(darknessGamma[imageDarkness_type]) {
  if (curGammaVal_ == 0.0f) {
    // The matrix repeats every 4 rows, so 128 rows hold it a whole number of times.
    for (int y = 0; y < kFineTableSide; ++y)
      for (int b = 0; b < 8; ++b) pattern_[y][b] = COARSE_TAry_4[(y % 4) * 4 + (b % 4)];
  } else {
    const uint8_t* table;
    std::vector<uint8_t> built;
    if (curGammaVal_ == 1.0f) {
      table = FINE_TAry_128;
    } else if (curGammaVal_ == 1.65f) {
      table = FINE_TAry_Normal_128;
    } else {
      built = buildThresholdTable(makeGammaLut(curGammaVal_));
      table = built.data();
      built_ = true;
    }
    for (int y = 0; y < kFineTableSide; ++y)
      for (int b = 0; b < 8; ++b) pattern_[y][b] = table[y * kFineTableSide + b];
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5300]---curGammaVal=%.2f;\n", curGammaVal_);
}

Screen::~Screen() {
  if (built_) std::fputs("DEBUG:[ZEBU-LP5300]==free=Halftone;\n", stderr);
}

namespace {

// Eight pixels against eight thresholds in one 64-bit word (byte b = pixel b):
// the high bit of each byte becomes "threshold >= pixel", and one multiply
// gathers those eight bits into a byte with pixel 0 in the MSB.
inline uint8_t packEight(uint64_t px, uint64_t th) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t lowGe = (th | kHigh) - (px & ~kHigh);  // no borrow crosses bytes
  const uint64_t ge = ((th & ~px) | (~(th ^ px) & lowGe)) & kHigh;
  return static_cast<uint8_t>(((ge >> 7) * 0x8040201008040201ull) >> 56);
}

}  // namespace

void Screen::screenRow(const uint8_t* gray, int width, int y, uint8_t* out) const {
  const std::array<uint8_t, 8>& t = pattern_[y % kFineTableSide];
  const int fullBytes = width / 8;
  int j = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t th;
  std::memcpy(&th, t.data(), 8);
  for (; j < fullBytes; ++j) {
    uint64_t px;
    std::memcpy(&px, gray + 8 * j, 8);
    out[j] = packEight(px, th);
  }
#endif
  for (; j * 8 < width; ++j) {
    const int n = width - 8 * j < 8 ? width - 8 * j : 8;
    uint8_t byte = 0;
    for (int b = 0; b < n; ++b)
      if (gray[8 * j + b] <= t[b]) byte |= static_cast<uint8_t>(0x80u >> b);
    out[j] = byte;
  }
}

std::vector<uint8_t> halftone(std::vector<uint8_t> gray, int width, int height, const JobSettings& s) {
  // The stored tables fix the cluster at 128 x 128; the settings never change it.
  Screen screen(s.imageDarkness_type);
  const size_t rowBytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
  const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
  std::vector<uint8_t> page;
  try {
    page.resize(rowBytes * rows);
  } catch (const std::bad_alloc&) {
    std::fputs("DEBUG: failed to locate memory for halftone line and dstImage .\n", stderr);
    std::vector<uint8_t>().swap(gray);
    return {};
  }
  for (size_t y = 0; y < rows; ++y)
    screen.screenRow(gray.data() + y * static_cast<size_t>(width), width, static_cast<int>(y),
                     page.data() + y * rowBytes);
  // The gray page goes before the table's release line, as the page loop expects.
  std::vector<uint8_t>().swap(gray);
  return page;
}
