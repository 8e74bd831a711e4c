// A CUPS raster stream on a file descriptor, read so that a cancel is seen
// even while the reader waits for the next page.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <memory>

#include "protocol/printer_link.h"

class RasterInput {
 public:
  // idleSeconds: how long the input may send nothing before reading stops
  // (0: no bound).
  explicit RasterInput(int fd, CancelWatch cancel = {}, int idleSeconds = 0);
  RasterInput(const RasterInput&) = delete;
  RasterInput& operator=(const RasterInput&) = delete;
  ~RasterInput();

  bool readHeader(cups_page_header2_t& header);
  // One row of len bytes; false at the end of the page's data.
  bool readRow(unsigned char* row, unsigned len);
  // Whether the input has reached its end; a header that failed before it
  // was refused by libcups as damaged.
  bool atEnd() const { return atEnd_; }
  bool canceled() const { return cancel_(); }
  // Whether reading stopped because the input sent nothing for idleSeconds.
  bool idledOut() const { return idledOut_; }
  int idleSeconds() const { return idleSeconds_; }

 private:
  static ssize_t readInput(void* ctx, unsigned char* buffer, size_t length);
  // One read(2) of the input, waiting on the cancel pipe too.
  ssize_t readSome(unsigned char* buffer, size_t length);
  int fd_;
  CancelWatch cancel_;
  bool atEnd_ = false;
  const int idleSeconds_;
  bool idledOut_ = false;
  // libcups asks for one row at a time; the input is read in large blocks
  // into ahead_, and the rows are served from there.
  std::unique_ptr<unsigned char[]> ahead_;
  size_t aheadStart_ = 0, aheadEnd_ = 0;
  cups_raster_t* ras_;
};
