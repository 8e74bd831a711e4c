// One page at a time, pushed in row by row: scaled by the job's ratio,
// screened at its darkness level into bilevel rows, and stored as a JBIG1
// page file stripe by stripe as the rows come (the bilevel page is never held
// whole). Whoever has the rows drives it: the filter's raster reader, or the
// printer application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/job_options.h"
#include "base/page.h"
#include "imaging/halftone.h"
#include "imaging/zoom.h"
#include "pagefile/page_files.h"

// Far beyond the largest sheet the family takes (A4/Letter at 1200 x 600 dpi
// is about 10200 x 7016), small enough that no size computation overflows.
constexpr int kMaxPageSide = 20000;

class PagePipeline {
 public:
  PagePipeline(const JobOptions& options, PageStore& files) : options_(options), files_(files) {}

  // Starts page `number` of width x height pixels of 8-bit gray, 0 black and
  // 255 white. False, with the reason logged, when the page cannot be taken
  // (a side outside 1..kMaxPageSide, or no memory for it).
  bool beginPage(int number, int width, int height);
  // The next row from the top, width bytes; rows beyond the page are ignored.
  void pushRow(const uint8_t* row);
  int rowsPushed() const { return pushed_; }
  // Ends the page: rows that never came are white (with a warning when
  // warnShort). Returns the page with its complete page file, or nothing
  // when the file could not be stored (the reason is logged).
  std::optional<Page> endPage(bool warnShort = true);

 private:
  void produceRows();
  // Screens gray row y and hands it to the page file.
  void storeRow(const uint8_t* gray, int y);
  const uint8_t* sourceRow(int y) const;

  const JobOptions& options_;
  PageStore& files_;
  Page page_;
  std::optional<ZoomPlan> plan_;
  std::optional<Screen> screen_;
  std::unique_ptr<PageSink> sink_;
  std::vector<uint8_t> bilevelRow_;
  // Scaling reads at most the two latest source rows, kept by row parity.
  std::vector<uint8_t> window_[2];
  std::vector<uint8_t> scaled_;
  int pushed_ = 0;
  int produced_ = 0;  // destination rows screened so far
};
