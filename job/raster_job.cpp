#include "job/raster_job.h"

#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "job/raster_format.h"

namespace {

// The pipeline takes 8-bit one-channel gray, 0 black and 255 white.
bool rasterIsUsable(const cups_page_header2_t& h) {
  switch (checkRasterPage(h)) {
    case RasterFit::Gray8:
      return true;
    case RasterFit::OtherFormat:
      logf(msg::kUnsupportedRaster, h.cupsBitsPerColor, h.cupsBitsPerPixel, h.cupsBytesPerLine, h.cupsWidth,
           rasterColorSpace(h));
      return false;
    case RasterFit::BadSize:
      logf(msg::kUnsupportedSize, h.cupsWidth, h.cupsHeight);
      return false;
  }
  return false;
}

}  // namespace

Outcome printRasterPages(RasterInput& raster, PrintJob& job) {
  cups_page_header2_t header;
  std::vector<uint8_t> row;
  for (;;) {
    if (!raster.readHeader(header)) {
      if (job.canceled() || raster.canceled()) return Outcome::Canceled;
      if (raster.idledOut()) return failure(msg::kRasterIdle, raster.idleSeconds(), job.pageCount());
      // libcups ends a damaged stream as if it were the end of the job.
      if (!raster.atEnd()) return failure(msg::kDamagedRaster, job.pageCount());
      break;
    }
    logf(msg::kRasterSize, header.cupsWidth, header.cupsHeight);
    if (!rasterIsUsable(header)) return failureLogged("The raster page cannot be printed");
    Outcome outcome = job.beginPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight));
    if (outcome != Outcome::Ok) return outcome;
    row.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight && raster.readRow(row.data(), header.cupsBytesPerLine); ++y)
      job.pushRow(row.data());
    // A page cut short by a cancel or a silent input is never sent.
    if (raster.canceled()) return Outcome::Canceled;
    if (raster.idledOut()) return failure(msg::kRasterIdle, raster.idleSeconds(), job.pageCount());
    outcome = job.endPage();
    if (outcome != Outcome::Ok) return outcome;
  }
  return Outcome::Ok;
}

Outcome printRaster(RasterInput& raster, PrintJob& job) {
  const Outcome outcome = printRasterPages(raster, job);
  return outcome == Outcome::Ok ? job.finish() : outcome;
}
