// Prints a whole CUPS raster stream: every page is checked, pushed through
// the job row by row and sent; the end of the stream finishes the job.
#pragma once

#include "base/outcome.h"
#include "job/print_job.h"
#include "job/raster_input.h"

Outcome printRaster(RasterInput& raster, PrintJob& job);
