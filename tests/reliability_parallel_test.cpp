// Eight filters at once, each with its own job id and its own pages, all
// sharing one spool directory as on a busy server: every wire carries exactly
// its own pages, and no page file is shared or left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "support/filter_runner.h"
#include "support/jbig_decode.h"
#include "support/raster_builder.h"

namespace {

namespace fs = std::filesystem;

RasterPage jobPage(unsigned job, unsigned page) {
  const unsigned w = 80 + 8 * job + page, h = 50 + 3 * page;
  return grayPage(w, h, [=](unsigned x, unsigned y) -> uint8_t {
    return static_cast<uint8_t>((x * (job + 3) + y * (page + 5) + job * 31) % 256);
  });
}

TEST(ReliabilityParallel, EightJobsAtOnceKeepTheirOwnPages) {
  constexpr unsigned kJobs = 8;
  std::string spool = (fs::temp_directory_path() / "r2j-shared-XXXXXX").string();
  ASSERT_NE(mkdtemp(spool.data()), nullptr);
  spool += "/";

  std::vector<FilterJob> jobs(kJobs);
  std::vector<std::vector<std::vector<uint8_t>>> expected(kJobs);
  for (unsigned j = 0; j < kJobs; ++j) {
    std::vector<RasterPage> pages;
    for (unsigned p = 0; p < 1 + j % 3; ++p) {
      pages.push_back(jobPage(j, p));
      std::vector<uint8_t> gray = pages.back().pixels;  // darkness 0, ratio 1: screening alone
      expected[j].push_back(halftone(std::move(gray), pages.back().width, pages.back().height, 0));
    }
    FilterJob& job = jobs[j];
    job.jobId = std::to_string(700 + j);
    job.ppd = std::string(R2J_TEST_DATA) + "/test.ppd";
    job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    job.env[kSpoolDirVariable] = spool;
    job.raster = buildRaster(pages);
    job.timeoutMs = 60000;
  }

  std::vector<FilterResult> results(kJobs);
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < kJobs; ++j) threads.emplace_back([&, j] { results[j] = runFilter(jobs[j]); });
  for (std::thread& t : threads) t.join();

  for (unsigned j = 0; j < kJobs; ++j) {
    SCOPED_TRACE("job " + jobs[j].jobId);
    const FilterResult& r = results[j];
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.timedOut);
    std::string parseError;
    const std::vector<WireItem> items = parseWire(r.wire, &parseError);
    ASSERT_EQ(parseError, "");
    EXPECT_EQ(items.back().text, "Event=EndOfJob;");
    const std::vector<std::string> pages = pagesData(items);
    ASSERT_EQ(pages.size(), expected[j].size());
    for (size_t p = 0; p < pages.size(); ++p) {
      const DecodedPage d = decodeJbig(pages[p]);
      ASSERT_TRUE(d.ok) << "page " << p + 1;
      EXPECT_EQ(d.bits, expected[j][p]) << "page " << p + 1 << " is not this job's";
    }
    EXPECT_NE(r.log.find(spool + jobs[j].jobId + "-jbig-0001"), std::string::npos) << "named by its own job id";
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(spool)) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.size() << " page files left, first " << left[0];
  fs::remove_all(spool);
}

}  // namespace
