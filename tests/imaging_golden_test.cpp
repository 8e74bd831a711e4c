// Scaling and screening against the arithmetic written out plainly, pixel by
// pixel, exactly as the printer's firmware tables were tuned with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "imaging/threshold_tables.h"
#include "imaging/zoom.h"

namespace {

// Walks the destination and maps each pixel back to the source at x / ratio, y / ratio, blending
// up to four neighbours. The result keeps the size of the source page: a reduced image sits at the
// top left with 255 around it, an enlarged one is cropped.
std::vector<uint8_t> refZoom(const std::vector<uint8_t>& src, int width, int height, double ratio) {
  if (ratio == 1.0) return src;
  std::vector<uint8_t> dst(static_cast<size_t>(width) * height, 255);
  // The cast truncates, so 13 wide at 0.5 gives 6, and 1 wide at 0.9 gives 0, which leaves the
  // whole page white.
  const int dstwidth = static_cast<int>(width * ratio);
  const int distheight = static_cast<int>(height * ratio);
  const int cols = dstwidth < width ? dstwidth : width;
  const int rows = distheight < height ? distheight : height;
  // Positions off the page read as 0, which is black, matching what scaleRow does with a null row.
  auto at = [&](int x, int y) -> double {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    return src[y * width + x];
  };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double sx = x / ratio, sy = y / ratio;
      const int x0 = static_cast<int>(std::floor(sx)), x1 = static_cast<int>(std::ceil(sx));
      const int y0 = static_cast<int>(std::floor(sy)), y1 = static_cast<int>(std::ceil(sy));
      const double p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
      double v;
      // The exact cases need their own branches. When floor and ceil meet, both weights are 0 and
      // the full blend would give black: at ratio 0.5, x = 1 maps to 2.0, so x1 - sx and sx - x0
      // are both 0.
      if (x0 == x1 && y0 == y1) {
        v = p00;
      } else if (x0 == x1) {
        v = p00 * (y1 - sy) + p01 * (sy - y0);
      } else if (y0 == y1) {
        v = p00 * (x1 - sx) + p10 * (sx - x0);
      } else {
        // Blends along x first, then along y. Keep this order and the double type: a last-digit
        // difference can become a whole gray level once the result is truncated.
        const double a = p00 * (x1 - sx) + p10 * (sx - x0);
        const double b = p01 * (x1 - sx) + p11 * (sx - x0);
        v = a * (y1 - sy) + b * (sy - y0);
      }
      // Truncates instead of rounding, so 69.99 becomes 69.
      dst[y * width + x] = static_cast<uint8_t>(static_cast<int>(v));
    }
  }
  return dst;
}

// Clamps each fine threshold to 1..254, sends it through the gamma curve and clamps it again.
std::vector<uint8_t> refBuiltTable(float gamma) {
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) {
    float q = i / 255.0f;
    // The power is taken in double and then narrowed to float. The narrowing is part of the
    // arithmetic being compared, so computing in a single type could shift an entry by one.
    float p = static_cast<float>(pow(static_cast<double>(q), static_cast<double>(gamma)));
    float m = p * 255.0f;
    // Adding 0.5 before the truncation rounds to nearest: gamma 2 at 128 gives 64.25, stored as
    // 64.
    lut[i] = static_cast<uint8_t>(static_cast<int>(m + 0.5));
  }
  std::vector<uint8_t> t(128 * 128);
  for (int i = 0; i < 128 * 128; ++i) {
    int v = FINE_TAry_128[i];
    v = v < 1 ? 1 : v > 254 ? 254 : v;
    v = lut[v];
    // The curve can return 0, as gamma 4 does for 20, so the second clamp is needed to keep
    // thresholds at 1 or more. Gray 0 then stays black, and the upper limit of 254 keeps 255
    // white.
    t[i] = static_cast<uint8_t>(v < 1 ? 1 : v > 254 ? 254 : v);
  }
  return t;
}

// Level must be 0..5, since it indexes the gammas directly. Level 0 selects the 4x4 matrix and the
// others a 128-column table.
std::vector<uint8_t> refHalftone(const std::vector<uint8_t>& gray, int width, int height, int level) {
  const float gammas[6] = {0, 4, 2, 1.65f, 1.35f, 1};
  const uint8_t coarse[16] = {56, 168, 104, 40, 120, 200, 248, 184, 152, 216, 232, 136, 8, 72, 88, 24};
  const float g = gammas[level];
  // Declared outside the branches because table may point into it until the last pixel is
  // screened.
  std::vector<uint8_t> built;
  const uint8_t* table = nullptr;
  // Exact float comparison works here because g is copied from the same literals it is compared
  // with.
  if (g == 1.0f) {
    table = FINE_TAry_128;
  } else if (g == 1.65f) {
    table = FINE_TAry_Normal_128;
  } else if (g != 0.0f) {
    built = refBuiltTable(g);
    table = built.data();
  }
  // Rows are padded to whole bytes: 13 pixels take 2 bytes.
  const int rowLen = (width + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(rowLen) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The bit position also serves as the table column, so columns 8..127 of the wide tables go
      // unread and the pattern repeats every 8 pixels.
      const int b = x % 8;
      const int t = table ? table[(y % 128) * 128 + b] : coarse[(y % 4) * 4 + b % 4];
      // A gray equal to its threshold is black. Bits are packed from the top, so pixel 0 sets 0x80
      // and pixel 5 sets 0x04.
      if (gray[y * width + x] <= t) out[y * rowLen + x / 8] |= static_cast<uint8_t>(0x80 >> b);
    }
  }
  return out;
}

