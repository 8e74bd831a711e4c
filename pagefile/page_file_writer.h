// Writes a bilevel page as a JBIG1 page file, and makes the all-white page
// that evens out a two-sided job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pagefile/bmp_descriptor.h"

// Encodes the page (rows of ceil(biWidth / 8) bytes, biHeight rows, used in
// place) into a new file at path, mode 0600, never through a symlink.
// Returns 1 when written and closed, 0 when the file cannot be created
// (nothing written, no message), -1 when a write or the close failed or the
// size cannot be coded (an "ERROR:" line is logged and no file is left).
int bmp_to_jbg(const char* path, const uint8_t* bitmap, const BmpFileHeader& fileHeader,
               const BmpInfoHeader& infoHeader, const BmpPalette& palette);

// The encoder's output callback; file is the open page file (FILE*). After the
// first failed write it writes nothing more, so the error stays visible.
void output_bie(unsigned char* start, size_t len, void* file);

// Rows per stripe for a page of the given height.
unsigned long stripeRows(unsigned long height);

// Writes an all-white page of width (padded to whole bytes) x height pixels
// at path. True when written; otherwise no file is left at path.
bool createBlankPage(const std::string& path, int width, int height);

// The descriptor the page loop hands over with each page.
void fillPageLoopDescriptor(unsigned cupsBytesPerLine, unsigned cupsHeight, int pageWidth,
                            BmpFileHeader& fileHeader, BmpInfoHeader& infoHeader,
                            BmpPalette& palette);
// The descriptor of the raster dump harness (XD = cupsWidth).
void fillHarnessDescriptor(unsigned cupsWidth, unsigned cupsHeight, BmpFileHeader& fileHeader,
                           BmpInfoHeader& infoHeader, BmpPalette& palette);
