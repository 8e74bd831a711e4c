#include "imaging/halftone.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "base/messages.h"
#include "imaging/screen_kernels.h"
#include "imaging/threshold_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  logf(msg::kGammaValue, curGammaVal_);
}

Screen::~Screen() {
  if (built_) logf(msg::kHalftoneFree);
}

// Written as a sum of distinct bits so that GCC vectorises it across bytes.
void packBytesPortable(const uint8_t* __restrict gray, int count, const uint8_t* __restrict t,
                       uint8_t* __restrict out) {
  const uint8_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7];
  for (int j = 0; j < count; ++j) {
    const uint8_t* p = gray + 8 * j;
    out[j] = static_cast<uint8_t>((p[0] <= t0 ? 0x80 : 0) + (p[1] <= t1 ? 0x40 : 0) + (p[2] <= t2 ? 0x20 : 0) +
                                  (p[3] <= t3 ? 0x10 : 0) + (p[4] <= t4 ? 0x08 : 0) + (p[5] <= t5 ? 0x04 : 0) +
                                  (p[6] <= t6 ? 0x02 : 0) + (p[7] <= t7 ? 0x01 : 0));
  }
}

#if defined(__SSE2__)
namespace {

// Bit i of a movemask byte is pixel i; the page wants pixel 0 in the MSB.
struct ReversedBits {
  uint8_t of[256];
  constexpr ReversedBits() : of() {
    for (int i = 0; i < 256; ++i)
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) of[i] = static_cast<uint8_t>(of[i] | (0x80 >> b));
  }
};
constexpr ReversedBits kReversed;

}  // namespace

// Sixteen pixels per step: p <= t is max(p, t) == t, and movemask gathers the
// sixteen answers. The vectorised portable loop needs a costly transpose to
// line up every eighth pixel; this keeps the screen close to copy speed.
void packBytesFast(const uint8_t* gray, int count, const uint8_t* t, uint8_t* out) {
  uint64_t pattern;
  std::memcpy(&pattern, t, 8);
  const __m128i th = _mm_set1_epi64x(static_cast<long long>(pattern));
  int j = 0;
  for (; j + 2 <= count; j += 2) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + 8 * j));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(p, th), th)));
    out[j] = kReversed.of[m & 0xFF];
    out[j + 1] = kReversed.of[m >> 8];
  }
  if (j < count) packBytesPortable(gray + 8 * j, count - j, t, out + j);
}
#else
void packBytesFast(const uint8_t* gray, int count, const uint8_t* t, uint8_t* out) {
  packBytesPortable(gray, count, t, out);
}
#endif

void Screen::screenRow(const uint8_t* gray, int width, int y, uint8_t* out) const {
  const std::array<uint8_t, 8>& t = pattern_[y % kFineTableSide];
  const int fullBytes = width / 8;
  packBytesFast(gray, fullBytes, t.data(), out);
  const int rest = width - 8 * fullBytes;
  if (rest > 0) {
    // The bits after the last pixel stay 0.
    uint8_t byte = 0;
    for (int b = 0; b < rest; ++b)
      if (gray[8 * fullBytes + b] <= t[b]) byte |= static_cast<uint8_t>(0x80u >> b);
    out[fullBytes] = byte;
  }
}
