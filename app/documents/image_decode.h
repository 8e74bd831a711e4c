// PNG and JPEG files decoded to 8-bit gray, safely on hostile input: every
// failure (damaged, truncated, too large) ends in a message a user can read,
// never in a crash, an endless loop or an exit of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// 8-bit gray, 0 black .. 255 white, row after row with no padding.
struct GrayImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Pixels per inch as the file declares them; 0 when it says nothing usable.
  double xdpi = 0, ydpi = 0;
};

// The largest image accepted. The biggest page this printer takes (legal,
// 14 in) is 16800 pixels long at 1200 dpi and A4 at 1200 x 600 dpi is 70
// million pixels, so an image beyond 20000 pixels a side or 100 million
// pixels (100 MB decoded) gains nothing in print and only costs memory.
struct DecodeLimits {
  int maxSide = 20000;
  int64_t maxPixels = 100'000'000;
  // A progressive JPEG may repeat scans without end, each a pass over the
  // whole image; real files have a few dozen.
  int maxJpegScans = 500;
};

struct DecodedImage {
  GrayImage image;
  // Empty on success, otherwise one sentence for the job's message.
  std::string error;
  bool ok() const { return error.empty(); }
};

// Decodes the PNG or JPEG file at path, told apart by its first bytes.
// Alpha is composited on white; CMYK JPEGs written by Adobe software (which
// store their inks inverted) are read as such. Safe to call from several
// threads at once.
DecodedImage decodeImageFile(const std::string& path, const DecodeLimits& limits = {});
// The same for a file already in memory.
DecodedImage decodeImageBytes(const uint8_t* data, size_t size, const DecodeLimits& limits = {});
