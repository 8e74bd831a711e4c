// The layout of a fuzz input, shared by the fuzzer and the gtest that replays
// saved inputs through the built filter: the first byte picks the job's
// scale, darkness and quality; the rest is the raster stream.
#pragma once

#include <cstdint>
#include <string>

struct FuzzChoices {
  int scalePercent;  // 50, 60, ... 150
  int darkness;      // 0 off, 1 .. 5
  int quality;       // 0 600 dpi, 1 1200 x 600 dpi
};

inline FuzzChoices fuzzChoices(uint8_t b) {
  return FuzzChoices{50 + 10 * (b % 11), (b / 11) % 6, (b / 66) % 2};
}

// The same choices as job options, as the spooler would pass them.
inline std::string fuzzOptions(const FuzzChoices& c) {
  return "ZEBUScale=" + std::to_string(c.scalePercent) + "% GammaDarkness=darkness" + std::to_string(c.darkness) +
         (c.quality ? " Quality=1200*600dpi" : " Quality=600dpi");
}

// Bounds that keep each input fast; larger pages and longer jobs are refused.
inline constexpr unsigned long kFuzzMaxPixelsPerPage = 512ul * 512ul;
inline constexpr int kFuzzMaxPages = 4;
