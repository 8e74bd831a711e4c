// The page loop: every raster page becomes a page file and is sent at once;
// then the job is completed (blank page, collated copies) and closed.
#pragma once

#include <cups/raster.h>

#include "filter/job_settings.h"
#include "filter/raster_input.h"
#include "protocol/printer_link.h"

// What became of a raster page: a page file ready to send, a page that could
// not be stored (the printer gets it empty and the job is cancelled), or a
// page that ends the loop.
enum class PageOutcome { Ready, Unsent, Stop };

// Converts the page whose header was just read from raster (checks, scaling,
// screening) into its page file, written under the temporary name and renamed
// to the final name of pageNumber. Sends nothing; the link is only used for
// a pending cancel.
PageOutcome makePageFile(JobSettings& s, PrinterLink& link, RasterInput& raster, const cups_page_header2_t& h,
                         int pageNumber);

// Prints the whole job from the raster stream on rasterFd. Returns when the
// job was closed normally; a cancelled job ends the process instead.
void printJob(JobSettings& s, PrinterLink& link, int rasterFd);
