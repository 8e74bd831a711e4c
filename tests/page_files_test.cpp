// The job's page files: names, the temporary-then-final write, removal at the
// end, and the lock that keeps a second process with the same job id away.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pagefile/page_file_writer.h"
#include "pagefile/page_files.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Runs store() on a 16 x 16 page and returns its answer unchanged: the final name, or nullopt when
// the page could not be written. Anything store() says on stderr is captured and dropped, which
// keeps the test output readable.
std::optional<std::string> storeWhitePage(PageFiles& files, int page) {
  // Sixteen pixels pack into 2 bytes, hence 2 * 16 = 32 bytes for the page.
  const std::vector<uint8_t> bits(2 * 16, 0);
  BmpFileHeader fileHeader;
  BmpInfoHeader info;
  BmpPalette palette;
  fillPageLoopDescriptor(16, 16, 16, fileHeader, info, palette);
  testing::internal::CaptureStderr();
  std::optional<std::string> name = files.store(page, bits.data(), fileHeader, info, palette);
  testing::internal::GetCapturedStderr();
  return name;
}

// Whether another process could take the job's lock now.
bool otherProcessGetsLock(const std::string& dir, const std::string& jobId) {
  // The lock is tried in a real child process because it is meant to keep other processes out. The
  // child's exit status carries the answer back.
  const pid_t pid = fork();
  if (pid == 0) {
    PageFiles other(dir, jobId);
    // _exit runs no destructors, so the child's copies of the caller's TempDir and PageFiles do
    // not clean up the parent's folder.
    _exit(other.lock() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that dies by a signal counts as not having got the lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PageFiles, NamesCarryTheJobIdAndAtLeastFourDigits) {
  PageFiles files("/var/spool/cups/tmp/", "57");
  EXPECT_EQ(files.temporaryName(3), "/var/spool/cups/tmp/57-jbigold-0003");
  EXPECT_EQ(files.finalName(1), "/var/spool/cups/tmp/57-jbig-0001");
  EXPECT_EQ(files.finalName(10000), "/var/spool/cups/tmp/57-jbig-10000");
  EXPECT_EQ(files.finalName(12345), "/var/spool/cups/tmp/57-jbig-12345");
}

TEST(PageFiles, StoredPageExistsOnlyUnderItsFinalNameUntilTheJobEnds) {
  TempDir dir;
  const std::string spool = dir.path() + "/";
  {
    PageFiles files(spool, "57");
    // Page 2 starts with a file already under its final name; storing the page has to replace it,
    // not keep it or fail.
    writeFile(files.finalName(2), "stale page of another job");
    ASSERT_EQ(storeWhitePage(files, 1), files.finalName(1));
    ASSERT_EQ(storeWhitePage(files, 2), files.finalName(2));
    EXPECT_FALSE(fs::exists(files.temporaryName(1)));
    EXPECT_NE(readFile(files.finalName(2)), "stale page of another job");
    EXPECT_TRUE(files.storeBlank(3, 16, 16));
    // Planted by hand so that the end of the scope, where files is destroyed, has a temporary file
    // to remove as well.
    writeFile(files.temporaryName(3), "left over");
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "page files or the lock file were left";
}

TEST(PageFiles, PageThatCannotBeWrittenLeavesNoFileAndSaysWhy) {
  PageFiles files("/nonexistent-r2j-dir/", "57");
  testing::internal::CaptureStderr();
  const std::vector<uint8_t> bits(2, 0);
  BmpFileHeader fileHeader;
  BmpInfoHeader info;
  BmpPalette palette;
  fillPageLoopDescriptor(16, 1, 16, fileHeader, info, palette);
  EXPECT_EQ(files.store(1, bits.data(), fileHeader, info, palette), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Cannot create the page file /nonexistent-r2j-dir/57-jbigold-0001\n");
}

TEST(PageFiles, OneProcessAtATimeHoldsAJob) {
  TempDir dir;
  const std::string spool = dir.path() + "/";
  {
    PageFiles files(spool, "57");
    ASSERT_TRUE(files.lock());
    EXPECT_FALSE(otherProcessGetsLock(spool, "57"));
    // The lock belongs to one job id: 58 stays free in the same folder while 57 is held.
    EXPECT_TRUE(otherProcessGetsLock(spool, "58"));
  }
  EXPECT_TRUE(otherProcessGetsLock(spool, "57"));
}

}  // namespace
