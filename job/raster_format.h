// The raster pages the page pipeline takes: one byte per pixel, one channel,
// each side from 1 to kMaxPageSide. The filter takes the resolution from the
// job's Quality choice, whatever a page's header names (layoutVerdict); the
// printer application's PWG and Apple raster pages carry their own, which
// must be one the printer has and the same on every page (rasterVerdict).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <cups/raster.h>

#include "base/job_options.h"

enum class RasterFit { Gray8, OtherFormat, BadSize };

// The layout alone: 8-bit gray (W or SW, 0 black) and a size in range.
RasterFit checkRasterPage(const cups_page_header2_t& h);

// The colour space as the stream has it: any 32-bit value, which reading it
// through the enum type would make undefined for values cups_cspace_t lacks.
uint32_t rasterColorSpace(const cups_page_header2_t& h);

// The printer's resolution a page is at; nothing for one it does not have.
std::optional<Resolution> resolutionOf(const cups_page_header2_t& h);

// Whether a page prints, and how.
struct RasterVerdict {
  std::string fault;      // why it cannot print, a sentence; empty when it can
  bool inverted = false;  // 8-bit black (K): 255 is black, every row is turned over
  bool prints() const { return fault.empty(); }
};
// 8-bit gray, or 8-bit black turned over, of a size in range.
RasterVerdict layoutVerdict(const cups_page_header2_t& h);
// The layout, and the page's own resolution: the job's (a page at another
// one would print at the wrong size), or, without a job resolution yet (the
// page sets it), one the printer has.
RasterVerdict rasterVerdict(const cups_page_header2_t& h, std::optional<Resolution> job);
