/*
 * Checks zoomGrayPage on small pages and ZoomPlan on its own for sizes, source rows and single-row
 * scaling. The page tests go through zoom, which fills the destination with a marker, captures the
 * trace and returns page, text and result together. Output keeps the dimensions of the source
 * page, so reduced images are surrounded by 255 and enlarged ones are cropped. Expected blends are
 * written with the same double arithmetic and truncation as the scaler, because a rounded constant
 * could be off by one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/zoom.h"

namespace {

// Includes the newline, so expected traces that end with it need none of their own.
const std::string kBar = "  ================================\n";

std::vector<uint8_t> pattern(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  // The cast wraps the value at 256. The i / 5 term shifts the sequence every five pixels, which
  // helps a misplaced row or column show.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + i / 5);
  return p;
}

struct Zoomed {
  std::vector<uint8_t> page;
  std::string err;
  bool ok;
};

Zoomed zoom(const std::vector<uint8_t>& src, int width, int height, double ratio) {
  // The 0x5A fill makes a destination byte that was left unwritten stand out in the comparison.
  Zoomed z{std::vector<uint8_t>(src.size(), 0x5A), {}, false};
  testing::internal::CaptureStderr();
  z.ok = zoomGrayPage(src, z.page.data(), width, height, ratio);
  z.err = testing::internal::GetCapturedStderr();
  return z;
}

TEST(Zoom, RatioOneCopiesAndTracesOnlyTheCopy) {
  const std::vector<uint8_t> src = pattern(17, 5);
  const Zoomed z = zoom(src, 17, 5, 1.0);
  EXPECT_EQ(z.page, src);
  EXPECT_EQ(z.err, "DEBUG:[ZEBU-LP5200]:scale ratio = 1.000000, and memcpy srcimage" + kBar);
  EXPECT_TRUE(ZoomPlan(17, 5, 1.0).isCopy());
  // The ratio is compared exactly, so a value just off 1 takes the scaling path.
  EXPECT_FALSE(ZoomPlan(17, 5, 1.0000000001).isCopy());
}

TEST(Zoom, HalfTakesEveryOtherPixelAndWhitensTheRest) {
  const int width = 9, height = 7;
  const std::vector<uint8_t> src = pattern(width, height);
  const Zoomed z = zoom(src, width, height, 0.5);
  EXPECT_EQ(z.err, "DEBUG:[ZEBU-LP5200]:scale ratio = 0.500000 ,zoom size : dstwidth=4 ,distheight=3" + kBar);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // 9 * 0.5 and 7 * 0.5 truncate to 4 and 3. Output pixel x comes from source 2x with no
      // blending, since 2x is a whole number.
      const uint8_t want = (x < 4 && y < 3) ? src[2 * y * width + 2 * x] : 255;
      EXPECT_EQ(z.page[y * width + x], want) << x << "," << y;
    }
}

TEST(Zoom, SizesOfFullPages) {
  struct Case {
    int width, height;
    double ratio;
    int dstWidth, dstHeight, columns, rows;
  };
  // dstWidth and dstHeight are the truncated scaled size, while columns and rows are cut to the
  // page. 4961 * 0.6 = 2976.6 gives 2976, and 4960 * 1.5 = 7440 still fills 4960 columns.
  const Case cases[] = {
      {4961, 7016, 0.5, 2480, 3508, 2480, 3508},
      {4961, 7016, 0.6, 2976, 4209, 2976, 4209},
      {4960, 7016, 1.5, 7440, 10524, 4960, 7016},
      {5100, 6600, 1.3, 6630, 8580, 5100, 6600},
      {4960, 7016, 1.0, 4960, 7016, 4960, 7016},
  };
  for (const Case& c : cases) {
    const ZoomPlan plan(c.width, c.height, c.ratio);
    EXPECT_EQ(plan.dstWidth(), c.dstWidth);
    EXPECT_EQ(plan.dstHeight(), c.dstHeight);
    EXPECT_EQ(plan.columns(), c.columns);
    EXPECT_EQ(plan.rows(), c.rows);
  }
}

TEST(Zoom, UpscaledColumnOneBlendsColumnsZeroAndOne) {
  // 1.5: column 1 sits at 0.666..., nearer source column 1, which weighs 2/3.
  const std::vector<uint8_t> src = {0, 90, 30, 60, 0, 90, 30, 60};
  const Zoomed z = zoom(src, 4, 2, 1.5);
  EXPECT_EQ(z.err, "DEBUG:[ZEBU-LP5200]:scale ratio = 1.500000 ,zoom size : dstwidth=6 ,distheight=3" + kBar);
  EXPECT_EQ(z.page[0], 0);
  const double s1 = 1 / 1.5, s2 = 2 / 1.5;
  EXPECT_EQ(z.page[1], static_cast<int>(0 * (1 - s1) + 90 * (s1 - 0)));  // 60
  EXPECT_EQ(z.page[2], static_cast<int>(90 * (2 - s2) + 30 * (s2 - 1)));  // 70
  EXPECT_EQ(z.page[3], 30);                                                // 2.0 exactly
}

TEST(Zoom, PointFiveThirdsLandOnSourcePixels) {
  const int width = 31, height = 23;
  const std::vector<uint8_t> src = pattern(width, height);
  const Zoomed z = zoom(src, width, height, 0.6);
  // Three output pixels span five source pixels, 3 / 0.6 = 5, so multiples of 3 copy a source
  // pixel unchanged. The limits 13 and 18 are 23 * 0.6 = 13.8 and 31 * 0.6 = 18.6 truncated.
  for (int y = 0; y < 13; y += 3)
    for (int x = 0; x < 18; x += 3)
      EXPECT_EQ(z.page[y * width + x], src[(y / 3 * 5) * width + x / 3 * 5]) << x << "," << y;
  for (int x = 18; x < width; ++x) EXPECT_EQ(z.page[x], 255);
  for (int x = 0; x < width; ++x) EXPECT_EQ(z.page[13 * width + x], 255);
}

TEST(Zoom, UniformPageStaysUniform) {
  const double ratios[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.2, 1.3, 1.4, 1.5};
  const uint8_t grays[] = {0, 1, 77, 128, 200, 254, 255};
  for (double ratio : ratios)
    for (uint8_t g : grays) {
      const int width = 40, height = 30;
      const Zoomed z = zoom(std::vector<uint8_t>(width * height, g), width, height, ratio);
      const ZoomPlan plan(width, height, ratio);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Inside the produced area the blend must return the gray itself. As the result is
          // truncated, weights that add up to slightly under 1 would turn 200 into 199.
          const bool produced = x < plan.columns() && y < plan.rows();
          ASSERT_EQ(z.page[y * width + x], produced ? g : 255) << ratio << " " << int(g) << " " << x << "," << y;
        }
    }
}

TEST(Zoom, MissingDestinationCancelsAfterTheRightTrace) {
  struct Case {
    double ratio;
    std::string err;
  };
  const std::string fail = "DEBUG:[ZEBU-LP5200]:allocate zoom page image memory failed\n";
  // At ratio 1 the failure is the whole trace and the copy line is absent. When scaling, the size
  // line comes first and the failure follows it.
  const Case cases[] = {
      {1.0, fail},
      {0.8, "DEBUG:[ZEBU-LP5200]:scale ratio = 0.800000 ,zoom size : dstwidth=8 ,distheight=4" + kBar + fail},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zoomGrayPage(pattern(10, 5), nullptr, 10, 5, c.ratio));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

TEST(Zoom, RowsOffThePageCountAsBlack) {
  // A row below the page reads as 0: the blend toward it darkens.
  const ZoomPlan plan(3, 2, 1.3);
  // 2 * 1.3 = 2.6 truncates to 2, so row 1 is produced and lies between source rows 0 and 1.
  ASSERT_EQ(plan.rows(), 2);
  EXPECT_EQ(plan.sourceRowLow(1), 0);
  EXPECT_EQ(plan.sourceRowHigh(1), 1);
  const uint8_t row0[3] = {200, 200, 200};
  uint8_t out[3];
  // Passes null for the high row although row 1 exists in the plan, which stands for a row off the
  // page. The expected result is 200 * 0.2307 = 46.15, truncated to 46.
  plan.scaleRow(1, row0, nullptr, out);
  // 1 / 1.3 = 0.769...: row 0 weighs 1 - 0.769... against a missing row 1.
  const double sy = 1 / 1.3;
  EXPECT_EQ(out[0], static_cast<uint8_t>(static_cast<int>(200 * (1 - sy) + 0 * (sy - 0))));
}

TEST(Zoom, TraceNamesTheScaledSize) {
  testing::internal::CaptureStderr();
  // traceZoom needs just the plan and the ratio, so the line can be checked without scaling a
  // page.
  traceZoom(ZoomPlan(4961, 7016, 0.6), 0.6);
  traceZoom(ZoomPlan(4960, 7016, 1.0), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DEBUG:[ZEBU-LP5200]:scale ratio = 0.600000 ,zoom size : dstwidth=2976 ,distheight=4209" + kBar +
                "DEBUG:[ZEBU-LP5200]:scale ratio = 1.000000, and memcpy srcimage" + kBar);
}

}  // namespace
