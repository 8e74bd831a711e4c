// Builds CUPS raster streams in memory with libcups, for feeding the filter.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RasterPage {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height gray bytes, row by row; 0 black, 255 white
  unsigned bitsPerColor = 8;
  cups_cspace_t colorSpace = CUPS_CSPACE_SW;
  unsigned bytesPerLine = 0;  // 0 = (width * bitsPerColor * colours + 7) / 8
  unsigned xdpi = 600, ydpi = 600;
  unsigned numColors = 0;     // 0 = from colorSpace (1 for W/SW/K, 3 for RGB, 4 for CMYK, ...)
  // Written instead of converted pixels when not empty: the bytes of all rows
  // as they go into the stream (each row then padded or cut to bytesPerLine).
  std::vector<uint8_t> rawRows;
};

// The stream: sync word, then per page its header and rows. Each gray pixel is
// converted to the page's format (chunky order; every colour gets the gray
// value, inverted for K/CMY/CMYK-like spaces; 1, 2, 4 bits take the high bits,
// 16 bits big-endian), and each row is padded with zero bytes or cut to
// bytesPerLine, whatever the header says. PageSize, ImagingBoundingBox and
// cupsPageSize follow width/height at the given resolution.
// mode: CUPS_RASTER_WRITE_COMPRESSED (as CUPS' own raster filters write,
// "RaS2") or CUPS_RASTER_WRITE ("RaS3", uncompressed). Empty string on failure.
std::string buildRaster(const std::vector<RasterPage>& pages,
                        cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED);

RasterPage grayPage(unsigned w, unsigned h, std::function<uint8_t(unsigned x, unsigned y)> f);

// A width x height page of one gray value.
RasterPage flatPage(unsigned w, unsigned h, uint8_t gray = 255);

// The header buildRaster writes for a page.
cups_page_header2_t rasterHeaderFor(const RasterPage& page);
