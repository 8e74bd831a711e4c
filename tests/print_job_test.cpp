// The job layer's PrintJob over an in-memory printer: when page files go,
// the sheets each sent page counts for, a page cut short, and what the
// printer hears of a cancelled job. Both front ends print through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "base/job_settings.h"
#include "job/print_job.h"
#include "support/fake_link.h"
#include "support/test_files.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Pushes `pages` white pages of 64 x 32 through the job; onPageSent sees
// which page files exist at the moment each page has been sent.
std::vector<std::vector<bool>> filesWhileSending(int pages, int copies, bool collate) {
  TempDir dir;
  JobOptions options;
  options.JobIdChar = "9";
  options.sleep_time = 0;
  setCopies(options, copies, collate);
  PageFiles files(dir.path() + "/", options.JobIdChar);
  FakeLink link;
  PrintJob job(options, files, link);
  std::vector<std::vector<bool>> seen;
  job.onPageSent = [&](const Page&, int) {
    std::vector<bool> exists;
    for (int p = 1; p <= pages; ++p) exists.push_back(std::filesystem::exists(files.finalName(p)));
    seen.push_back(exists);
  };
  const std::vector<uint8_t> white(64, 255);
  CaptureStderr();
  for (int p = 0; p < pages; ++p) {
    EXPECT_EQ(job.beginPage(64, 32), Outcome::Ok);
    for (int y = 0; y < 32; ++y) job.pushRow(white.data());
    EXPECT_EQ(job.endPage(), Outcome::Ok);
  }
  EXPECT_EQ(job.finish(), Outcome::Ok);
  GetCapturedStderr();
  for (int p = 1; p <= pages; ++p) EXPECT_FALSE(std::filesystem::exists(files.finalName(p))) << "page " << p;
  return seen;
}

}  // namespace

TEST(PrintJob, APageSentForTheLastTimeLeavesTheSpoolAtOnce) {
  // One copy (or the printer's uncollated copies): only the page in hand has a file.
  for (bool collate : {true, false}) {
    const auto seen = filesWhileSending(3, collate ? 1 : 4, collate);
    ASSERT_EQ(seen.size(), 3u);
    for (size_t sent = 0; sent < seen.size(); ++sent)
      for (size_t p = 0; p < 3; ++p) EXPECT_EQ(seen[sent][p], p == sent) << "page " << p + 1 << " when " << sent + 1 << " was sent";
  }
  // Collated copies are sent again from the files: all stay until the last copy.
  const auto seen = filesWhileSending(3, 2, true);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2], (std::vector<bool>{true, true, true}));
  EXPECT_EQ(seen[5], (std::vector<bool>{true, true, true}));
}

namespace {

// A job of `pages` pages of 64 x 32, each with `rows` rows of black pushed.
struct SmallJob {
  TempDir dir;
  JobOptions options;
  FakeLink link;
  std::unique_ptr<PageFiles> files;
  std::unique_ptr<PrintJob> job;
  std::vector<std::pair<int, int>> sent;  // page number, sheets

  SmallJob(int copies, bool collate) {
    options.JobIdChar = "9";
    options.sleep_time = 0;
    options.appleLanguage = "en";
    setCopies(options, copies, collate);
    files = std::make_unique<PageFiles>(dir.path() + "/", options.JobIdChar);
    job = std::make_unique<PrintJob>(options, *files, link);
    job->onPageSent = [this](const Page& page, int sheets) { sent.emplace_back(page.number, sheets); };
  }
  Outcome page(int rows = 32) {
    const std::vector<uint8_t> black(64, 0);
    const Outcome begun = job->beginPage(64, 32);
    if (begun != Outcome::Ok) return begun;
    for (int y = 0; y < rows; ++y) job->pushRow(black.data());
    return job->endPage();
  }
};

}  // namespace

// Impressions: a page the printer copies itself counts once per copy, so a
// job reports every sheet, collated or not.
TEST(PrintJob, EverySentPageCountsTheSheetsThePrinterPrintsOfIt) {
  const struct {
    int copies;
    bool collate;
    std::vector<std::pair<int, int>> sent;
  } cases[] = {{3, false, {{1, 3}, {2, 3}}},
               {3, true, {{1, 1}, {2, 1}, {1, 1}, {2, 1}, {1, 1}, {2, 1}}},
               {1, false, {{1, 1}, {2, 1}}},
               {99999, false, {{1, kMaxCopies}, {2, kMaxCopies}}}};
  for (const auto& c : cases) {
    SmallJob j(c.copies, c.collate);
    CaptureStderr();
    EXPECT_EQ(j.page(), Outcome::Ok);
    EXPECT_EQ(j.page(), Outcome::Ok);
    EXPECT_EQ(j.job->finish(), Outcome::Ok);
    GetCapturedStderr();
    EXPECT_EQ(j.sent, c.sent) << c.copies << (c.collate ? " collated" : " uncollated");
  }
}

// A page whose data ends inside it is printed, the rest white, with a warning.
TEST(PrintJob, APageCutShortIsPrintedWhiteBelowItsRows) {
  SmallJob j(1, true);
  CaptureStderr();
  EXPECT_EQ(j.page(10), Outcome::Ok);
  EXPECT_EQ(j.job->finish(), Outcome::Ok);
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("WARNING: The raster data of page 1 ends after 10 of 32 rows; the rest of the page is left white\n"),
            std::string::npos) << log;
  EXPECT_EQ(j.sent, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_NE(j.link.wire.find("Event=EndOfPage;Event=EndOfJob;"), std::string::npos) << j.link.wire;
}

// "CancelJob?" names no job: the printer hears it only for a job it heard
// start; the user is told of the cancel either way.
TEST(PrintJob, EveryCancelledJobEndsWithCancelJobAtThePrinter) {
  for (int pages : {0, 1}) {
    SmallJob j(1, true);
    CaptureStderr();
    for (int p = 0; p < pages; ++p) EXPECT_EQ(j.page(), Outcome::Ok);
    j.job->cancel();
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("INFO:Job Cancelled\n"), std::string::npos) << log;
    if (pages == 0) {
      EXPECT_EQ(j.link.wire, "CancelJob?");
    } else {
      EXPECT_EQ(j.link.wire.rfind("Event=EndOfPage;CancelJob?"), j.link.wire.size() - 26) << j.link.wire;
    }
  }
}
