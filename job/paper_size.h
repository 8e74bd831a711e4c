// Names a page's paper size from its own dimensions, so the page header
// announces the size the page really has.
#pragma once

// w, h: the page size in points. One of "Letter", "A4", "A5", "A5-R", "A6",
// "B5", "B6", "16K", "32K", "Bank" or "Custom"; never null. Writes the
// "w=%d h=%d" trace line first.
const char* pageSizeDesize(int w, int h);
