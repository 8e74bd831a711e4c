// Bilevel rows as the page coder reads them: bytes, most significant bit
// first, set bit = black, held with zero bytes on both sides so that any 64
// pixels around the row can be read as one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// 64 pixels from byte p on, the first in the word's top bit: the bytes read
// as a big-endian word, whatever the machine's byte order.
inline uint64_t loadBits(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

class BitRow {
 public:
  // Zeros ahead of and after the pixels: reads from pixel -64 to width + 128.
  static constexpr size_t kLead = 8, kTail = 24;

  BitRow() = default;
  explicit BitRow(size_t bytes) : bytes_(bytes), store_(kLead + bytes + kTail, 0) {}

  const uint8_t* data() const { return store_.data() + kLead; }
  uint8_t* data() { return store_.data() + kLead; }
  size_t bytes() const { return bytes_; }

  // The 64 pixels from pixel x on (x may be negative); pixels outside the
  // row read as white.
  uint64_t bitsAt(ptrdiff_t x) const {
    const uint8_t* p = data() + (x >> 3);  // arithmetic shift: floor for negative x
    const unsigned shift = static_cast<unsigned>(x & 7);
    const uint64_t w = loadBits(p);
    return shift ? (w << shift) | (p[8] >> (8 - shift)) : w;
  }

  // Word k of the row: pixels 64k .. 64k + 63 (k from -1 to the last word + 1).
  uint64_t word(ptrdiff_t k) const { return loadBits(data() + 8 * k); }

  bool operator==(const BitRow& other) const {
    return std::memcmp(data(), other.data(), bytes_) == 0;
  }

 private:
  size_t bytes_ = 0;
  std::vector<uint8_t> store_;
};
