#include "pagefile/jbig_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Typical prediction's context in the three-line template (T.82, 6.6).
constexpr unsigned kTypicalContext = 0x0E5;
// Markers (T.82, 6.2.1).
constexpr uint8_t kEsc = 0xFF, kSdnorm = 0x02, kAtmove = 0x06;
// White runs in the all-white context shorter than this are coded pixel by
// pixel, which costs less than leaving the pixel loop for them.
constexpr unsigned kLongRun = 8;  // a power of two

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

JbigEncoder::JbigEncoder(uint32_t width, uint32_t height, uint32_t stripeRows, ByteSink& out)
    : width_(width),
      height_(height),
      stripeRows_(stripeRows),
      out_(out),
      row_((width + 7ull) / 8),
      above_((width + 7ull) / 8),
      above2_((width + 7ull) / 8),
      busy_((width + 63ull) / 64 + 1, 0) {
  uint8_t bih[20] = {0, 0, 1, 0};  // DL 0, D 0, one plane
  putBe32(bih + 4, width);
  putBe32(bih + 8, height);
  putBe32(bih + 12, stripeRows);
  bih[16] = AdaptiveTemplate::kMaxOffset;  // MX
  bih[17] = 0;                             // MY
  bih[18] = 0x03;                          // ILEAVE | SMID
  bih[19] = 0x1C;                          // TPDON | TPBON | DPON
  out_.write(bih, sizeof bih);
  qm_.resetContexts();
  template_.startStripe();
}

void JbigEncoder::pushRow(const uint8_t* row) {
  if (y_ >= height_) return;
  const size_t bytes = row_.bytes();
  std::memcpy(row_.data(), row, bytes);
  if (width_ % 8) row_.data()[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width_ % 8));

  if (template_.moveBeforeRow()) {
    moved_ = true;
    movedAt_ = inStripe_;
  }
  // Typical prediction: a row equal to the one above is not coded, only
  // whether it is as typical as the row before (SLNTP).
  const bool typical = row_ == above_;
  qm_.encode(kTypicalContext, typical == lastTypical_);
  lastTypical_ = typical;
  if (!typical) {
    if (template_.counting()) template_.countRow(row_, above_, width_);
    codeRow();
  }

  std::swap(above2_, above_);
  std::swap(above_, row_);
  ++y_;
  if (++inStripe_ == stripeRows_ || y_ == height_)
    endStripe();
  else if (!template_.counting())
    writeCoded();  // no ATMOVE can come before these bytes any more
}

// Marks for the row, 64 pixels a word, the pixels that are not white in the
// all-white context (the coder's commonest decision): those where X or a
// pixel of its template is black.
void JbigEncoder::markBusy(unsigned tx) {
  // Pixel x of the result taken from pixel x - s (later) or x + s (earlier).
  const auto later = [](uint64_t w, uint64_t before, unsigned s) { return (w >> s) | (before << (64 - s)); };
  const auto earlier = [](uint64_t w, uint64_t after, unsigned s) { return (w << s) | (after >> (64 - s)); };
  const ptrdiff_t words = static_cast<ptrdiff_t>(busy_.size()) - 1;
  for (ptrdiff_t k = 0; k < words; ++k) {
    const uint64_t h0 = row_.word(k - 1), h = row_.word(k);
    const uint64_t u0 = above_.word(k - 1), u = above_.word(k), u1 = above_.word(k + 1);
    const uint64_t v0 = above2_.word(k - 1), v = above2_.word(k), v1 = above2_.word(k + 1);
    const uint64_t here = h | later(h, h0, 1) | later(h, h0, 2);
    const uint64_t up = u | later(u, u0, 1) | later(u, u0, 2) | earlier(u, u1, 1);
    const uint64_t up2 = v | later(v, v0, 1) | earlier(v, v1, 1);
    const uint64_t at = tx ? later(h, h0, tx) : earlier(u, u1, 2);
    busy_[static_cast<size_t>(k)] = here | up | up2 | at;
  }
}

// The marks of the 64 pixels from x on.
uint64_t JbigEncoder::busyAt(ptrdiff_t x) const {
  const size_t k = static_cast<size_t>(x >> 6);
  const unsigned s = static_cast<unsigned>(x & 63);
  return s ? (busy_[k] << s) | (busy_[k + 1] >> (64 - s)) : busy_[k];
}

