/*
 * Works out where an image goes on a page and produces the page's gray rows on demand. placeImage
 * chooses the box in page pixels; the PlacedImage constructor cuts that box to the printable area
 * and has taps() compute, for each axis, which image pixels feed each page pixel and with what
 * weight. row() then only applies those weights, first down the columns and then across.
 */
#include "app/documents/image_place.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Weights are fixed point with 14 bits, so a full weight of 16384 fits the uint16_t they are
// stored in.
constexpr int kOneBits = 14;
constexpr uint32_t kOne = 1u << kOneBits;
// A box this large is cut to the page anyway; the bound keeps every sum in an int.
constexpr double kLargestBox = 1 << 28;

// At least one pixel, so a very thin image does not vanish when scaled down.
int boxSide(double pixels) { return static_cast<int>(std::clamp(std::round(pixels), 1.0, kLargestBox)); }

// Half the room left over, rounded down even when negative (an image
// larger than its room is cut equally on both sides).
int centred(int room, int size) { return static_cast<int>(std::floor((room - size) / 2.0)); }

}  // namespace

ImageBox placeImage(int imageWidth, int imageHeight, double imageXdpi, double imageYdpi, const PageFrame& page,
                    ImageScaling scaling) {
  // The area is what the margins leave; the page sizes further down ignore them.
  const int areaWidth = page.width - page.left - page.right, areaHeight = page.height - page.top - page.bottom;
  if (imageWidth <= 0 || imageHeight <= 0 || areaWidth <= 0 || areaHeight <= 0 || !(page.xdpi > 0) ||
      !(page.ydpi > 0))
    return {};

  // Sizes in inches; an image with no resolution has only its proportions.
  const bool sized = imageXdpi > 0 && imageYdpi > 0;
  // An image 1800 pixels wide at 300 dpi is 6 inches; at 600 dpi on the page it becomes 3600
  // pixels.
  const double imageW = sized ? imageWidth / imageXdpi : imageWidth;
  const double imageH = sized ? imageHeight / imageYdpi : imageHeight;
  const double areaW = areaWidth / page.xdpi, areaH = areaHeight / page.ydpi;
  const double pageW = page.width / page.xdpi, pageH = page.height / page.ydpi;

  // Without a resolution there is no natural size to keep, so every mode but Fill becomes Fit.
  ImageScaling mode = scaling;
  if (!sized && (mode == ImageScaling::Auto || mode == ImageScaling::AutoFit || mode == ImageScaling::None))
    mode = ImageScaling::Fit;
  // An image that fits the area keeps its size. A larger one is fitted, except that Auto fills a
  // page without margins.
  if (mode == ImageScaling::Auto || mode == ImageScaling::AutoFit) {
    const bool borderless = page.left == 0 && page.top == 0 && page.right == 0 && page.bottom == 0;
    if (imageW <= areaW && imageH <= areaH)
      mode = ImageScaling::None;
    else
      mode = mode == ImageScaling::Auto && borderless ? ImageScaling::Fill : ImageScaling::Fit;
  }

  double inches = 1;  // per unit of imageW / imageH
  // Fit takes the smaller ratio so that both sides fit: 12 x 8 inches in an area of 8 x 10 gives
  // 2/3, hence 8 x 5.33 inches. Fill takes the larger one, against the whole page, so that no edge
  // stays uncovered.
  if (mode == ImageScaling::Fit) inches = std::min(areaW / imageW, areaH / imageH);
  if (mode == ImageScaling::Fill) inches = std::max(pageW / imageW, pageH / imageH);

  ImageBox box;
  box.width = boxSide(imageW * inches * page.xdpi);
  box.height = boxSide(imageH * inches * page.ydpi);
  // Keeps rounding from pushing the box past the area, or in Fill from leaving it short of the
  // page.
  if (mode == ImageScaling::Fit) {
    box.width = std::min(box.width, areaWidth);
    box.height = std::min(box.height, areaHeight);
  }
  if (mode == ImageScaling::Fill) {
    box.width = std::max(box.width, page.width);
    box.height = std::max(box.height, page.height);
    box.x = centred(page.width, box.width);
    box.y = centred(page.height, box.height);
  } else {
    box.x = page.left + centred(areaWidth, box.width);
    box.y = page.top + centred(areaHeight, box.height);
  }
  return box;
}

