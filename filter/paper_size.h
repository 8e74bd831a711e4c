// Names a page's paper size from its own dimensions, so the page header
// announces the size the page really has.
#pragma once

#include "filter/job_settings.h"

// w, h: the page size in points. Sets s.paperSizeExtract to a constant name
// ("Letter", "A4", ..., "Custom"); never leaves it null.
void pageSizeDesize(JobSettings& s, int w, int h);
