// The rules the filter and the printer application share, on their own: the
// verdict on a raster page's header and the copies rule. Both front ends'
// whole-job tests drive them too (job_test, tests/e2e/app_*).
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "base/job_settings.h"
#include "job/raster_format.h"

namespace {

cups_page_header2_t grayHeader(unsigned xdpi = 600, unsigned ydpi = 600) {
  cups_page_header2_t h = {};
  h.cupsWidth = h.cupsBytesPerLine = 4960;
  h.cupsHeight = 7016;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsColorSpace = CUPS_CSPACE_SW;
  h.HWResolution[0] = xdpi;
  h.HWResolution[1] = ydpi;
  return h;
}

TEST(RasterVerdict, EightBitGrayOrBlackAtTheJobsResolutionPrints) {
  cups_page_header2_t black = grayHeader(), white = grayHeader(), fine = grayHeader(1200, 600);
  black.cupsColorSpace = CUPS_CSPACE_K;
  white.cupsColorSpace = CUPS_CSPACE_W;
  fine.cupsWidth = fine.cupsBytesPerLine = 9920;
  cups_page_header2_t rgb = grayHeader(), onebit = grayHeader(), padded = grayHeader(), wide = grayHeader();
  rgb.cupsColorSpace = CUPS_CSPACE_RGB;
  rgb.cupsBitsPerPixel = 24;
  rgb.cupsBytesPerLine = 3 * 4960;
  onebit.cupsBitsPerColor = onebit.cupsBitsPerPixel = 1;
  onebit.cupsBytesPerLine = 620;
  padded.cupsBytesPerLine = 4968;
  wide.cupsWidth = wide.cupsBytesPerLine = 20001;
  cups_page_header2_t kOneBit = onebit;
  kOneBit.cupsColorSpace = CUPS_CSPACE_K;

  const std::optional<Resolution> any, at600 = Resolution::Dpi600, at1200 = Resolution::Dpi1200x600;
  const struct {
    const char* name;
    cups_page_header2_t header;
    std::optional<Resolution> job;
    const char* fault;  // the start of the reason; empty: it prints
    bool inverted;
  } cases[] = {
      {"sGray at 600", grayHeader(), at600, "", false},
      {"W at 600", white, at600, "", false},
      {"K at 600, turned over", black, at600, "", true},
      {"1200 x 600 in a 1200 x 600 job", fine, at1200, "", false},
      {"a first page sets the job's resolution", fine, any, "", false},
      {"RGB", rgb, at600, "Unsupported raster: 8 bits per color, 24 bits per pixel", false},
      {"1-bit", onebit, at600, "Unsupported raster: 1 bits per color, 1 bits per pixel, 620 bytes", false},
      {"1-bit black", kOneBit, at600, "Unsupported raster: 1 bits per color", true},
      {"padded rows", padded, at600, "Unsupported raster: 8 bits per color, 8 bits per pixel, 4968 bytes per line", false},
      {"too wide", wide, at600, "Unsupported page size 20001 x 7016 pixels", false},
      {"300 dpi", grayHeader(300, 300), at600, "Unsupported resolution 300 x 300 dpi; this job prints at 600 x 600 dpi", false},
      {"1200 x 600 in a 600 job", fine, at600, "Unsupported resolution 1200 x 600 dpi; this job prints at 600 x 600 dpi", false},
      {"600 in a 1200 x 600 job", grayHeader(), at1200, "Unsupported resolution 600 x 600 dpi; this job prints at 1200 x 600 dpi", false},
      {"no resolution, first page", grayHeader(0, 0), any, "Unsupported resolution 0 x 0 dpi; this job prints at 600 x 600 or 1200 x 600 dpi", false},
      {"600 x 1200", grayHeader(600, 1200), any, "Unsupported resolution 600 x 1200 dpi", false},
  };
  for (const auto& c : cases) {
    const RasterVerdict v = rasterVerdict(c.header, c.job);
    EXPECT_EQ(v.fault.rfind(c.fault, 0), 0u) << c.name << ": " << v.fault;
    EXPECT_EQ(v.prints(), *c.fault == '\0') << c.name << ": " << v.fault;
    if (v.prints()) {
      EXPECT_EQ(v.inverted, c.inverted) << c.name;
    }
  }
}

// The filter's verdict looks at the layout alone: the resolution is the
// job's Quality choice, whatever the header names.
TEST(LayoutVerdict, TheHeadersResolutionDoesNotCount) {
  cups_page_header2_t rgb = grayHeader(300, 300), black = grayHeader(0, 0);
  rgb.cupsColorSpace = CUPS_CSPACE_RGB;
  rgb.cupsBitsPerPixel = 24;
  rgb.cupsBytesPerLine = 3 * 4960;
  black.cupsColorSpace = CUPS_CSPACE_K;
  const struct {
    const char* name;
    cups_page_header2_t header;
    const char* fault;
  } cases[] = {
      {"300 dpi", grayHeader(300, 300), ""},
      {"no resolution, turned over", black, ""},
      {"600 x 1200", grayHeader(600, 1200), ""},
      {"RGB at 300 dpi", rgb, "Unsupported raster: 8 bits per color, 24 bits per pixel"},
  };
  for (const auto& c : cases) {
    const RasterVerdict v = layoutVerdict(c.header);
    EXPECT_EQ(v.fault.rfind(c.fault, 0), 0u) << c.name << ": " << v.fault;
    EXPECT_EQ(v.prints(), *c.fault == '\0') << c.name;
  }
  EXPECT_TRUE(layoutVerdict(black).inverted);
}

TEST(CopiesRule, BoundedOnceThenSplitBetweenThePrinterAndTheJob) {
  const struct {
    long long asked;
    bool collate;
    int copies;           // times the pages are sent
    const char* jobCopies;  // the printer's Copies=
    int sheets;           // the printer's sheets of each page sent
  } cases[] = {{3, true, 3, "1", 1},           {3, false, 1, "3", 3},
               {0, false, 1, "1", 1},          {-5, true, 1, "1", 1},
               {99999, false, 1, "9999", 9999}, {LLONG_MAX, true, kMaxCopies, "1", 1},
               {kMaxCopies, false, 1, "9999", 9999}};
  for (const auto& c : cases) {
    JobOptions o;
    setCopies(o, c.asked, c.collate);
    EXPECT_EQ(o.copies, c.copies) << c.asked;
    EXPECT_EQ(o.jobCopies, c.jobCopies) << c.asked;
    EXPECT_EQ(o.collate, c.collate) << c.asked;
    EXPECT_EQ(printerCopies(o), c.sheets) << c.asked;
  }
}

}  // namespace
