// The raster pages the page pipeline takes: one byte per pixel, one channel,
// 0 black and 255 white, each side from 1 to kMaxPageSide.
#pragma once

#include <cstdint>
#include <cups/raster.h>

enum class RasterFit { Gray8, OtherFormat, BadSize };

RasterFit checkRasterPage(const cups_page_header2_t& h);

// The colour space as the stream has it: any 32-bit value, which reading it
// through the enum type would make undefined for values cups_cspace_t lacks.
uint32_t rasterColorSpace(const cups_page_header2_t& h);