// Covers only page pixels from..to-1 of the box, stored from index 0. For each, first and count
// name the image pixels, and offset tells where their weights begin in the shared weight list.
PlacedImage::Taps PlacedImage::taps(int boxSize, int imageSize, int from, int to) {
  Taps t;
  const double step = static_cast<double>(imageSize) / boxSize;  // image pixels per page pixel
  for (int u = from; u < to; ++u) {
    t.offset.push_back(static_cast<int>(t.weight.size()));
    if (step > 1) {
      // The image span [a, b) the page pixel covers, each image pixel
      // weighted by its share of it. Rounding the running total keeps the
      // weights summing to kOne exactly, however many there are.
      const double a = u * step, b = std::min((u + 1) * step, static_cast<double>(imageSize));
      const int first = std::min(static_cast<int>(a), imageSize - 1);
      const int last = std::max(first, std::min(static_cast<int>(std::ceil(b)), imageSize) - 1);
      t.first.push_back(first);
      t.count.push_back(last - first + 1);
      uint32_t given = 0;
      // With 5 image pixels on 2 page pixels, step is 2.5 and page pixel 0 covers [0, 2.5). The
      // running totals 6554, 13107 and 16384 give the weights 6554, 6553 and 3277.
      for (int i = first; i <= last; ++i) {
        const double covered = std::min(b, i + 1.0) - a;
        const uint32_t upTo = i == last ? kOne : static_cast<uint32_t>(std::lround(covered / (b - a) * kOne));
        t.weight.push_back(static_cast<uint16_t>(std::max(upTo, given) - given));
        given = std::max(upTo, given);
      }
    } else {
      // Bilinear between the two nearest image pixel centres.
      const double c = (u + 0.5) * step - 0.5;
      // Outside the outermost centres the edge pixel is used alone, so i + 1 below stays inside
      // the image. With 2 image pixels on 4, u = 1 gives c = 0.25 and weights 12288 and 4096.
      if (c <= 0 || c >= imageSize - 1) {
        t.first.push_back(c <= 0 ? 0 : imageSize - 1);
        t.count.push_back(1);
        t.weight.push_back(kOne);
      } else {
        const int i = static_cast<int>(c);
        const uint32_t right = static_cast<uint32_t>(std::lround((c - i) * kOne));
        t.first.push_back(i);
        t.count.push_back(2);
        t.weight.push_back(static_cast<uint16_t>(kOne - right));
        t.weight.push_back(static_cast<uint16_t>(right));
      }
    }
  }
  return t;
}

PlacedImage::PlacedImage(GrayImage image, const PageFrame& page, ImageScaling scaling)
    : image_(std::move(image)), page_(page) {
  // row() casts the width to size_t for its memset, where a negative one would become huge.
  if (page_.width < 0) page_.width = 0;
  if (page_.height < 0) page_.height = 0;
  // row() indexes the pixels unchecked, so their number must match the dimensions.
  if (image_.width <= 0 || image_.height <= 0 ||
      image_.pixels.size() != static_cast<size_t>(image_.width) * static_cast<size_t>(image_.height))
    return;
  box_ = placeImage(image_.width, image_.height, image_.xdpi, image_.ydpi, page_, scaling);
  if (box_.width <= 0 || box_.height <= 0) return;
  // The box may reach beyond the page, even with a negative x in Fill, and is cut to the margins
  // here. The sums are 64-bit so that they cannot overflow.
  x0_ = std::max(box_.x, page_.left);
  x1_ = std::min(static_cast<int64_t>(box_.x) + box_.width, static_cast<int64_t>(page_.width) - page_.right);
  y0_ = std::max(box_.y, page_.top);
  y1_ = std::min(static_cast<int64_t>(box_.y) + box_.height, static_cast<int64_t>(page_.height) - page_.bottom);
  if (x0_ >= x1_ || y0_ >= y1_) {
    x0_ = x1_ = y0_ = y1_ = 0;
    return;
  }
  // The limits are made relative to the box: a box at x = -100 cut at 0 starts with its pixel 100.
  across_ = taps(box_.width, image_.width, x0_ - box_.x, x1_ - box_.x);
  down_ = taps(box_.height, image_.height, y0_ - box_.y, y1_ - box_.y);
  // first never decreases along the axis, so the first and last entries bound the image columns
  // that row() has to blend.
  columnFrom_ = across_.first.front();
  columnTo_ = across_.first.back() + across_.count.back();
  blended_.resize(static_cast<size_t>(columnTo_ - columnFrom_));
}

// out must hold the full page width; whatever lies outside the cut box stays white. Rows may be
// asked for in any order, but not from two threads at once, since blended_ is shared.
void PlacedImage::row(int y, uint8_t* out) {
  std::memset(out, 255, static_cast<size_t>(page_.width));
  if (y < y0_ || y >= y1_) return;
  const int v = y - y0_;
  std::fill(blended_.begin(), blended_.end(), 0);
  const uint16_t* rowWeight = down_.weight.data() + down_.offset[v];
  for (int k = 0; k < down_.count[v]; ++k) {
    const uint32_t w = rowWeight[k];
    if (w == 0) continue;
    // The weights of a row sum to 16384, so a blended value is at most 255 * 16384 and fits 32
    // bits.
    const uint8_t* src = image_.pixels.data() + static_cast<size_t>(down_.first[v] + k) * image_.width + columnFrom_;
    for (size_t i = 0; i < blended_.size(); ++i) blended_[i] += w * src[i];
  }
  for (int x = x0_; x < x1_; ++x) {
    const int u = x - x0_;
    const uint16_t* weight = across_.weight.data() + across_.offset[u];
    const uint32_t* src = blended_.data() + (across_.first[u] - columnFrom_);
    uint64_t sum = 0;
    for (int k = 0; k < across_.count[u]; ++k) sum += static_cast<uint64_t>(weight[k]) * src[k];
    // Both passes together scale by 2^28, which needs the 64-bit sum. Adding 2^27 first rounds to
    // nearest, and an all-white area comes out as exactly 255.
    out[x] = static_cast<uint8_t>((sum + (uint64_t{1} << (2 * kOneBits - 1))) >> (2 * kOneBits));
  }
}
