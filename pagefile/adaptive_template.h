// Where the adaptive template pixel of the three-line template sits, and
// when it moves. T.82 leaves the choice to the encoder; this is the rule of
// JBIG-KIT's libjbig, so that a page is coded into the same bytes: in each
// stripe, count over the first non-typical rows how often the pixel X-t of
// the row (t = 3 .. 8, at most MX) and the default position (X+2 of the row
// above) agree with X; once more than 2048 pixels are counted, decide once,
// before the next row, whether a move pays.
#pragma once

#include <cstdint>

#include "pagefile/bit_rows.h"

class AdaptiveTemplate {
 public:
  static constexpr unsigned kMaxOffset = 8;  // MX of the page files

  // 0: the default position; 3 .. kMaxOffset: X - tx on the coded row.
  unsigned tx() const { return tx_; }

  // Counting starts anew in each stripe; the position stays.
  void startStripe();
  bool counting() const { return !decided_; }
  // Adds a non-typical row's pixels to the counts (row: the one coded, above:
  // the row before it; width pixels).
  void countRow(const BitRow& row, const BitRow& above, uint32_t width);
  // Before each row of the stripe: true when the template pixel moves from
  // this row on (tx() then says where).
  bool moveBeforeRow();

 private:
  uint64_t counted_ = 0;
  uint64_t agree_[kMaxOffset + 1] = {};  // [0]: default position, [3..]: X - t
  unsigned tx_ = 0;
  bool decided_ = false;
};
