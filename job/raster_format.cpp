#include "job/raster_format.h"

#include <cstring>

#include "job/page_pipeline.h"

uint32_t rasterColorSpace(const cups_page_header2_t& h) {
  uint32_t colorSpace;
  static_assert(sizeof colorSpace == sizeof h.cupsColorSpace);
  std::memcpy(&colorSpace, &h.cupsColorSpace, sizeof colorSpace);
  return colorSpace;
}

RasterFit checkRasterPage(const cups_page_header2_t& h) {
  const uint32_t colorSpace = rasterColorSpace(h);
  if (h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != 8 || h.cupsBytesPerLine != h.cupsWidth ||
      (colorSpace != CUPS_CSPACE_W && colorSpace != CUPS_CSPACE_SW))
    return RasterFit::OtherFormat;
  if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > unsigned{kMaxPageSide} || h.cupsHeight > unsigned{kMaxPageSide})
    return RasterFit::BadSize;
  return RasterFit::Gray8;
}
