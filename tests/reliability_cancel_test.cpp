// SIGTERM at any moment of a multi-page job: while the filter waits for
// raster, while it converts, between data chunks, inside a drain, during the
// blank back page and the collated copies. Every time the wire must parse
// strictly up to one "CancelJob?" that ends it, no chunk may be cut, the
// filter must exit 0 within a second of the signal and leave no page file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filter_runner.h"
#include "support/jbig_decode.h"
#include "support/raster_builder.h"

namespace {

const std::string kTestPpd = std::string(R2J_TEST_DATA) + "/test.ppd";
// The bound: the filter is gone within a second of the signal.
constexpr double kExitBoundMs = 1000;

// Noise compresses badly, so every page needs several data chunks.
RasterPage noisePage(unsigned w, unsigned h, unsigned seed) {
  return grayPage(w, h, [=](unsigned x, unsigned y) -> uint8_t {
    unsigned v = (x * 2654435761u) ^ (y * 40503u) ^ (seed * 97u);
    v ^= v >> 13;
    return static_cast<uint8_t>(v * 31u);
  });
}

const std::vector<RasterPage>& jobPages() {
  static const std::vector<RasterPage> pages = {noisePage(300, 220, 1), noisePage(280, 200, 2),
                                                noisePage(260, 240, 3)};
  return pages;
}

// Three pages, two-sided (a blank page 4) and two collated copies: pages
// 1 2 3 4 1 2 3 4 go out.
FilterJob baseJob() {
  FilterJob job;
  job.ppd = kTestPpd;
  job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
  job.options = "Duplex=DuplexTumble";
  job.copies = "2";
  job.raster = buildRaster(jobPages(), CUPS_RASTER_WRITE);
  return job;
}

// Checks a cancelled run; `label` names the case in failures.
void expectCleanCancel(const FilterResult& r, const std::string& label, double boundMs = kExitBoundMs) {
  SCOPED_TRACE(label);
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.sigtermSent);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_GE(r.msFromSigtermToExit, 0);
  EXPECT_LT(r.msFromSigtermToExit, boundMs);
  EXPECT_TRUE(r.leftFiles.empty()) << r.leftFiles.size() << " files left, first " << r.leftFiles[0];

  std::string parseError;
  const std::vector<WireItem> items = parseWire(r.wire, &parseError);
  EXPECT_EQ(parseError, "") << "the wire is cut or malformed";
  int cancels = 0;
  for (const WireItem& item : items) cancels += item.kind == WireItem::Query && item.text == "CancelJob?";
  EXPECT_EQ(cancels, 1);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().text, "CancelJob?") << "something follows the cancel";
  EXPECT_NE(r.log.find("INFO:Job Cancelled\n"), std::string::npos);  // LANG is en_US

  // Every page that was ended before the cancel arrived whole.
  const std::vector<std::string> pages = pagesData(items);
  size_t ended = 0;
  for (const WireItem& item : items) ended += item.text == "Event=EndOfPage;";
  for (size_t p = 0; p < ended && p < pages.size(); ++p) EXPECT_TRUE(decodeJbig(pages[p]).ok) << "page " << p + 1;
}

TEST(ReliabilityCancel, TheUncancelledJobSendsEightPagesWithManyDrains) {
  const FilterResult r = runFilter(baseJob());
  std::string parseError;
  const std::vector<WireItem> items = parseWire(r.wire, &parseError);
  ASSERT_EQ(parseError, "");
  EXPECT_EQ(pagesData(items).size(), 8u);
  EXPECT_EQ(items.back().text, "Event=EndOfJob;");
  // Enough drains that the sweep below lands between chunks of every page.
  EXPECT_GT(r.drains, 8 * 4);
}

// The signal before every single drain of the job: before each answer the
// filter is between two commands, two chunks, or inside a page's copy.
TEST(ReliabilityCancel, AtEveryDrainOfTheJob) {
  const FilterResult whole = runFilter(baseJob());
  ASSERT_GT(whole.drains, 0);
  for (int k = 1; k <= whole.drains; ++k) {
    FilterJob job = baseJob();
    job.sigtermAfterDrains = k;
    const FilterResult r = runFilter(job);
    if (k == whole.drains) {
      // The signal met the drain of "Event=EndOfJob;": the job was complete,
      // and nothing may follow its end.
      EXPECT_EQ(r.wire, whole.wire);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_TRUE(r.leftFiles.empty());
      continue;
    }
    expectCleanCancel(r, "SIGTERM at drain " + std::to_string(k) + " of " + std::to_string(whole.drains));
    // Nothing the printer had already been given is taken back: the wire up
    // to the signal is the uncancelled job's.
    const size_t upTo = r.drainWireOffsets.at(k - 1);
    EXPECT_EQ(r.wire.compare(0, upTo, whole.wire, 0, upTo), 0) << "drain " << k;
  }
}

TEST(ReliabilityCancel, WhileWaitingForRasterOrConverting) {
  const std::string onePage = buildRaster({jobPages()[0]}, CUPS_RASTER_WRITE);
  const std::string twoPages = buildRaster({jobPages()[0], jobPages()[1]}, CUPS_RASTER_WRITE);
  struct Case {
    const char* name;
    std::string raster;
    bool holdStdinOpen;
    std::optional<std::string> whenWireHas;
    std::optional<int> afterMs;
  } cases[] = {
      {"before the first header arrives", "", true, std::nullopt, 300},
      {"inside the first header", onePage.substr(0, 900), true, std::nullopt, 300},
      {"inside page 1's rows", onePage.substr(0, onePage.size() / 2), true, std::nullopt, 300},
      {"waiting for page 2's header", onePage, true, "Event=EndOfPage;", std::nullopt},
      {"inside page 2's rows", twoPages.substr(0, twoPages.size() - 3000), true, "Event=EndOfPage;", std::nullopt},
      {"converting page 2", baseJob().raster, false, "Event=EndOfPage;", std::nullopt},
      {"as the job opens", baseJob().raster, false, "Event=StartOfJob;", std::nullopt},
  };
  for (const Case& c : cases) {
    FilterJob job = baseJob();
    job.raster = c.raster;
    job.holdStdinOpen = c.holdStdinOpen;
    job.sigtermWhenWireHas = c.whenWireHas;
    job.sigtermAfterMs = c.afterMs;
    const FilterResult r = runFilter(job);
    expectCleanCancel(r, c.name);
  }
}

// A backend that never drains: the filter sits inside the side-channel
// request when the signal comes. libcups finishes that request's 1 s wait
// (it retries its poll after EINTR), and "CancelJob?" waits its own second
// for a drain: up to two seconds, the bound here.
TEST(ReliabilityCancel, InsideADrainThatIsNeverAnswered) {
  for (int k : {1, 4}) {
    FilterJob job = baseJob();
    job.answerDrains = false;
    job.sigtermAfterDrains = k;
    job.timeoutMs = 60000;
    const FilterResult r = runFilter(job);
    expectCleanCancel(r, "unanswered drain " + std::to_string(k), 2 * kExitBoundMs + 500);
  }
}

}  // namespace
