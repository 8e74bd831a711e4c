/*
 * Scales and screens a gray page held whole in memory, passing it row by row to the ZoomPlan or
 * Screen that does the arithmetic. Both functions own their input vector and free its storage
 * before returning, on the failure paths too. A width or height of zero or less counts as an empty
 * page.
 */
#include "support/page_oracle.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "base/messages.h"
#include "imaging/halftone.h"
#include "imaging/zoom.h"

namespace {

bool failZoom(std::vector<uint8_t>& src) {
  logf(msg::kZoomNoMemory);
  std::vector<uint8_t>().swap(src);
  return false;
}

}  // namespace

bool zoomGrayPage(std::vector<uint8_t> src, uint8_t* dst, int width, int height, double ratio) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  // Here a missing dst is noticed before the trace, on the scaled path after it, so the order of
  // log lines depends on the ratio.
  if (ratio == 1.0) {
    if (dst == nullptr) return failZoom(src);
    if (w != 0 && h != 0) std::memcpy(dst, src.data(), w * h);
    traceZoom(ZoomPlan(0, 0, ratio), ratio);
    std::vector<uint8_t>().swap(src);
    return true;
  }

  const ZoomPlan plan(width, height, ratio);
  traceZoom(plan, ratio);
  if (dst == nullptr) return failZoom(src);

  // Source rows outside the page become null pointers: with height 100, rows -1 and 100 both do.
  auto row = [&](int r) { return r >= 0 && r < height ? src.data() + static_cast<size_t>(r) * w : nullptr; };
  for (int y = 0; y < plan.rows(); ++y)
    plan.scaleRow(y, row(plan.sourceRowLow(y)), row(plan.sourceRowHigh(y)), dst + static_cast<size_t>(y) * w);
  const size_t produced = static_cast<size_t>(plan.rows()) * w;
  // If 6 of 8 rows of width 10 were produced, bytes 60 to 79 turn white.
  if (w * h > produced) std::memset(dst + produced, 255, w * h - produced);
  std::vector<uint8_t>().swap(src);
  return true;
}

std::vector<uint8_t> halftone(std::vector<uint8_t> gray, int width, int height, int imageDarkness_type) {
  // The stored tables fix the cluster at 128 x 128.
  Screen screen(imageDarkness_type);
  const size_t rowBytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
  const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
  std::vector<uint8_t> page;
  try {
    page.resize(rowBytes * rows);
  } catch (const std::bad_alloc&) {
    logf(msg::kHalftoneNoMemory);
    std::vector<uint8_t>().swap(gray);
    return {};
  }
  for (size_t y = 0; y < rows; ++y)
    screen.screenRow(gray.data() + y * static_cast<size_t>(width), width, static_cast<int>(y),
                     page.data() + y * rowBytes);
  // The gray page goes before the table's release line, as the page loop expects.
  std::vector<uint8_t>().swap(gray);
  return page;
}
