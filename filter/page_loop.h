// The page loop: every raster page becomes a page file and is sent at once;
// then the job is completed (blank page, collated copies) and closed.
#pragma once

#include "filter/job_settings.h"
#include "protocol/printer_link.h"

// Prints the whole job from the raster stream on rasterFd. Returns when the
// job was closed normally; a cancelled job ends the process instead.
void printJob(JobSettings& s, PrinterLink& link, int rasterFd);
