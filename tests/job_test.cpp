// Whole jobs through the built filter, run as CUPS runs it: the exact wire,
// the decoded pages and the spool directory afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "imaging/zoom.h"
#include "support/filter_runner.h"
#include "support/test_files.h"
#include "support/jbig_decode.h"
#include "support/raster_builder.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string kTestPpd = std::string(R2J_TEST_DATA) + "/test.ppd";

struct Job {
  FilterResult result;
  std::vector<WireItem> items;
  std::vector<DecodedPage> pages;
  std::string parseError;

  std::string settingsText() const {  // every non-data item, back to back
    std::string text;
    for (const WireItem& item : items)
      if (item.kind != WireItem::Data) text += item.text;
    return text;
  }
  bool logHas(const std::string& line) const { return result.log.find(line) != std::string::npos; }
};

Job run(FilterJob job) {
  job.ppd = kTestPpd;
  job.env.emplace("CUPS_SERVER", "/nonexistent/cups.sock");
  Job j;
  j.result = runFilter(job);
  j.items = parseWire(j.result.wire, &j.parseError);
  for (const std::string& data : pagesData(j.items)) j.pages.push_back(decodeJbig(data));
  return j;
}

// A page with something on it everywhere: gradients and a black frame.
RasterPage testPage(unsigned w, unsigned h, unsigned seed = 0) {
  return grayPage(w, h, [=](unsigned x, unsigned y) -> uint8_t {
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return 0;
    return static_cast<uint8_t>((x * 7 + y * 3 + seed * 40) % 256);
  });
}

// The bilevel page the filter must send for a gray page: the whole-page
// scaling and screening of the development harness, padded to whole bytes.
std::vector<uint8_t> expectedBilevel(const RasterPage& page, double ratio, int darkness) {
  std::vector<uint8_t> scaled(page.pixels.size());
  CaptureStderr();
  zoomGrayPage(page.pixels, scaled.data(), page.width, page.height, ratio);
  std::vector<uint8_t> bilevel = halftone(std::move(scaled), page.width, page.height, darkness);
  GetCapturedStderr();
  return bilevel;
}

TEST(Job, AnEmptyStreamOnlyEndsTheJob) {
  FilterJob job;
  job.copies = "3";
  Job j = run(job);
  EXPECT_EQ(j.result.exitStatus, 0);
  EXPECT_EQ(j.result.wire, "Event=EndOfJob;");
  EXPECT_EQ(j.result.drains, 1);
  EXPECT_TRUE(j.logHas("DEBUG: total page number =  0 ========================\n"));
  EXPECT_TRUE(j.logHas("collate copy 2 of 3\n"));
  EXPECT_TRUE(j.logHas("collate copy 3 of 3\n"));
  // CUPS hands the filter the job's language in LANG (the harness: en_US).
  EXPECT_TRUE(j.logHas("INFO: Finish sending all job data.And waiting for printer to finish the job.\n"));
}

TEST(Job, OnePageIsFramedExactlyWithADrainAfterEveryWrite) {
  RasterPage page = testPage(203, 157);
  FilterJob job;
  job.raster = buildRaster({page});
  Job j = run(job);
  ASSERT_EQ(j.parseError, "");
  ASSERT_EQ(j.pages.size(), 1u);
  // 203 x 157 pixels at 600 dpi is 8 x 6 mm, no named size.
  EXPECT_EQ(j.settingsText(),
            "Event=StartOfJob;"
            "Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;"
            "MediaSize=na_customsize_8x6mm;RasterObject.Width=208;RasterObject.Height=157;"
            "Event=EndOfPage;Event=EndOfJob;");
  size_t chunks = 0;
  for (const WireItem& item : j.items) chunks += item.kind == WireItem::Data;
  EXPECT_GE(chunks, 1u);
  // Start of job, job header, page header, end of page, end of job, and every chunk.
  EXPECT_EQ(j.result.drains, static_cast<int>(5 + chunks));
  EXPECT_EQ(j.pages[0].width, 208u);
  EXPECT_EQ(j.pages[0].height, 157u);
  EXPECT_EQ(j.pages[0].bits, expectedBilevel(page, 1.0, 0));
  EXPECT_TRUE(j.result.leftFiles.empty());
  EXPECT_EQ(j.result.exitStatus, 0);
}

