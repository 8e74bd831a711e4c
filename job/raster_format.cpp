#include "job/raster_format.h"

#include <cstdio>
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

std::optional<Resolution> resolutionOf(const cups_page_header2_t& h) {
  if (h.HWResolution[1] != 600) return std::nullopt;
  if (h.HWResolution[0] == 600) return Resolution::Dpi600;
  if (h.HWResolution[0] == 1200) return Resolution::Dpi1200x600;
  return std::nullopt;
}

RasterVerdict layoutVerdict(const cups_page_header2_t& h) {
  RasterVerdict v;
  char why[256];
  v.inverted = rasterColorSpace(h) == CUPS_CSPACE_K;
  cups_page_header2_t gray = h;
  if (v.inverted) gray.cupsColorSpace = CUPS_CSPACE_W;  // the same bytes, turned over
  switch (checkRasterPage(gray)) {
    case RasterFit::Gray8:
      break;
    case RasterFit::OtherFormat:
      std::snprintf(why, sizeof why,
                    "Unsupported raster: %u bits per color, %u bits per pixel, %u bytes per line for %u pixels, "
                    "color space %u; this printer needs 8-bit gray",
                    h.cupsBitsPerColor, h.cupsBitsPerPixel, h.cupsBytesPerLine, h.cupsWidth, rasterColorSpace(h));
      v.fault = why;
      return v;
    case RasterFit::BadSize:
      std::snprintf(why, sizeof why, "Unsupported page size %u x %u pixels", h.cupsWidth, h.cupsHeight);
      v.fault = why;
      return v;
  }
  return v;
}

RasterVerdict rasterVerdict(const cups_page_header2_t& h, std::optional<Resolution> job) {
  RasterVerdict v = layoutVerdict(h);
  if (!v.prints()) return v;
  char why[256];
  const std::optional<Resolution> page = resolutionOf(h);
  if (!page || (job && *page != *job)) {
    std::snprintf(why, sizeof why, "Unsupported resolution %u x %u dpi; this job prints at %s", h.HWResolution[0],
                  h.HWResolution[1],
                  !job ? "600 x 600 or 1200 x 600 dpi"
                  : *job == Resolution::Dpi600 ? "600 x 600 dpi"
                                               : "1200 x 600 dpi");
    v.fault = why;
  }
  return v;
}
