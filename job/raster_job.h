// Prints a CUPS raster stream: every page is checked, pushed through the job
// row by row and sent.
#pragma once

#include "base/outcome.h"
#include "job/print_job.h"
#include "job/raster_input.h"

// Every page of the stream, up to its end; the job is not finished, so that
// a caller can first learn whether the stream was complete.
Outcome printRasterPages(RasterInput& raster, PrintJob& job);
// The whole stream, then the job's end.
Outcome printRaster(RasterInput& raster, PrintJob& job);
