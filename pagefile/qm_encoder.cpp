#include "pagefile/qm_encoder.h"

#include <cstring>

// T.82 Table 24: for each state its LSZ, NLPS, NMPS and SWTCH.
const QmEncoder::Estimate QmEncoder::kTable[113] = {
    {0x5A1D,   1,   1, 1}, {0x2586,  14,   2, 0}, {0x1114,  16,   3, 0}, {0x080B,  18,   4, 0},  // 0
    {0x03D8,  20,   5, 0}, {0x01DA,  23,   6, 0}, {0x00E5,  25,   7, 0}, {0x006F,  28,   8, 0},  // 4
    {0x0036,  30,   9, 0}, {0x001A,  33,  10, 0}, {0x000D,  35,  11, 0}, {0x0006,   9,  12, 0},  // 8
    {0x0003,  10,  13, 0}, {0x0001,  12,  13, 0}, {0x5A7F,  15,  15, 1}, {0x3F25,  36,  16, 0},  // 12
    {0x2CF2,  38,  17, 0}, {0x207C,  39,  18, 0}, {0x17B9,  40,  19, 0}, {0x1182,  42,  20, 0},  // 16
    {0x0CEF,  43,  21, 0}, {0x09A1,  45,  22, 0}, {0x072F,  46,  23, 0}, {0x055C,  48,  24, 0},  // 20
    {0x0406,  49,  25, 0}, {0x0303,  51,  26, 0}, {0x0240,  52,  27, 0}, {0x01B1,  54,  28, 0},  // 24
    {0x0144,  56,  29, 0}, {0x00F5,  57,  30, 0}, {0x00B7,  59,  31, 0}, {0x008A,  60,  32, 0},  // 28
    {0x0068,  62,  33, 0}, {0x004E,  63,  34, 0}, {0x003B,  32,  35, 0}, {0x002C,  33,   9, 0},  // 32
    {0x5AE1,  37,  37, 1}, {0x484C,  64,  38, 0}, {0x3A0D,  65,  39, 0}, {0x2EF1,  67,  40, 0},  // 36
    {0x261F,  68,  41, 0}, {0x1F33,  69,  42, 0}, {0x19A8,  70,  43, 0}, {0x1518,  72,  44, 0},  // 40
    {0x1177,  73,  45, 0}, {0x0E74,  74,  46, 0}, {0x0BFB,  75,  47, 0}, {0x09F8,  77,  48, 0},  // 44
    {0x0861,  78,  49, 0}, {0x0706,  79,  50, 0}, {0x05CD,  48,  51, 0}, {0x04DE,  50,  52, 0},  // 48
    {0x040F,  50,  53, 0}, {0x0363,  51,  54, 0}, {0x02D4,  52,  55, 0}, {0x025C,  53,  56, 0},  // 52
    {0x01F8,  54,  57, 0}, {0x01A4,  55,  58, 0}, {0x0160,  56,  59, 0}, {0x0125,  57,  60, 0},  // 56
    {0x00F6,  58,  61, 0}, {0x00CB,  59,  62, 0}, {0x00AB,  61,  63, 0}, {0x008F,  61,  32, 0},  // 60
    {0x5B12,  65,  65, 1}, {0x4D04,  80,  66, 0}, {0x412C,  81,  67, 0}, {0x37D8,  82,  68, 0},  // 64
    {0x2FE8,  83,  69, 0}, {0x293C,  84,  70, 0}, {0x2379,  86,  71, 0}, {0x1EDF,  87,  72, 0},  // 68
    {0x1AA9,  87,  73, 0}, {0x174E,  72,  74, 0}, {0x1424,  72,  75, 0}, {0x119C,  74,  76, 0},  // 72
    {0x0F6B,  74,  77, 0}, {0x0D51,  75,  78, 0}, {0x0BB6,  77,  79, 0}, {0x0A40,  77,  48, 0},  // 76
    {0x5832,  80,  81, 1}, {0x4D1C,  88,  82, 0}, {0x438E,  89,  83, 0}, {0x3BDD,  90,  84, 0},  // 80
    {0x34EE,  91,  85, 0}, {0x2EAE,  92,  86, 0}, {0x299A,  93,  87, 0}, {0x2516,  86,  71, 0},  // 84
    {0x5570,  88,  89, 1}, {0x4CA9,  95,  90, 0}, {0x44D9,  96,  91, 0}, {0x3E22,  97,  92, 0},  // 88
    {0x3824,  99,  93, 0}, {0x32B4,  99,  94, 0}, {0x2E17,  93,  86, 0}, {0x56A8,  95,  96, 1},  // 92
    {0x4F46, 101,  97, 0}, {0x47E5, 102,  98, 0}, {0x41CF, 103,  99, 0}, {0x3C3D, 104, 100, 0},  // 96
    {0x375E,  99,  93, 0}, {0x5231, 105, 102, 0}, {0x4C0F, 106, 103, 0}, {0x4639, 107, 104, 0},  // 100
    {0x415E, 103,  99, 0}, {0x5627, 105, 106, 1}, {0x50E7, 108, 107, 0}, {0x4B85, 109, 103, 0},  // 104
    {0x5597, 110, 109, 0}, {0x504F, 111, 107, 0}, {0x5A10, 110, 111, 1}, {0x5522, 112, 109, 0},  // 108
    {0x59EB, 112, 111, 1},  // 112
};

