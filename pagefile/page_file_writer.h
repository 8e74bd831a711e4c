// Writes a bilevel page as a JBIG1 page file, and makes the all-white page
// that evens out a two-sided job. The page is coded by the project's own
// coder (jbig_encoder.h), stripe by stripe as its rows come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pagefile/bmp_descriptor.h"
#include "pagefile/jbig_encoder.h"

// A page file being written: created at once, its BIH written, each stripe
// written as soon as its last row is in. The file is never longer than what
// has been coded, and the page is never held.
class PageFileWriter {
 public:
  // Creates path as bmp_to_jbg does, for a page of width x height pixels;
  // nothing is created when the size cannot be coded.
  PageFileWriter(const char* path, int64_t width, uint64_t height);
  // A file never finished is removed.
  ~PageFileWriter();
  PageFileWriter(const PageFileWriter&) = delete;
  PageFileWriter& operator=(const PageFileWriter&) = delete;

  // Whether the file was created (and rows are coded into it).
  bool writing() const { return encoder_ != nullptr; }
  // The next row, (width + 7) / 8 bytes; ignored when nothing is written.
  void pushRow(const uint8_t* row);
  // After the last row (rows that never came are white): bmp_to_jbg's
  // result for the page, with its messages.
  int finish();

 private:
  class File;
  std::string path_;
  int64_t width_;
  uint64_t height_;
  std::unique_ptr<File> file_;  // null: not created
  std::unique_ptr<JbigEncoder> encoder_;
};

// Encodes the page (rows of ceil(biWidth / 8) bytes, biHeight rows, read in
// place) into a new file at path, mode 0600, never through a symlink.
// Returns 1 when written and closed, 0 when the file cannot be created
// (nothing written, no message), -1 when a write or the close failed or the
// size cannot be coded (an "ERROR:" line is logged and no file is left).
int bmp_to_jbg(const char* path, const uint8_t* bitmap, const BmpFileHeader& fileHeader,
               const BmpInfoHeader& infoHeader, const BmpPalette& palette);

// The encoder's output callback; file is the open page file (FILE*). After the
// first failed write it writes nothing more, so the error stays visible.
void output_bie(const unsigned char* start, size_t len, void* file);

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
