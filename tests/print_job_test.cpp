// The job layer's PrintJob over an in-memory printer: when page files go,
// and what the job's top is told of a failure.
#include <gtest/gtest.h>

#include <filesystem>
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
  job.onPageSent = [&](const Page&) {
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
