// How callers describe a bilevel page to the page file writer: the headers of
// a one-bit BMP file, with wider fields. The writer reads only biWidth and
// biHeight; the rest is filled for completeness and read by nothing.
#pragma once

#include <cstdint>

struct BmpFileHeader {
  uint64_t bfType = 0;
  uint64_t bfSize = 0;
  uint16_t bfReserved1 = 0;
  uint16_t bfReserved2 = 0;
  uint64_t bfOffBits = 0;
};

struct BmpInfoHeader {
  uint64_t biSize = 0;
  int64_t biWidth = 0;    // XD of the page file
  uint64_t biHeight = 0;  // YD of the page file
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint64_t biCompression = 0;
  uint64_t biSizeImage = 0;
  uint64_t biXPelsPerMeter = 0;
  uint64_t biYPelsPerMeter = 0;
  uint64_t biClrUsed = 0;
  uint64_t biClrImportant = 0;
};

struct BmpPalette {
  uint64_t entry[2] = {0, 0};  // white, black
};