// Deterministic content with every gray level, flats and sharp edges.
std::vector<uint8_t> testPage(int width, int height, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t v = static_cast<uint8_t>(seed >> 24);
      // The width check avoids dividing by zero on a page one pixel wide. The ramp runs from 0 at
      // the left to 255 at the right edge.
      if (y % 7 == 3 && width > 1) v = static_cast<uint8_t>(x * 255 / (width - 1));  // ramp
      if (x % 11 == 5) v = (y & 1) ? 0 : 255;                            // hard edges
      p[y * width + x] = v;
    }
  return p;
}

struct Shape {
  int width, height;
};
const Shape kShapes[] = {{1, 1}, {2, 3}, {13, 11}, {37, 29}, {64, 9}};

TEST(ZoomGolden, EveryRatioMatchesPlainArithmeticByPageAndByRow) {
  const double ratios[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};
  for (const Shape& sh : kShapes) {
    for (double ratio : ratios) {
      SCOPED_TRACE(testing::Message() << sh.width << "x" << sh.height << " ratio " << ratio);
      const std::vector<uint8_t> src = testPage(sh.width, sh.height, 7u * sh.width + sh.height);
      const std::vector<uint8_t> want = refZoom(src, sh.width, sh.height, ratio);

      // The 0xA5 fill shows up any byte that zoomGrayPage leaves unwritten, the white surroundings
      // included.
      std::vector<uint8_t> page(src.size(), 0xA5);
      testing::internal::CaptureStderr();
      EXPECT_TRUE(zoomGrayPage(src, page.data(), sh.width, sh.height, ratio));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(page, want);

      const ZoomPlan plan(sh.width, sh.height, ratio);
      // Starts white because the loop below stops at plan.rows(), and the rows after that must
      // compare equal to the reference's 255.
      std::vector<uint8_t> byRows(src.size(), 255);
      auto row = [&](int r) { return r >= 0 && r < sh.height ? src.data() + r * sh.width : nullptr; };
      for (int y = 0; y < plan.rows(); ++y)
        plan.scaleRow(y, row(plan.sourceRowLow(y)), row(plan.sourceRowHigh(y)), byRows.data() + y * sh.width);
      EXPECT_EQ(byRows, want);

      // The plan's reuse of source rows must not depend on the order of calls.
      std::vector<uint8_t> backwards(src.size(), 255);
      // Runs on the same plan object after the forward pass, so whatever it kept from that pass is
      // still in place.
      for (int y = plan.rows() - 1; y >= 0; --y)
        plan.scaleRow(y, row(plan.sourceRowLow(y)), row(plan.sourceRowHigh(y)), backwards.data() + y * sh.width);
      EXPECT_EQ(backwards, want);
    }
  }
}

TEST(HalftoneGolden, EveryLevelMatchesPlainArithmeticByPageAndByRow) {
  // 133 rows cross the 128-row wrap of the fine tables.
  const Shape shapes[] = {{1, 1}, {7, 5}, {8, 4}, {12, 9}, {21, 133}, {64, 3}};
  for (const Shape& sh : shapes) {
    for (int level = 0; level <= 5; ++level) {
      SCOPED_TRACE(testing::Message() << sh.width << "x" << sh.height << " level " << level);
      const std::vector<uint8_t> gray = testPage(sh.width, sh.height, 31u * level + sh.width);
      const std::vector<uint8_t> want = refHalftone(gray, sh.width, sh.height, level);
      testing::internal::CaptureStderr();
      EXPECT_EQ(halftone(gray, sh.width, sh.height, level), want);
      {
        // The inner block destroys the Screen before the capture ends, so a trace written on
        // destruction stays out of the test output.
        const Screen screen(level);
        const int rowLen = (sh.width + 7) / 8;
        // Starting from 0xA5 checks that screenRow sets whole bytes instead of merging bits into
        // what was there.
        std::vector<uint8_t> byRows(want.size(), 0xA5);
        for (int y = 0; y < sh.height; ++y)
          screen.screenRow(gray.data() + y * sh.width, sh.width, y, byRows.data() + y * rowLen);
        EXPECT_EQ(byRows, want);
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

TEST(ImagingGolden, ScaledThenScreenedAtEveryLevelAndRatio) {
  const double ratios[] = {0.5, 0.6, 1.0, 1.3, 1.5};
  // 45 pixels leave 5 in the last byte, and 140 rows pass the 128-row wrap.
  const int width = 45, height = 140;
  const std::vector<uint8_t> src = testPage(width, height, 2024u);
  for (double ratio : ratios) {
    const std::vector<uint8_t> scaled = refZoom(src, width, height, ratio);
    for (int level = 0; level <= 5; ++level) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " level " << level);
      std::vector<uint8_t> page(src.size());
      testing::internal::CaptureStderr();
      zoomGrayPage(src, page.data(), width, height, ratio);
      // The scaled page is moved into halftone. It is allocated anew for each level, so nothing
      // carries over to the next pass.
      const std::vector<uint8_t> bits = halftone(std::move(page), width, height, level);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(bits, refHalftone(scaled, width, height, level));
    }
  }
}

}  // namespace
