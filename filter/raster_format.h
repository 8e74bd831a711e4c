// The raster pages the page pipeline takes: one byte per pixel, one channel,
// 0 black and 255 white, of a size no buffer computation can overflow.
#pragma once

#include <cstdint>
#include <cups/raster.h>

// Far beyond the largest sheet the family takes (A4/Letter at 1200 x 600 dpi
// is about 10200 x 7016), small enough that no size computation overflows.
constexpr unsigned kMaxPageSide = 20000;

enum class RasterFit { Gray8, OtherFormat, BadSize };

RasterFit checkRasterPage(const cups_page_header2_t& h);

// The colour space as the stream has it: any 32-bit value, which reading it
// through the enum type would make undefined for values cups_cspace_t lacks.
uint32_t rasterColorSpace(const cups_page_header2_t& h);
