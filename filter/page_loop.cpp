/*
 * Drives a job from raster to printer, one page at a time. printJob reads a header, makePageFile
 * streams that page's rows through scaling and screening into a bilevel buffer and writes the page
 * file, and printJob sends it before reading the next header. The files stay until the end,
 * because collated copies are sent from them again. JobSettings carries the state between the
 * steps: isCanceled stops the loop, and pageFilesMade records how far the clean-up must reach.
 */
#include "filter/page_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "filter/paper_size.h"
#include "filter/raster_format.h"
#include "filter/raster_input.h"
#include "imaging/halftone.h"
#include "imaging/page_buffer.h"
#include "imaging/zoom.h"
#include "pagefile/bmp_descriptor.h"
#include "pagefile/page_file_name.h"
#include "pagefile/page_file_writer.h"
#include "protocol/cancel_signal.h"
#include "protocol/command_channel.h"
#include "protocol/job_commands.h"
#include "protocol/page_transfer.h"

namespace {

// The filter reads 8-bit one-channel gray, 0 black and 255 white.
bool rasterIsUsable(const cups_page_header2_t& h) {
  switch (checkRasterPage(h)) {
    case RasterFit::Gray8:
      return true;
    case RasterFit::OtherFormat:
      std::fprintf(stderr,
                   "ERROR: Unsupported raster: %u bits per color, %u bits per pixel, %u bytes per line for %u "
                   "pixels, color space %u; this printer needs 8-bit gray\n",
                   h.cupsBitsPerColor, h.cupsBitsPerPixel, h.cupsBytesPerLine, h.cupsWidth, rasterColorSpace(h));
      return false;
    case RasterFit::BadSize:
      std::fprintf(stderr, "ERROR: Unsupported page size %u x %u pixels\n", h.cupsWidth, h.cupsHeight);
      return false;
  }
  return false;
}

// Source rows arrive in order; scaling needs at most the two latest ones.
class SourceRows {
 public:
  SourceRows(RasterInput& raster, unsigned width, unsigned height)
      : raster_(raster), width_(width), height_(height), rows_{std::vector<uint8_t>(width), std::vector<uint8_t>(width)} {}

  // Row y (read on demand, white once the page's data ran out); nullptr when
  // y lies below the page. y never goes back more than one row.
  const uint8_t* row(int y) {
    if (y < 0 || static_cast<unsigned>(y) >= height_) return nullptr;
    while (read_ <= y) readNext();
    return rows_[y & 1].data();
  }

  // Reads what is left of the page, so the next header follows.
  void finish() {
    while (!ended_ && static_cast<unsigned>(read_) < height_) readNext();
  }

 private:
  void readNext() {
    std::vector<uint8_t>& dst = rows_[read_ & 1];
    // Once the data has ended the raster is not asked again. A row that was cut short is
    // overwritten whole with white.
    if (ended_ || !raster_.readRow(dst.data(), width_)) {
      ended_ = true;
      std::fill(dst.begin(), dst.end(), 255);
    }
    ++read_;
  }

