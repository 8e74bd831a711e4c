// The page coder: a bilevel page, pushed in row by row, coded as one JBIG1
// bi-level image entity (ITU-T T.82) with the page files' parameters: one
// plane, no resolution reduction (DL = D = 0), MX 8, MY 0, ILEAVE | SMID,
// TPBON (TPDON and DPON are set as well, as the page files always had them;
// they act only in differential layers), the three-line template. The BIH
// goes out at once and a stripe's bytes as soon as they are final (from the
// row where the template pixel's place is settled for the stripe), so the
// coder holds three rows, never the page.
//
// The bytes are those of JBIG-KIT's libjbig for the same page and
// parameters: the coded data of each stripe, the ATMOVE segments where that
// encoder moves the template pixel (adaptive_template.h), an SDNORM marker
// ending each stripe, and the trailing 0x00 bytes it drops from every
// stripe's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pagefile/adaptive_template.h"
#include "pagefile/bit_rows.h"
#include "pagefile/qm_encoder.h"

// Where the coded bytes go, in order.
class ByteSink {
 public:
  virtual void write(const uint8_t* bytes, size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

class JbigEncoder {
 public:
  // A page of width x height pixels (both at least 1) in stripes of
  // stripeRows rows (at least 1; libjbig's bytes hold from 2 on, as the page
  // files' rule has it). Writes the 20-byte BIH to out.
  JbigEncoder(uint32_t width, uint32_t height, uint32_t stripeRows, ByteSink& out);
  JbigEncoder(const JbigEncoder&) = delete;
  JbigEncoder& operator=(const JbigEncoder&) = delete;

  // The next row from the top: (width + 7) / 8 bytes, most significant bit
  // first, set bit = black; bits past the last pixel are not read. Rows past
  // the page's height are ignored.
  void pushRow(const uint8_t* row);
  // Whether every row has been pushed (and so every stripe written).
  bool complete() const { return y_ == height_; }

 private:
  void codeRow();
  void codePixels(ptrdiff_t x, ptrdiff_t count, unsigned tx);
  void markBusy(unsigned tx);
  uint64_t busyAt(ptrdiff_t x) const;
  void writeCoded();
  void writeStripeHead();
  void endStripe();

  const uint32_t width_, height_, stripeRows_;
  ByteSink& out_;
  // The row being coded and the two above it (white above the page).
  BitRow row_, above_, above2_;
  // Per 64 pixels of the row, those not white in the all-white context
  // (one word more, clear, to read past the end).
  std::vector<uint64_t> busy_;
  QmEncoder qm_;
  AdaptiveTemplate template_;
  uint32_t y_ = 0;          // rows pushed
  uint32_t inStripe_ = 0;   // rows of the current stripe pushed
  bool lastTypical_ = false;
  bool moved_ = false;      // the template pixel moved in this stripe ...
  uint32_t movedAt_ = 0;    // ... before this row of the stripe
  bool headWritten_ = false;  // the stripe's ATMOVE (or that there is none) is out
  bool lastWasEsc_ = false;   // the stripe's last byte written is 0xFF
};