// One row: white pixels in the all-white context in one step for each run
// of at least kLongRun (while white is that context's more probable
// symbol), the others one by one.
void JbigEncoder::codeRow() {
  const ptrdiff_t width = width_;
  const unsigned tx = template_.tx();
  markBusy(tx);
  ptrdiff_t x = 0;
  while (x < width) {
    // Up to the next long run, one by one.
    ptrdiff_t run = x;
    for (;; run += 64 - kLongRun + 1) {
      if (run >= width) break;
      // Bit i (from the top) of clear: pixels i .. i + kLongRun - 1 from run on all quiet.
      uint64_t clear = ~busyAt(run);
      for (unsigned span = 1; span < kLongRun; span <<= 1) clear &= clear << span;
      if (clear) {
        run += __builtin_clzll(clear);
        break;
      }
    }
    run = std::min(run, width);
    codePixels(x, run - x, tx);
    x = run;
    // The run itself.
    ptrdiff_t end = x;
    for (;;) {
      const uint64_t busy = busyAt(end);
      end += busy ? __builtin_clzll(busy) : 64;
      if (busy || end >= width) break;
    }
    end = std::min(end, width);
    if (qm_.mps(0) == 0)
      qm_.encodeMpsRun(0, static_cast<size_t>(end - x));
    else
      codePixels(x, end - x, tx);  // white is the less probable symbol even there
    x = end;
  }
}

// Pixels x .. x + count - 1 of the row, each in its own context:
//   row y-2:        x-1 x x+1              bits 9 8 7
//   row y-1:    x-2 x-1 x x+1 [x+2]        bits 6 5 4 3 [2]
//   row y:      x-2 x-1 X                  bits 1 0
// with the template pixel in bit 2: x+2 of row y-1 by default, x-tx of
// row y once moved. A decision is the context shifted left by one with the
// pixel below it.
void JbigEncoder::codePixels(ptrdiff_t x, ptrdiff_t count, unsigned tx) {
  // Two streams of pixels share a word, 32 bits each, so that one shift a
  // pixel moves both; each half holds its first needed pixel in its top bit.
  constexpr uint64_t kUpper = ~uint64_t{0} << 32;
  constexpr ptrdiff_t kWindow = 28;  // pixels before the lower half's window runs out
  while (count > 0) {
    const ptrdiff_t n = std::min(count, kWindow);
    // Row y-2 from x-1 above, row y-1 from x-2 below.
    uint64_t rows = (above2_.bitsAt(x - 1) & kUpper) | (above_.bitsAt(x - 2) >> 32);
    if (tx == 0) {
      // Row y from x-2; the template pixel is the last of row y-1's five.
      uint64_t here = row_.bitsAt(x - 2);
      qm_.encodeEach(static_cast<size_t>(n), [&] {
        const unsigned decision = static_cast<unsigned>(((rows >> 53) & 0x700) | ((rows >> 24) & 0x0F8) | (here >> 61));
        rows <<= 1;
        here <<= 1;
        return decision;
      });
    } else {
      // Row y from x-2 above, from x-tx (the template pixel) below.
      uint64_t here = (row_.bitsAt(x - 2) & kUpper) | (row_.bitsAt(x - static_cast<ptrdiff_t>(tx)) >> 32);
      qm_.encodeEach(static_cast<size_t>(n), [&] {
        const unsigned decision = static_cast<unsigned>(((rows >> 53) & 0x700) | ((rows >> 24) & 0x0F0) |
                                                        ((here >> 28) & 0x008) | (here >> 61));
        rows <<= 1;
        here <<= 1;
        return decision;
      });
    }
    x += n;
    count -= n;
  }
}

// Writes the stripe's coded bytes so far, but for trailing 0x00 bytes:
// libjbig drops those at the end of a stripe (the decoder reads zeros past
// the end of the data anyway), so they wait to see whether more follow. The
// ATMOVE segment, if any, comes first.
void JbigEncoder::writeCoded() {
  std::vector<uint8_t>& bytes = qm_.bytes();
  size_t ready = bytes.size();
  while (ready > 0 && bytes[ready - 1] == 0x00) --ready;
  if (ready == 0) return;
  writeStripeHead();
  out_.write(bytes.data(), ready);
  // A 0xFF in the data is always followed by a stuffed 0x00, now waiting.
  lastWasEsc_ = bytes[ready - 1] == kEsc;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(ready));
}

void JbigEncoder::writeStripeHead() {
  if (headWritten_) return;
  headWritten_ = true;
  if (!moved_) return;
  // ATMOVE: from row YAT of this stripe on, the template pixel is at tx.
  uint8_t segment[8] = {kEsc, kAtmove};
  putBe32(segment + 2, movedAt_);
  segment[6] = static_cast<uint8_t>(template_.tx());
  segment[7] = 0;  // ty
  out_.write(segment, sizeof segment);
}

void JbigEncoder::endStripe() {
  qm_.finishStripe();
  writeCoded();
  writeStripeHead();
  // The trailing 0x00 bytes go, but the stuffing after a last 0xFF stays.
  const uint8_t end[3] = {0x00, kEsc, kSdnorm};
  if (lastWasEsc_)
    out_.write(end, 3);
  else
    out_.write(end + 1, 2);

  qm_.startStripe();
  template_.startStripe();
  moved_ = false;
  headWritten_ = false;
  lastWasEsc_ = false;
  inStripe_ = 0;
}
