// A decoded image laid on a page as IPP's print-scaling asks, and the page
// produced row by row (resampled on the fly, white around the image), so no
// page-sized buffer is ever needed.
#pragma once

#include <cstdint>
#include <vector>

#include "app/documents/image_decode.h"

// The page in device pixels: its size at its resolution (which may differ
// across and down, as 1200 x 600 dpi does) and its unprintable margins.
struct PageFrame {
  int width = 0, height = 0;
  double xdpi = 0, ydpi = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// IPP print-scaling. An image that declares no resolution has no size of
// its own, so every mode that would need one (auto, auto-fit, none) fits it.
enum class ImageScaling {
  Auto,     // as AutoFit, but as Fill when the page has no margins
  AutoFit,  // Fit when larger than the printable area, otherwise its own size, centred
  Fit,      // as large as the printable area allows, whole, centred in it
  Fill,     // covering the whole page, centred on it, cut at the edges
  None,     // its own size, centred in the printable area, cut at its edges
};

// Where the image lands, in page pixels; it may reach beyond the printable
// area (Fill, None), which cuts it. Never narrower or shorter than one
// pixel, however thin the image; all 0 when there is no image or no room.
struct ImageBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// imageXdpi / imageYdpi: the image's own resolution, 0 when unknown.
ImageBox placeImage(int imageWidth, int imageHeight, double imageXdpi, double imageYdpi, const PageFrame& page,
                    ImageScaling scaling);

// The page with the image on it, row by row. Shrinking averages the image
// pixels each page pixel covers; enlarging interpolates bilinearly. One
// object per job: row() keeps a scratch row, so it is not for two threads.
class PlacedImage {
 public:
  PlacedImage(GrayImage image, const PageFrame& page, ImageScaling scaling);

  const ImageBox& box() const { return box_; }
  int width() const { return page_.width; }
  int height() const { return page_.height; }
  // Writes page row y (0 <= y < height()), width() bytes, 255 where white.
  void row(int y, uint8_t* out);

 private:
  // For each page pixel along one axis, the image pixels it draws on and
  // their weights (summing to kOne).
  struct Taps {
    std::vector<int> first, count, offset;
    std::vector<uint16_t> weight;
  };
  static Taps taps(int boxSize, int imageSize, int from, int to);

  GrayImage image_;
  PageFrame page_;
  ImageBox box_;
  // The page pixels the image covers inside the printable area: [x0, x1) x [y0, y1).
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
  Taps across_, down_;
  // The image columns the visible part draws on, and one row of them
  // blended from the image rows a page row covers (8 fractional bits).
  int columnFrom_ = 0, columnTo_ = 0;
  std::vector<uint32_t> blended_;
};
