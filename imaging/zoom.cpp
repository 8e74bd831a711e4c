#include "imaging/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/messages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define R2J_ZOOM_AVX2 1
#endif

namespace {

#if R2J_ZOOM_AVX2
// Built for AVX2 alone (no FMA: the products and sums must round exactly as
// the plain double arithmetic does) and only called after a runtime check.
__attribute__((target("avx2"))) void acrossShuffled(const uint8_t* src, int blocks, const int* base,
                                                    const uint8_t* shuffle, const double* wl, const double* wh,
                                                    double* out) {
  for (int b = 0; b < blocks; ++b, shuffle += 16, wl += 8, wh += 8, out += 8) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[b]));
    const __m128i picked = _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle)));
    const __m256i p0 = _mm256_cvtepu8_epi32(picked);
    const __m256i p1 = _mm256_cvtepu8_epi32(_mm_srli_si128(picked, 8));
    const __m256d lo0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(p0));
    const __m256d lo1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(p0, 1));
    const __m256d hi0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(p1));
    const __m256d hi1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(p1, 1));
    _mm256_storeu_pd(out, _mm256_add_pd(_mm256_mul_pd(lo0, _mm256_loadu_pd(wl)),
                                        _mm256_mul_pd(hi0, _mm256_loadu_pd(wh))));
    _mm256_storeu_pd(out + 4, _mm256_add_pd(_mm256_mul_pd(lo1, _mm256_loadu_pd(wl + 4)),
                                            _mm256_mul_pd(hi1, _mm256_loadu_pd(wh + 4))));
  }
}

// Four values blended down, truncated, their low 8 bits as 32-bit lanes.
__attribute__((target("avx2"))) inline __m128i downFour(const double* low, const double* high, __m256d wl,
                                                        __m256d wh) {
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(low), wl), _mm256_mul_pd(_mm256_loadu_pd(high), wh));
  return _mm_and_si128(_mm256_cvttpd_epi32(v), _mm_set1_epi32(0xFF));
}

