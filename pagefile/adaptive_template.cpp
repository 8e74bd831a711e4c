#include "pagefile/adaptive_template.h"

#include <algorithm>

namespace {

constexpr unsigned kFirstOffset = 3;   // the nearest position the three-line template allows
constexpr uint64_t kEnoughPixels = 2048;

}  // namespace

void AdaptiveTemplate::startStripe() {
  counted_ = 0;
  std::fill(std::begin(agree_), std::end(agree_), 0);
  decided_ = false;
}

void AdaptiveTemplate::countRow(const BitRow& row, const BitRow& above, uint32_t width) {
  // Pixels kMaxOffset .. width - 3: every candidate lies within the row.
  if (width < kMaxOffset + 3) return;
  const uint32_t end = width - 2;
  for (uint32_t x = kMaxOffset; x < end; x += 64) {
    const uint32_t n = std::min<uint32_t>(64, end - x);
    const uint64_t mask = n == 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> n);
    const uint64_t pixels = row.bitsAt(x);
    agree_[0] += __builtin_popcountll(~(pixels ^ above.bitsAt(x + 2)) & mask);
    for (unsigned t = kFirstOffset; t <= kMaxOffset; ++t)
      agree_[t] += __builtin_popcountll(~(pixels ^ row.bitsAt(static_cast<ptrdiff_t>(x) - t)) & mask);
    counted_ += n;
  }
}

bool AdaptiveTemplate::moveBeforeRow() {
  if (decided_ || counted_ <= kEnoughPixels) return false;
  decided_ = true;

  // The best offset (the default position wins a tie), and the spread of the
  // candidates' counts with and without the default position.
  unsigned best = 0;
  uint64_t most = 0, least = ~uint64_t{0};
  for (unsigned t = kFirstOffset; t <= kMaxOffset; ++t) {
    most = std::max(most, agree_[t]);
    least = std::min(least, agree_[t]);
    if (agree_[t] > agree_[best]) best = t;
  }
  const uint64_t mostAll = std::max(most, agree_[0]), leastAll = std::min(least, agree_[0]);

  // The thresholds of libjbig (as T.82's informative example, with its
  // corrigendum), in its unsigned arithmetic: a difference that would be
  // negative wraps to a large number and passes its test. (The last follows
  // from the one before it; it stays as the rule has it.)
  const uint64_t all = counted_, here = agree_[tx_];
  const bool pays = all - most < (all >> 3) &&
                    most - here > all - most && most - here > (all >> 4) &&
                    most - (all - here) > all - most && most - (all - here) > (all >> 4) &&
                    most - least > (all >> 2) &&
                    (tx_ != 0 || mostAll - leastAll > (all >> 3));
  if (!pays) return false;
  tx_ = best;
  return true;
}