void QmEncoder::resetContexts() {
  for (unsigned cx = 0; cx < kContexts; ++cx) setState(cx, 0);
}

void QmEncoder::startStripe() {
  out_.clear();
  c_ = 0;
  a_ = 0x10000;
  ct_ = 11;
  buffer_ = -1;
  pendingFF_ = 0;
}

QmEncoder::Registers QmEncoder::renormaliseWithBytes(Registers r, int shifts) {
  while (shifts >= r.ct) {
    r.a <<= r.ct;
    r.c = byteOut(r.c << r.ct);
    shifts -= r.ct;
    r.ct = 8;
  }
  r.a <<= shifts;
  r.c <<= shifts;
  r.ct -= shifts;
  return r;
}

void QmEncoder::encodeMpsRun(unsigned cx, size_t count) {
  Registers r = registers();
  while (count > 0) {
    const uint8_t st = state_[cx];
    const Estimate& e = kTable[st & 0x7F];
    const int32_t lsz = e.lsz;
    // Each pixel takes lsz off the interval; it stays at least 0x8000 for
    // `quiet` pixels, and the next one renormalises.
    const uint32_t room = static_cast<uint32_t>(r.a - 0x8000);
    if (static_cast<uint64_t>(count) * static_cast<uint32_t>(lsz) <= room) {
      r.a -= static_cast<int32_t>(count) * lsz;
      break;
    }
    const uint32_t quiet = room / static_cast<uint32_t>(lsz);
    r.a -= static_cast<int32_t>(quiet + 1) * lsz;
    count -= quiet + 1;
    if (r.a < lsz) {
      r.c += static_cast<uint32_t>(r.a);
      r.a = lsz;
    }
    setState(cx, static_cast<uint8_t>((st & 0x80) | e.nmps));
    renormalise(r);
  }
  keep(r);
}

// BYTEOUT: the byte above the spacer bits is complete unless a later carry
// reaches it, so the last byte and any 0xFF bytes after it are held back.
uint32_t QmEncoder::byteOut(uint32_t c) {
  const uint32_t t = c >> 19;
  if (t > 0xFF) {
    // The carry runs into the held byte; the 0xFF bytes behind it become 0x00.
    if (buffer_ >= 0) put(static_cast<unsigned>(buffer_) + 1);
    out_.insert(out_.end(), pendingFF_, 0x00);
    pendingFF_ = 0;
    buffer_ = static_cast<int>(t & 0xFF);
  } else if (t == 0xFF) {
    ++pendingFF_;
  } else {
    if (buffer_ >= 0) put(static_cast<unsigned>(buffer_));
    for (; pendingFF_ > 0; --pendingFF_) put(0xFF);
    buffer_ = static_cast<int>(t);
  }
  return c & 0x7FFFF;
}

void QmEncoder::finishStripe() {
  // CLEARBITS: the value in the final interval with the most trailing zeros.
  const uint32_t t = (static_cast<uint32_t>(a_) - 1 + c_) & 0xFFFF0000u;
  c_ = t < c_ ? t + 0x8000 : t;
  c_ <<= ct_;
  if (c_ & 0xF8000000u) {
    if (buffer_ >= 0) put(static_cast<unsigned>(buffer_) + 1);
    out_.insert(out_.end(), pendingFF_, 0x00);
  } else {
    if (buffer_ >= 0) put(static_cast<unsigned>(buffer_));
    for (; pendingFF_ > 0; --pendingFF_) put(0xFF);
  }
  pendingFF_ = 0;
  buffer_ = -1;
  put((c_ >> 19) & 0xFF);
  put((c_ >> 11) & 0xFF);
}