TEST(Job, PagesAreScaledAndScreenedAsTheWholePageWouldBe) {
  struct Case {
    const char* options;
    double ratio;
    int darkness;
  } cases[] = {
      {"ZEBUScale=130% GammaDarkness=darkness3", 1.3, 3},
      {"ZEBUScale=60% GammaDarkness=darkness1", 0.6, 1},
      {"ZEBUScale=50%", 0.5, 0},
      {"ZEBUScale=150% GammaDarkness=darkness5", 1.5, 5},
  };
  const RasterPage page = testPage(301, 211, 1);
  for (const Case& c : cases) {
    FilterJob job;
    job.options = c.options;
    job.raster = buildRaster({page});
    Job j = run(job);
    ASSERT_EQ(j.pages.size(), 1u) << c.options;
    EXPECT_EQ(j.pages[0].bits, expectedBilevel(page, c.ratio, c.darkness)) << c.options;
  }
}

TEST(Job, RowsMissingAtTheEndOfTheStreamArePrintedWhite) {
  RasterPage page = testPage(64, 40);
  std::string raster = buildRaster({page}, CUPS_RASTER_WRITE);
  raster.resize(raster.size() - 10 * 64);  // the last ten rows never come
  for (unsigned i = 30 * 64; i < page.pixels.size(); ++i) page.pixels[i] = 255;
  FilterJob job;
  job.raster = raster;
  Job j = run(job);
  ASSERT_EQ(j.pages.size(), 1u);
  EXPECT_EQ(j.pages[0].bits, expectedBilevel(page, 1.0, 0));
  EXPECT_TRUE(j.logHas("WARNING: The raster data of page 1 ends after 30 of 40 rows; the rest of the page is left white\n"));
}

// Page n on the wire is page n of the raster, or 0 for the blank back page.
std::vector<int> pageOrder(const Job& j, const std::vector<DecodedPage>& source) {
  std::vector<int> order;
  for (const DecodedPage& sent : j.pages) {
    int which = -1;
    for (size_t i = 0; i < source.size(); ++i)
      if (sent.bits == source[i].bits) which = static_cast<int>(i) + 1;
    bool white = true;
    for (uint8_t b : sent.bits) white = white && b == 0;
    order.push_back(which < 0 && white ? 0 : which);
  }
  return order;
}

TEST(Job, TwoSidedJobsAreEvenedOutAndCollatedCopiesResent) {
  struct Case {
    const char* options;
    const char* copies;
    int pages;
    std::vector<int> order;
    const char* sidesAndCopies;
  } cases[] = {
      {"Duplex=DuplexTumble", "2", 3, {1, 2, 3, 0, 1, 2, 3, 0}, "Sides=TwoSidedShortEdge;Copies=1;"},
      {"Duplex=DuplexNoTumble", "1", 3, {1, 2, 3, 0}, "Sides=TwoSidedLongEdge;Copies=1;"},
      {"Duplex=DuplexNoTumble", "1", 2, {1, 2}, "Sides=TwoSidedLongEdge;Copies=1;"},
      {"Collate=False", "5", 2, {1, 2}, "Sides=OneSided;Copies=5;"},
      {"", "2", 2, {1, 2, 1, 2}, "Sides=OneSided;Copies=1;"},
  };
  for (const Case& c : cases) {
    std::vector<RasterPage> raster;
    std::vector<DecodedPage> source;
    for (int p = 0; p < c.pages; ++p) {
      raster.push_back(testPage(96, 64, p));
      source.push_back(DecodedPage{true, 96, 64, expectedBilevel(raster.back(), 1.0, 0)});
    }
    FilterJob job;
    job.options = c.options;
    job.copies = c.copies;
    job.raster = buildRaster(raster);
    Job j = run(job);
    ASSERT_EQ(j.parseError, "") << c.options;
    EXPECT_EQ(pageOrder(j, source), c.order) << c.options;
    for (const DecodedPage& sent : j.pages) EXPECT_EQ(sent.width * 1000 + sent.height, 96u * 1000 + 64) << c.options;
    EXPECT_NE(j.settingsText().find(c.sidesAndCopies), std::string::npos) << c.options;
    EXPECT_TRUE(j.result.wire.size() >= 15 && j.result.wire.substr(j.result.wire.size() - 15) == "Event=EndOfJob;");
    EXPECT_TRUE(j.result.leftFiles.empty()) << c.options;
  }
}

