/*
 * Turns RasterPage descriptions into a CUPS raster stream held in a string. For each page
 * buildRaster writes the header from rasterHeaderFor, then height rows from rowBytes, and libcups
 * passes its output to appendToString. Header and rows both take their colour count and line
 * length from colorsFor and bytesPerLineFor, which keeps the two in step. A failed write discards
 * the whole stream, so callers get a complete one or an empty string.
 */
#include "support/raster_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

unsigned colorsOf(cups_cspace_t cs) {
  switch (cs) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_WHITE:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER:
      return 1;
    case CUPS_CSPACE_RGBA:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY:
    case CUPS_CSPACE_GMCK:
    case CUPS_CSPACE_GMCS:
      return 4;
    case CUPS_CSPACE_KCMYcm:
      return 6;
    default:
      // The device spaces are numbered in a run, so the distance from the first gives the colour
      // count: DEVICE1 is 1, DEVICE1 + 3 is 4.
      if (cs >= CUPS_CSPACE_DEVICE1 && cs <= CUPS_CSPACE_DEVICEF)
        return static_cast<unsigned>(cs - CUPS_CSPACE_DEVICE1) + 1;
      return 3;  // RGB, sRGB, CMY, YMC, CIE and the others of three colours
  }
}

bool inverted(cups_cspace_t cs) {
  switch (cs) {
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_CMY:
    case CUPS_CSPACE_YMC:
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY:
    case CUPS_CSPACE_KCMYcm:
    case CUPS_CSPACE_GMCK:
    case CUPS_CSPACE_GMCS:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER:
      return true;
    default:
      return false;
  }
}

unsigned colorsFor(const RasterPage& p) { return p.numColors ? p.numColors : colorsOf(p.colorSpace); }

unsigned bytesPerLineFor(const RasterPage& p) {
  if (p.bytesPerLine) return p.bytesPerLine;
  // Multiplied in 64 bits so that a wide page cannot wrap, then rounded up to whole bytes: 10
  // pixels of one 1-bit colour give (10 + 7) / 8 = 2.
  return static_cast<unsigned>((static_cast<unsigned long long>(p.width) * p.bitsPerColor * colorsFor(p) + 7) / 8);
}

// One row of the page in its stream format, exactly bytesPerLine bytes.
std::vector<uint8_t> rowBytes(const RasterPage& p, unsigned y) {
  const unsigned bpl = bytesPerLineFor(p);
  std::vector<uint8_t> row;
  if (!p.rawRows.empty()) {
    const size_t from = static_cast<size_t>(y) * bpl;
    // Raw data may stop early: a row cut short is filled up with zeros, and a row wholly past the
    // end is all zeros.
    if (from < p.rawRows.size())
      row.assign(p.rawRows.begin() + from, p.rawRows.begin() + std::min(p.rawRows.size(), from + bpl));
    row.resize(bpl, 0);
    return row;
  }
  const unsigned colors = colorsFor(p);
  const unsigned bits = p.bitsPerColor;
  const bool inv = inverted(p.colorSpace);
  // Bit writer, most significant bit first.
  std::vector<uint8_t> packed;
  unsigned long long acc = 0;
  unsigned accBits = 0;
  auto put = [&](unsigned value, unsigned nbits) {
    // Bits already written stay in the upper part of acc and do no harm, because accBits says how
    // many low bits are still pending and the cast to a byte drops the rest.
    acc = (acc << nbits) | (value & ((1ull << nbits) - 1));
    accBits += nbits;
    while (accBits >= 8) {
      packed.push_back(static_cast<uint8_t>(acc >> (accBits - 8)));
      accBits -= 8;
    }
  };
  for (unsigned x = 0; x < p.width; ++x) {
    const size_t i = static_cast<size_t>(y) * p.width + x;
    // Pixels missing from a short vector count as white, and are inverted below like the others.
    uint8_t g = i < p.pixels.size() ? p.pixels[i] : 255;
    if (inv) g = static_cast<uint8_t>(255 - g);
    for (unsigned c = 0; c < colors; ++c) {
      if (bits == 16) {
        put(g, 8);
        put(g, 8);
      } else if (bits >= 1 && bits < 8) {
        // Keeps the high bits: gray 200 at 2 bits is 200 >> 6 = 3.
        put(static_cast<unsigned>(g) >> (8 - bits), bits);
      } else {
        put(g, 8);  // 8 bits, and any other depth written as bytes
      }
    }
  }
  // Moves the leftover bits to the top of a last byte. Grays 255, 128, 0 at 2 bits leave 111000,
  // written as 0xE0.
  if (accBits) packed.push_back(static_cast<uint8_t>(acc << (8 - accBits)));
  packed.resize(bpl, 0);
  return packed;
}

