// The page header libcups' raster reader last read on the calling thread.
// PAPPL 1.3.1 hands a driver its own 8-bit header for a page of another
// depth and passes that page's rows on unconverted; only the reader saw the
// page's real header. The application wraps the reader to keep it.
#pragma once

#include <cups/raster.h>

// Null when the thread has read none.
const cups_page_header2_t* lastRasterHeaderRead();