  RasterInput& raster_;
  unsigned width_, height_;
  // Row y sits in rows_[y & 1]: reading row 5 overwrites row 3 and leaves row 4 usable, which is
  // why callers may go back one row but not two.
  std::vector<uint8_t> rows_[2];
  int read_ = 0;
  bool ended_ = false;
};

// Reads, scales and screens one page into the bilevel page, a row at a time.
void convertPage(JobSettings& s, RasterInput& raster, const cups_page_header2_t& h, std::vector<uint8_t>& bilevel) {
  const int width = static_cast<int>(h.cupsWidth), height = static_cast<int>(h.cupsHeight);
  // Eight pixels to a byte, rounded up: 4961 pixels take 621 bytes.
  const size_t rowBytes = (h.cupsWidth + 7) / 8;
  ZoomPlan plan(width, height, s.ratio);
  traceZoom(plan, s.ratio);
  Screen screen(s.imageDarkness_type);

  SourceRows source(raster, h.cupsWidth, h.cupsHeight);
  if (plan.isCopy()) {
    for (int y = 0; y < height; ++y) screen.screenRow(source.row(y), width, y, &bilevel[y * rowBytes]);
  } else {
    std::vector<uint8_t> scaled(h.cupsWidth);
    // Rows below the scaled image stay white, which screens to all-zero bytes.
    for (int y = 0; y < plan.rows(); ++y) {
      const int low = plan.sourceRowLow(y), high = plan.sourceRowHigh(y);
      // Fetching high reads up to it and leaves the row before it in the other buffer for low. A
      // high below the page gives nullptr and reads nothing; the call for low then does the
      // reading.
      const uint8_t* highRow = source.row(high);
      const uint8_t* lowRow = low == high ? highRow : source.row(low);
      plan.scaleRow(y, lowRow, highRow, scaled.data());
      screen.screenRow(scaled.data(), width, y, &bilevel[y * rowBytes]);
    }
  }
  // Source rows the plan did not use must still be consumed, or they would be taken for the next
  // page's header.
  source.finish();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Stop means the page was refused or memory ran out, with isCanceled set and no file written.
// Unsent means the page was converted but no complete file came of it. Ready means the file stands
// under its final name.
PageOutcome makePageFile(JobSettings& s, PrinterLink& link, RasterInput& raster, const cups_page_header2_t& h,
                         int pageNumber) {
  std::fprintf(stderr, "DEBUG: raster image width =%d  height = %d\n", h.cupsWidth, h.cupsHeight);
  if (!rasterIsUsable(h)) {
    s.isCanceled = 1;
    return PageOutcome::Stop;
  }
  s.pageWidth = static_cast<int>(h.cupsWidth);
  s.pageHeight = static_cast<int>(h.cupsHeight);

  // Pixels to points at 600 dpi. Multiplying before dividing matters, as 72 / 600 alone is 0 in
  // integers; 4960 x 7016 pixels come to 595 x 841.
  int w = s.pageWidth * 72 / 600, hPt = s.pageHeight * 72 / 600;
  if (s.quality_type == 1) w /= 2;  // 1200 pixels to the inch across, 600 down
  pageSizeDesize(s, w, hPt);
  std::fprintf(stderr, "[KX7100] paperSizeExtract = %s\n", s.paperSizeExtract);
  if (std::strcmp(s.paperSizeExtract, s.pageSize ? s.pageSize : "") != 0) s.pageSize = s.paperSizeExtract;

  std::vector<uint8_t> bilevel;
  // Zero bits are white, so rows that convertPage does not write come out blank.
  if (!tryAssign(bilevel, (h.cupsWidth + 7) / 8 * size_t{h.cupsHeight}, 0)) {
    std::fprintf(stderr, "DEBUG: failed to locate temp image memory size=%u\n", h.cupsWidth * h.cupsHeight);
    s.isCanceled = 1;
    return PageOutcome::Stop;
  }
  convertPage(s, raster, h, bilevel);
  honourCancel(s, link);  // SIGTERM cuts the page's data short: never send such a page

  BmpFileHeader fileHeader;
  BmpInfoHeader infoHeader;
  BmpPalette palette;
  fillPageLoopDescriptor(h.cupsBytesPerLine, h.cupsHeight, s.pageWidth, fileHeader, infoHeader, palette);
  const std::string tempName = pageFileName(s, pageNumber, PageFileStage::Temporary);
  const std::string endName = pageFileName(s, pageNumber, PageFileStage::Final);
  // Raised before the write, so that a half-written file is still within the range the clean-up
  // covers.
  s.pageFilesMade = std::max(s.pageFilesMade, pageNumber);
  const int written = bmp_to_jbg(tempName.c_str(), bilevel.data(), fileHeader, infoHeader, palette);
  // Assigning a fresh vector gives the page's memory back now; clear() would keep it.
  bilevel = std::vector<uint8_t>();
  if (written == 0) std::fprintf(stderr, "ERROR: Cannot create the page file %s\n", tempName.c_str());
  if (written <= 0) return PageOutcome::Unsent;

  // The page takes its final name only after the write succeeded, so a partial file never bears
  // it.
  if (std::rename(tempName.c_str(), endName.c_str()) != 0) {
    std::fputs("DEBUG:[ZEBU-LP5200]-----rename error!!!!!!!!!!!!\n", stderr);
    return PageOutcome::Unsent;
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]-----rename ok endName==%s\n", endName.c_str());
  return PageOutcome::Ready;
}

void printJob(JobSettings& s, PrinterLink& link, int rasterFd) {
  RasterInput raster(rasterFd);
  int pageNumber = 1;
  cups_page_header2_t header;
  for (;;) {
    if (!raster.readHeader(header)) {
      // libcups ends a damaged stream as if it were the end of the job.
      if (!raster.atEnd() && !cancelRequested()) {
        std::fprintf(stderr, "ERROR: The raster data is damaged after page %d; cancelling the job\n", pageNumber - 1);
        s.isCanceled = 1;
      }
      break;
    }
    // An Unsent page sets this flag in the round before, so the loop ends at the following header.
    if (s.isCanceled) break;
    const PageOutcome outcome = makePageFile(s, link, raster, header, pageNumber);
    if (outcome == PageOutcome::Stop) break;

    writeInfo(s, "INFO:Finished page %d data transformation\n", "INFO:完成第%d页的数据转换\n", pageNumber);
    // Sent once, and only after page 1 is converted, so that the page size and dimensions found
    // there are already in s.
    if (pageNumber == 1) {
      startOfJob(s, link);
      sendJobHeader(s, link);
    }
    if (outcome == PageOutcome::Unsent) {
      // No complete page file exists and none will: the printer gets the
      // page empty at once, and the job is cancelled.
      sendPageHeader(s, link);
      endOfPage(s, link);
      s.isCanceled = 1;
    } else {
      sendOnePage(s, link, pageNumber);
    }
    ++pageNumber;
  }
  honourCancel(s, link);

  int pageCount = pageNumber - 1;
  std::fprintf(stderr, "DEBUG: total page number =  %d ========================\n", pageCount);

  // Gives the last sheet of a two-sided job its back: three pages become four. pageCount grows
  // with it, so the copies below include the blank and each has an even number of sides.
  if (s.isDuplex != 0 && pageCount % 2 == 1) {
    ++pageCount;
    s.pageFilesMade = std::max(s.pageFilesMade, pageCount);
    createBlankPage(s, s.pageSize, pageCount);
    if (!fileExists(pageFileName(s, pageCount, PageFileStage::Final))) {
      std::fputs("ERROR: Could not make the blank back page\n", stderr);
      cancelJob(s, link);
    }
    sendOnePage(s, link, pageCount);
  }

  if (s.collate == 1) {
    // Copy 1 went out in the page loop. With 3 copies of four pages this sends eight more; with 1
    // or fewer, nothing.
    for (int copy = 2; copy <= s.copies; ++copy) {
      std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]collate copy %d of %d\n", copy, s.copies);
      for (int page = 1; page <= pageCount; ++page) sendOnePage(s, link, page);
    }
  }

  removePageFiles(s);
  if (s.isCanceled) cancelJob(s, link);
  endOfJob(s, link);
}
