#include "imaging/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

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
  planAxis(rows_, ratio_, yLow_, yHigh_, wyLow_, wyHigh_);
}

void ZoomPlan::blendAcross(const uint8_t* sourceRow, double* out) const {
  const int n = columns_;
  if (sourceRow == nullptr) {
    std::fill(out, out + n, 0.0);
    return;
  }
  const int* xl = xLow_.data();
  const double* wl = wxLow_.data();
  const double* wh = wxHigh_.data();
  const int inside = insideColumns_;
  for (int i = 0; i < inside; ++i)
    out[i] = static_cast<double>(sourceRow[xl[i]]) * wl[i] + static_cast<double>(sourceRow[xl[i] + 1]) * wh[i];
  // Past the page a sample counts 0.
  auto at = [&](int x) { return x < width_ ? static_cast<double>(sourceRow[x]) : 0.0; };
  for (int i = inside; i < n; ++i) out[i] = at(xl[i]) * wl[i] + at(xl[i] + 1) * wh[i];
}

void ZoomPlan::blendDown(int y, const double* low, const double* high, uint8_t* out) const {
  const double wl = wyLow_[y];
  const double wh = wyHigh_[y];
  const int n = columns_;  // a local count lets GCC vectorise despite the byte stores
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(static_cast<int>(low[i] * wl + high[i] * wh));
}

const double* ZoomPlan::blended(int row, const uint8_t* bytes, int keep) const {
  for (BlendedRow& c : cache_)
    if (c.row == row && c.bytes == bytes) return c.values.data();
  BlendedRow& victim = cache_[0].row == keep ? cache_[1] : cache_[0];
  victim.values.resize(columns_);
  victim.row = row;
  victim.bytes = bytes;
  blendAcross(bytes, victim.values.data());
  return victim.values.data();
}

void ZoomPlan::scaleRow(int y, const uint8_t* rowLow, const uint8_t* rowHigh, uint8_t* out) const {
  const int y0 = yLow_[y], y1 = yHigh_[y];
  const double* low = blended(y0, rowLow, y1);
  const double* high = (y1 == y0 && rowHigh == rowLow) ? low : blended(y1, rowHigh, y0);
  blendDown(y, low, high, out);
  if (width_ > columns_) std::memset(out + columns_, 255, width_ - columns_);
}

void traceZoom(const ZoomPlan& plan, double ratio) {
  if (plan.isCopy())
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]:scale ratio = %f, and memcpy srcimage  ================================\n",
                 ratio);
  else
    std::fprintf(stderr,
                 "DEBUG:[ZEBU-LP5200]:scale ratio = %f ,zoom size : dstwidth=%d ,distheight=%d  "
                 "================================\n",
                 ratio, plan.dstWidth(), plan.dstHeight());
}

namespace {

void failZoom(std::vector<uint8_t>& src, JobSettings& s) {
  std::fputs("DEBUG:[ZEBU-LP5200]:allocate zoom page image memory failed\n", stderr);
  s.isCanceled = 1;
  std::vector<uint8_t>().swap(src);
}

}  // namespace

void zoomGrayPage(std::vector<uint8_t> src, uint8_t* dst, int width, int height, double ratio,
                  JobSettings& s) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  if (ratio == 1.0) {
    if (dst == nullptr) return failZoom(src, s);
    if (w != 0 && h != 0) std::memcpy(dst, src.data(), w * h);
    traceZoom(ZoomPlan(0, 0, ratio), ratio);
    std::vector<uint8_t>().swap(src);
    return;
  }

  const ZoomPlan plan(width, height, ratio);
  traceZoom(plan, ratio);
  if (dst == nullptr) return failZoom(src, s);

  auto row = [&](int r) { return r >= 0 && r < height ? src.data() + static_cast<size_t>(r) * w : nullptr; };
  for (int y = 0; y < plan.rows(); ++y)
    plan.scaleRow(y, row(plan.sourceRowLow(y)), row(plan.sourceRowHigh(y)), dst + static_cast<size_t>(y) * w);
  const size_t produced = static_cast<size_t>(plan.rows()) * w;
  if (w * h > produced) std::memset(dst + produced, 255, w * h - produced);
  std::vector<uint8_t>().swap(src);
}