// Returns how many leading values it produced; the caller finishes the rest.
__attribute__((target("avx2"))) int downAvx2(const double* low, const double* high, double wl, double wh, int n,
                                             uint8_t* out) {
  const __m256d l = _mm256_set1_pd(wl), h = _mm256_set1_pd(wh);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_packs_epi32(downFour(low + i, high + i, l, h), downFour(low + i + 4, high + i + 4, l, h));
    const __m128i b =
        _mm_packs_epi32(downFour(low + i + 8, high + i + 8, l, h), downFour(low + i + 12, high + i + 12, l, h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  return i;
}

// Four values truncated, their low 8 bits as 32-bit lanes.
__attribute__((target("avx2"))) inline __m128i truncFour(const double* v) {
  return _mm_and_si128(_mm256_cvttpd_epi32(_mm256_loadu_pd(v)), _mm_set1_epi32(0xFF));
}

// Returns how many leading values it produced; the caller finishes the rest.
__attribute__((target("avx2"))) int truncateAvx2(const double* values, int n, uint8_t* out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_packs_epi32(truncFour(values + i), truncFour(values + i + 4));
    const __m128i b = _mm_packs_epi32(truncFour(values + i + 8), truncFour(values + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  return i;
}

// RASTER2JBIG_NO_AVX2 set: the plain loops, for tests of the plain path.
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && std::getenv("RASTER2JBIG_NO_AVX2") == nullptr;
  return have;
}
#endif

// One axis: the neighbours s0 = floor(i / ratio) and s1 = ceil(i / ratio) of
// each destination index and their weights; the nearer neighbour weighs more.
// A whole position weighs s0 by 1 and the next index by 0, which reproduces
// the sample exactly through the same blend.
void planAxis(int count, double ratio, std::vector<int>& low, std::vector<int>& high,
              std::vector<double>& wLow, std::vector<double>& wHigh) {
  low.resize(count);
  high.resize(count);
  wLow.resize(count);
  wHigh.resize(count);
  for (int i = 0; i < count; ++i) {
    const double s = i / ratio;
    const int s0 = static_cast<int>(std::floor(s));
    const int s1 = static_cast<int>(std::ceil(s));
    low[i] = s0;
    high[i] = s1;
    if (s0 == s1) {
      wLow[i] = 1.0;
      wHigh[i] = 0.0;
    } else {
      wLow[i] = s1 - s;
      wHigh[i] = s - s0;
    }
  }
}

}  // namespace

ZoomPlan::ZoomPlan(int width, int height, double ratio)
    : width_(width),
      height_(height),
      ratio_(ratio),
      dstWidth_(static_cast<int>(width * ratio)),
      dstHeight_(static_cast<int>(height * ratio)),
      columns_(std::max(0, std::min(dstWidth_, width))),
      rows_(std::max(0, std::min(dstHeight_, height))) {
  std::vector<int> xHigh;  // always x0 or x0 + 1
  planAxis(columns_, ratio_, xLow_, xHigh, wxLow_, wxHigh_);
  // A produced column never reaches past the last source column; clamping
  // keeps the reads in bounds whatever the ratio.
  for (int& x0 : xLow_) x0 = std::min(std::max(x0, 0), width_);
  insideColumns_ = 0;
  while (insideColumns_ < columns_ && xLow_[insideColumns_] + 1 < width_) ++insideColumns_;
#if R2J_ZOOM_AVX2
  avx2_ = haveAvx2();
  if (avx2_) {
    // Stops at the first block that does not fit; the rest goes the plain way.
    for (int b = 0; 8 * b + 8 <= insideColumns_; ++b) {
      const int* xl = xLow_.data() + 8 * b;
      const int base = xl[0];
      if (base + 16 > width_) break;
      bool fits = true;
      for (int k = 0; k < 8; ++k) fits = fits && xl[k] >= base && xl[k] + 1 - base < 16;
      if (!fits) break;
      blockBase_.push_back(base);
      for (int k = 0; k < 8; ++k) shuffle_.push_back(static_cast<uint8_t>(xl[k] - base));
      for (int k = 0; k < 8; ++k) shuffle_.push_back(static_cast<uint8_t>(xl[k] + 1 - base));
      ++shuffledBlocks_;
    }
  }
#endif
  planAxis(rows_, ratio_, yLow_, yHigh_, wyLow_, wyHigh_);
}

void ZoomPlan::blendAcross(const uint8_t* sourceRow, double* out, int from, int to) const {
  if (sourceRow == nullptr) {
    std::fill(out + from, out + to, 0.0);
    return;
  }
  const int* xl = xLow_.data();
  const double* wl = wxLow_.data();
  const double* wh = wxHigh_.data();
  const int inside = std::min(insideColumns_, to);
  int i = from;
#if R2J_ZOOM_AVX2
  const int blocks = std::min(shuffledBlocks_, to / 8) - from / 8;  // from is a multiple of 8
  if (blocks > 0) {
    acrossShuffled(sourceRow, blocks, blockBase_.data() + from / 8, shuffle_.data() + 2 * from, wl + from, wh + from,
                   out + from);
    i += 8 * blocks;
  }
#endif
  for (; i < inside; ++i)
    out[i] = static_cast<double>(sourceRow[xl[i]]) * wl[i] + static_cast<double>(sourceRow[xl[i] + 1]) * wh[i];
  // Past the page a sample counts 0.
  auto at = [&](int x) { return x < width_ ? static_cast<double>(sourceRow[x]) : 0.0; };
  for (; i < to; ++i) out[i] = at(xl[i]) * wl[i] + at(xl[i] + 1) * wh[i];
}

void ZoomPlan::blendDown(int y, const double* low, const double* high, uint8_t* out, int from, int to) const {
  int i = from;
  if (yLow_[y] == yHigh_[y]) {
    // A whole row position: the blend is low * 1 + high * 0, which is low exactly.
#if R2J_ZOOM_AVX2
    if (avx2_) i += truncateAvx2(low + from, to - from, out + from);
#endif
    for (; i < to; ++i) out[i] = static_cast<uint8_t>(static_cast<int>(low[i]));
    return;
  }
  const double wl = wyLow_[y];
  const double wh = wyHigh_[y];
#if R2J_ZOOM_AVX2
  if (avx2_) i += downAvx2(low + from, high + from, wl, wh, to - from, out + from);
#endif
  for (; i < to; ++i)
    out[i] = static_cast<uint8_t>(static_cast<int>(low[i] * wl + high[i] * wh));
}

double* ZoomPlan::blended(int row, const uint8_t* bytes, int keep, bool& fresh) const {
  fresh = false;
  for (BlendedRow& c : cache_)
    if (c.row == row && c.bytes == bytes) return c.values.data();
  BlendedRow& victim = cache_[0].row == keep ? cache_[1] : cache_[0];
  victim.values.resize(columns_);
  victim.row = row;
  victim.bytes = bytes;
  fresh = true;
  return victim.values.data();
}

void ZoomPlan::scaleRow(int y, const uint8_t* rowLow, const uint8_t* rowHigh, uint8_t* out) const {
  const int y0 = yLow_[y], y1 = yHigh_[y];
  bool freshLow = false, freshHigh = false;
  double* low = blended(y0, rowLow, y1, freshLow);
  // A whole row position reads only y0 (see blendDown).
  double* high = y1 == y0 ? low : blended(y1, rowHigh, y0, freshHigh);
  // A strip at a time, so that the new across-blends are still in the first
  // level cache when they are blended down.
  constexpr int kStrip = 1024;  // a multiple of 8: strips start on a block
  for (int from = 0; from < columns_; from += kStrip) {
    const int to = std::min(columns_, from + kStrip);
    if (freshLow) blendAcross(rowLow, low, from, to);
    if (freshHigh) blendAcross(rowHigh, high, from, to);
    blendDown(y, low, high, out, from, to);
  }
  if (width_ > columns_) std::memset(out + columns_, 255, width_ - columns_);
}

void traceZoom(const ZoomPlan& plan, double ratio) {
  if (plan.isCopy())
    logf(msg::kZoomCopy, ratio);
  else
    logf(msg::kZoomScale, ratio, plan.dstWidth(), plan.dstHeight());
}
