// Decodes a JBIG1 page (BIE) with libjbig's decoder, for checking pages
// taken off the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPage {
  bool ok = false;
  unsigned long width = 0, height = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes, MSB first, set = black
  bool black(unsigned long x, unsigned long y) const {
    return bits[y * ((width + 7) / 8) + x / 8] & (0x80 >> (x % 8));
  }
};

// ok only when the BIE decodes and ends exactly where the data ends.
DecodedPage decodeJbig(const std::string& bie);