ssize_t appendToString(void* ctx, unsigned char* buffer, size_t length) {
  static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

}  // namespace

cups_page_header2_t rasterHeaderFor(const RasterPage& p) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  // Points from pixels: 5100 at 600 dpi is 612. A resolution of zero gives size zero instead of a
  // division by zero.
  const double wPt = p.xdpi ? p.width * 72.0 / p.xdpi : 0;
  const double hPt = p.ydpi ? p.height * 72.0 / p.ydpi : 0;
  h.HWResolution[0] = p.xdpi;
  h.HWResolution[1] = p.ydpi;
  h.PageSize[0] = static_cast<unsigned>(std::lround(wPt));
  h.PageSize[1] = static_cast<unsigned>(std::lround(hPt));
  h.ImagingBoundingBox[0] = 0;
  h.ImagingBoundingBox[1] = 0;
  h.ImagingBoundingBox[2] = h.PageSize[0];
  h.ImagingBoundingBox[3] = h.PageSize[1];
  h.NumCopies = 1;
  h.cupsWidth = p.width;
  h.cupsHeight = p.height;
  h.cupsBitsPerColor = p.bitsPerColor;
  h.cupsNumColors = colorsFor(p);
  h.cupsBitsPerPixel = p.bitsPerColor * h.cupsNumColors;
  h.cupsBytesPerLine = bytesPerLineFor(p);
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = p.colorSpace;
  h.cupsPageSize[0] = static_cast<float>(wPt);
  h.cupsPageSize[1] = static_cast<float>(hPt);
  h.cupsImagingBBox[0] = 0;
  h.cupsImagingBBox[1] = 0;
  h.cupsImagingBBox[2] = static_cast<float>(wPt);
  h.cupsImagingBBox[3] = static_cast<float>(hPt);
  return h;
}

std::string buildRaster(const std::vector<RasterPage>& pages, cups_mode_t mode) {
  std::string out;
  cups_raster_t* ras = cupsRasterOpenIO(appendToString, &out, mode);
  if (!ras) return "";
  bool ok = true;
  for (const RasterPage& p : pages) {
    cups_page_header2_t h = rasterHeaderFor(p);
    if (!cupsRasterWriteHeader2(ras, &h)) {
      ok = false;
      break;
    }
    for (unsigned y = 0; y < p.height && ok; ++y) {
      std::vector<uint8_t> row = rowBytes(p, y);
      // An empty row is skipped, since there is nothing to write; otherwise a short count means
      // failure.
      if (!row.empty() && cupsRasterWritePixels(ras, row.data(), static_cast<unsigned>(row.size())) != row.size())
        ok = false;
    }
    if (!ok) break;
  }
  cupsRasterClose(ras);
  return ok ? out : "";
}

RasterPage grayPage(unsigned w, unsigned h, std::function<uint8_t(unsigned x, unsigned y)> f) {
  RasterPage p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<size_t>(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p.pixels[static_cast<size_t>(y) * w + x] = f(x, y);
  return p;
}

RasterPage flatPage(unsigned w, unsigned h, uint8_t gray) {
  RasterPage p;
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<size_t>(w) * h, gray);
  return p;
}
