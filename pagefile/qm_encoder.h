// The arithmetic coder of JBIG1 (the QM-coder of ITU-T T.82, section 6.8 and
// its encoder flow charts): binary decisions in a context go in, the coded
// bytes of one stripe come out, with a 0xFF byte always followed by a
// stuffed 0x00. The context states (index into the probability table and the
// more probable symbol) live on from stripe to stripe, as they do in a BIE
// coded without SDRST; the interval registers start afresh in each stripe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QmEncoder {
 public:
  // One row of T.82's probability estimation table (Table 24).
  struct Estimate {
    uint16_t lsz;   // size of the less probable symbol's subinterval
    uint8_t nlps;   // next state after coding the less probable symbol
    uint8_t nmps;   // next state after a renormalising more probable symbol
    uint8_t swtch;  // 1: the less probable symbol becomes the more probable one
  };
  static const Estimate kTable[113];

  // Ten-bit pixel contexts; typical prediction's own context is one of them.
  static constexpr unsigned kContexts = 1024;

  QmEncoder() {
    resetContexts();
    startStripe();
  }

  // Every context back to state 0 with white as its more probable symbol.
  void resetContexts();
  // New interval registers for the next stripe (INITENC).
  void startStripe();

  // The more probable symbol of a context (0 white, 1 black).
  unsigned mps(unsigned cx) const { return state_[cx] >> 7; }

  // Codes one decision in context cx (ENCODE).
  void encode(unsigned cx, unsigned bit) {
    Registers r = registers();
    encode(r, cx << 1 | bit);
    keep(r);
  }

  // Codes count decisions, each given by next() as its context shifted left
  // by one with the bit below; the registers stay in the machine's own for
  // the whole loop.
  template <class Next>
  void encodeEach(size_t count, Next&& next) {
    Registers r = registers();
    for (size_t i = 0; i < count; ++i) encode(r, next());
    keep(r);
  }

  // Codes count decisions that all equal the more probable symbol of cx. Its
  // state does not change until the interval renormalises, so the pixels up
  // to each renormalisation are taken in one subtraction.
  void encodeMpsRun(unsigned cx, size_t count);

  // Ends the stripe's coded data (FLUSH): the final bytes as T.82 writes
  // them.
  void finishStripe();

  // The stripe's coded bytes that no carry can change any more; the caller
  // may take them from the front at any time.
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  // A quick_ entry for a bit that is its context's less probable symbol:
  // larger than any interval, so that it always takes the full path.
  static constexpr int32_t kLessProbable = 0x20000;

  // The interval and code registers, copied out of the object for a loop.
  struct Registers {
    int32_t a;  // interval size, 0x8000 .. 0x10000 between decisions
    uint32_t c;  // code register, laid out as T.82's Table 23
    int ct;      // shifts until the next byte is complete
  };
  Registers registers() const { return Registers{a_, c_, ct_}; }
  void keep(const Registers& r) {
    a_ = r.a;
    c_ = r.c;
    ct_ = r.ct;
  }

  // One decision, cx << 1 | bit. Most take only their LSZ off the interval;
  // the rest are CODEMPS or CODELPS: the exchange of the subintervals when
  // the MPS's has become the smaller, the state's next estimate, and
  // renormalisation.
  void encode(Registers& r, unsigned decision) {
    const int32_t rest = r.a - quick_[decision];
    if (__builtin_expect(rest >= 0x8000, 1)) {
      r.a = rest;
      return;
    }
    const unsigned cx = decision >> 1;
    const uint8_t st = state_[cx];
    const Estimate& e = kTable[st & 0x7F];
    const int32_t lsz = e.lsz;
    r.a -= lsz;
    if ((decision & 1) == static_cast<unsigned>(st >> 7)) {
      if (r.a < lsz) {
        r.c += static_cast<uint32_t>(r.a);
        r.a = lsz;
      }
      setState(cx, static_cast<uint8_t>((st & 0x80) | e.nmps));
    } else {
      if (r.a >= lsz) {
        r.c += static_cast<uint32_t>(r.a);
        r.a = lsz;
      }
      setState(cx, static_cast<uint8_t>(((st & 0x80) ^ (e.swtch << 7)) | e.nlps));
    }
    renormalise(r);
  }
  void setState(unsigned cx, uint8_t st) {
    state_[cx] = st;
    const unsigned mps = st >> 7;
    quick_[cx << 1 | mps] = kTable[st & 0x7F].lsz;
    quick_[cx << 1 | (mps ^ 1)] = kLessProbable;
  }
  // RENORME: doubles the interval until it is at least 0x8000 again, a byte
  // going out after every eight doublings.
  void renormalise(Registers& r) {
    const int shifts = __builtin_clz(static_cast<uint32_t>(r.a)) - 16;
    if (shifts < r.ct) {
      r.a <<= shifts;
      r.c <<= shifts;
      r.ct -= shifts;
    } else {
      r = renormaliseWithBytes(r, shifts);
    }
  }
  Registers renormaliseWithBytes(Registers r, int shifts);
  // BYTEOUT for the code register c; returns c without the byte.
  uint32_t byteOut(uint32_t c);
  void put(unsigned byte) {
    out_.push_back(static_cast<uint8_t>(byte));
    if (byte == 0xFF) out_.push_back(0x00);
  }

  uint8_t state_[kContexts];  // bit 7: MPS, bits 0..6: table index
  // For each context and bit (cx << 1 | bit): what a decision that needs no
  // renormalisation takes off the interval, its LSZ when the bit is the
  // MPS, kLessProbable when it is not.
  int32_t quick_[2 * kContexts];
  int32_t a_ = 0;                  // the registers between loops (Registers)
  uint32_t c_ = 0;
  int ct_ = 0;
  int buffer_ = -1;                // last byte not yet written (may still carry); -1: none
  size_t pendingFF_ = 0;           // 0xFF bytes held back behind buffer_ (a carry turns them to 0x00)
  std::vector<uint8_t> out_;
};
