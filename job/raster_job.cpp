#include "job/raster_job.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "job/raster_format.h"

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
    // The resolution is the job's Quality choice; a header naming another
    // one is only noted.
    const RasterVerdict verdict = layoutVerdict(header);
    if (!verdict.prints()) return failure("ERROR: %s\n", verdict.fault.c_str());
    if (resolutionOf(header) != job.options().quality_type)
      logf(msg::kOtherResolution, job.pageCount() + 1, header.HWResolution[0], header.HWResolution[1],
           job.options().quality_type == Resolution::Dpi1200x600 ? "1200 x 600" : "600 x 600");
    Outcome outcome = job.beginPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight));
    if (outcome != Outcome::Ok) return outcome;
    row.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight && raster.readRow(row.data(), header.cupsBytesPerLine); ++y) {
      if (verdict.inverted)
        std::transform(row.begin(), row.end(), row.begin(), [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
      job.pushRow(row.data());
    }
    // A page cut short by a cancel or a silent input is never sent; one whose
    // data ended is printed, the rest white.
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