TEST(Job, EveryPageOfEveryCopyGoesOutWithItsOwnHeader) {
  // A6 then Bank, two collated copies, two-sided: the blank back page takes
  // the last page's size.
  RasterPage a6 = flatPage(2460, 3500), bank = flatPage(2000, 4000), a4 = flatPage(4960, 7016);
  const std::string a6Header = "MediaSize=na_a6_105x148mm;RasterObject.Width=2464;RasterObject.Height=3500;";
  const std::string bankHeader = "MediaSize=na_bank_85x170mm;RasterObject.Width=2000;RasterObject.Height=4000;";
  const std::string a4Header = "MediaSize=na_a4_210x297mm;RasterObject.Width=4960;RasterObject.Height=7016;";
  FilterJob job;
  job.copies = "2";
  job.options = "Duplex=DuplexNoTumble";
  job.raster = buildRaster({a6, bank, a4});
  Job j = run(job);
  ASSERT_EQ(j.parseError, "");
  std::vector<std::string> headers;
  for (const WireItem& item : j.items)
    if (item.key() == "MediaSize") headers.push_back(item.text);
    else if (item.key().rfind("RasterObject.", 0) == 0 && item.kind == WireItem::Setting) headers.back() += item.text;
  const std::vector<std::string> want = {a6Header, bankHeader, a4Header, a4Header,
                                         a6Header, bankHeader, a4Header, a4Header};
  EXPECT_EQ(headers, want);
  ASSERT_EQ(j.pages.size(), 8u);
  for (size_t p = 0; p < 8; ++p) EXPECT_TRUE(j.pages[p].ok) << "page " << p + 1;
  EXPECT_EQ(j.pages[4].width * 10000 + j.pages[4].height, 2464u * 10000 + 3500);
}

TEST(Job, ARasterFileNamedAfterTheOptionsIsPrintedInsteadOfStandardInput) {
  TempDir dir;
  const RasterPage page = testPage(96, 64);
  writeFile(dir / "job.ras", buildRaster({page, page}));
  FilterJob job;
  job.extraArgs = {dir / "job.ras"};
  job.raster = buildRaster({testPage(40, 40)});  // not read: the file is the job
  Job j = run(job);
  ASSERT_EQ(j.parseError, "");
  ASSERT_EQ(j.pages.size(), 2u);
  EXPECT_EQ(j.pages[0].bits, expectedBilevel(page, 1.0, 0));
  EXPECT_EQ(j.result.wire.substr(j.result.wire.size() - 15), "Event=EndOfJob;");

  // A file that cannot be read must not end as a completed, empty job.
  job.extraArgs = {dir / "missing.ras"};
  j = run(job);
  EXPECT_EQ(j.result.wire, "");
  EXPECT_EQ(j.result.exitStatus, 1);
  EXPECT_TRUE(j.logHas("ERROR: Cannot open the raster file " + (dir / "missing.ras") + ": No such file or directory\n"));
}

