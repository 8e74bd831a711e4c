#include "filter/page_loop.h"

#include <cstdio>

#include "filter/raster_input.h"
#include "protocol/command_channel.h"

// Interim loop until the page pipeline lands: reads past the pages and
// closes the job.
void printJob(JobSettings& s, PrinterLink& link, int rasterFd) {
  RasterInput raster(rasterFd);
  cups_page_header2_t header;
  while (raster.readHeader(header)) {
  }
  honourCancel(s, link);
  std::fprintf(stderr, "DEBUG: total page number =  %d ========================\n", 0);
  sendCmd(s, link, "Event=EndOfJob;");
}