TEST(Job, CupsCountsEveryPageThePrinterIsSent) {
  struct Case {
    const char* options;
    const char* copies;
    int pages;
    std::string pageLines;
  } cases[] = {
      {"Duplex=DuplexTumble", "2", 3, "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\nPAGE: 4 1\n"
                                      "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\nPAGE: 4 1\n"},
      {"Collate=False", "3", 2, "PAGE: 1 3\nPAGE: 2 3\n"},
      {"", "1", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<RasterPage> pages;
    for (int p = 0; p < c.pages; ++p) pages.push_back(testPage(64, 48, p));
    FilterJob job;
    job.options = c.options;
    job.copies = c.copies;
    job.raster = buildRaster(pages);
    Job j = run(job);
    std::string lines;
    for (size_t at = j.result.log.find("PAGE: "); at != std::string::npos; at = j.result.log.find("PAGE: ", at + 1))
      lines += j.result.log.substr(at, j.result.log.find('\n', at) + 1 - at);
    EXPECT_EQ(lines, c.pageLines) << c.options;
  }
}

TEST(Job, EveryPageHeaderNamesThatPagesSize) {
  // A6 (295 x 420 pt), Bank (240 x 480 pt), then A4 at 1200 x 600 dpi.
  RasterPage a6 = flatPage(2460, 3500), bank = flatPage(2000, 4000);
  FilterJob job;
  job.raster = buildRaster({a6, bank});
  Job j = run(job);
  std::string text = j.settingsText();
  EXPECT_NE(text.find("MediaSize=na_a6_105x148mm;RasterObject.Width=2464;RasterObject.Height=3500;"),
            std::string::npos);
  EXPECT_NE(text.find("MediaSize=na_bank_85x170mm;RasterObject.Width=2000;RasterObject.Height=4000;"),
            std::string::npos);

  RasterPage a4 = flatPage(9920, 7016);
  a4.xdpi = 1200;
  job.options = "Quality=1200*600dpi";
  job.raster = buildRaster({a4});
  j = run(job);
  EXPECT_NE(j.settingsText().find("Resolution=1200x600;"), std::string::npos);
  EXPECT_NE(j.settingsText().find("MediaSize=na_a4_210x297mm;RasterObject.Width=9920;RasterObject.Height=7016;"),
            std::string::npos);
  EXPECT_TRUE(j.logHas("w=595 h=841\n"));
}

TEST(Job, APageThatCannotBeStoredCancelsTheJobAfterItsPredecessors) {
  char dirTemplate[] = "/tmp/r2j-spool-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string spool = std::string(dirTemplate) + "/";
  // Page 2's file cannot be created: something else holds its name.
  ASSERT_EQ(mkdir((spool + "57-jbigold-0002").c_str(), 0700), 0);

  FilterJob job;
  job.env[kSpoolDirVariable] = spool;
  job.raster = buildRaster({testPage(64, 48, 0), testPage(64, 48, 1), testPage(64, 48, 2)});
  Job j = run(job);
  ASSERT_EQ(j.parseError, "");
  // Once the job is cancelled the printer hears nothing more but the cancel:
  // no empty page 2, no page 3.
  const std::string text = j.settingsText();
  EXPECT_NE(text.find("RasterObject.Height=48;Event=EndOfPage;CancelJob?"), std::string::npos) << text;
  EXPECT_EQ(text.find("CancelJob?"), text.size() - 10) << text;
  EXPECT_EQ(j.pages.size(), 1u);
  EXPECT_TRUE(j.logHas("ERROR: Cannot create the page file " + spool + "57-jbigold-0002\n"));
  EXPECT_EQ(j.result.exitStatus, 0);
  struct stat st;
  EXPECT_NE(stat((spool + "57-jbig-0001").c_str(), &st), 0);
  rmdir((spool + "57-jbigold-0002").c_str());
  rmdir(dirTemplate);
}

// One verdict on every page's layout, the printer application's too: 8-bit
// black (K) prints as the gray page it is, turned over; other layouts and
// sizes beyond the pipeline's are refused, and the printer hears the cancel.
TEST(Job, WhichRastersPrint) {
  const RasterPage gray = testPage(64, 8);
  RasterPage black = gray;
  black.colorSpace = CUPS_CSPACE_K;
  FilterJob asGray, asBlack;
  asGray.raster = buildRaster({gray});
  asBlack.raster = buildRaster({black});
  const Job g = run(asGray), k = run(asBlack);
  ASSERT_EQ(k.pages.size(), 1u) << k.result.log;
  EXPECT_EQ(k.result.wire, g.result.wire);
  EXPECT_EQ(k.pages[0].bits, expectedBilevel(gray, 1.0, 0));

  RasterPage wide = gray;
  wide.bytesPerLine = 72;
  RasterPage mono = gray;
  mono.bitsPerColor = 1;
  RasterPage rgb = gray;
  rgb.colorSpace = CUPS_CSPACE_RGB;
  const RasterPage tooWide = flatPage(20001, 1);
  const struct {
    const char* name;
    std::vector<RasterPage> pages;
    const char* error;
  } refused[] = {
      {"padded rows", {wide}, "ERROR: Unsupported raster: 8 bits per color, 8 bits per pixel, 72 bytes per line"},
      {"1-bit", {mono}, "ERROR: Unsupported raster: 1 bits per color"},
      {"RGB", {rgb}, "ERROR: Unsupported raster: 8 bits per color, 24 bits per pixel"},
      {"wider than any sheet", {tooWide}, "ERROR: Unsupported page size 20001 x 1 pixels\n"},
  };
  for (const auto& c : refused) {
    FilterJob job;
    job.raster = buildRaster(c.pages);
    Job j = run(job);
    EXPECT_EQ(j.result.exitStatus, 0) << c.name;
    EXPECT_TRUE(j.logHas(c.error)) << c.name << ": " << j.result.log;
    EXPECT_TRUE(j.logHas("INFO:Job Cancelled\n")) << c.name;
    EXPECT_EQ(j.result.wire, "CancelJob?") << c.name;
    EXPECT_TRUE(j.result.leftFiles.empty()) << c.name;
  }
}

// The resolution is the job's Quality choice, not what the raster header
// says: a page whose header names another one prints at the Quality's, its
// size classified at it, and the log notes the header's.
TEST(Job, TheQualityChoiceSetsTheResolutionWhateverTheHeaderSays) {
  RasterPage a4Fine = flatPage(9920, 7016);  // A4 at 1200 x 600, its header saying 600 x 600
  RasterPage small = testPage(64, 8);
  RasterPage at300 = small, at1200 = small, at600 = small;
  at300.xdpi = at300.ydpi = 300;
  at1200.xdpi = 1200;
  const struct {
    const char* name;
    RasterPage page;
    const char* options;
    const char* jobHeader;
    const char* pageHeader;  // empty: not looked at
    const char* note;        // the debug line; empty: none
  } cases[] = {
      {"A4 at 1200 x 600 with a 600 dpi header", a4Fine, "Quality=1200*600dpi", "Resolution=1200x600;",
       "MediaSize=na_a4_210x297mm;RasterObject.Width=9920;RasterObject.Height=7016;",
       "DEBUG: page 1: its raster header names 600 x 600 dpi; it is printed at 1200 x 600 dpi, the job's Quality\n"},
      {"a 300 dpi header in a 600 dpi job", at300, "", "Resolution=600x600;", "",
       "DEBUG: page 1: its raster header names 300 x 300 dpi; it is printed at 600 x 600 dpi, the job's Quality\n"},
      {"a 1200 x 600 header in a 600 dpi job", at1200, "Quality=600dpi", "Resolution=600x600;", "",
       "DEBUG: page 1: its raster header names 1200 x 600 dpi; it is printed at 600 x 600 dpi, the job's Quality\n"},
      {"a header at the job's resolution", at600, "", "Resolution=600x600;", "", ""},
  };
  for (const auto& c : cases) {
    FilterJob job;
    job.options = c.options;
    job.raster = buildRaster({c.page});
    const Job j = run(job);
    ASSERT_EQ(j.pages.size(), 1u) << c.name << ": " << j.result.log;
    EXPECT_NE(j.settingsText().find(c.jobHeader), std::string::npos) << c.name;
    if (*c.pageHeader) {
      EXPECT_NE(j.settingsText().find(c.pageHeader), std::string::npos) << c.name;
    }
    if (*c.note) {
      EXPECT_TRUE(j.logHas(c.note)) << c.name << ": " << j.result.log;
    } else {
      EXPECT_EQ(j.result.log.find("its raster header names"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(j.result.leftFiles.empty()) << c.name;
  }
}

}  // namespace
