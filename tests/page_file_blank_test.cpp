// The blank page that evens out a two-sided job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "pagefile/page_file_writer.h"
#include "pagefile/page_files.h"
#include "support/test_files.h"

// The allocation failure case must see a null from calloc, not an abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

namespace fs = std::filesystem;

// Reads a big-endian number, highest byte first. The inner uint8_t casts matter where char is
// signed: a byte such as 0x80 would otherwise be extended with ones and spoil the upper bits. The
// bytes 00 00 13 68 give 4968.
uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

class BlankPage : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r2j-blank-XXXXXX";
    // File names are appended directly to this string, hence the slash at the end.
    spoolDir = std::string(mkdtemp(tmpl)) + "/";
    // The page files need the directory's name, which is known only now; the optional lets the
    // fixture exist before that.
    files.emplace(spoolDir, "57");
  }
  void TearDown() override { fs::remove_all(spoolDir); }

  std::string finalName(int page) { return files->finalName(page); }

  std::string spoolDir;
  std::optional<PageFiles> files;
};

TEST_F(BlankPage, IsAllWhiteAtTheLastPageSizeUnderTheFinalNameOnly) {
  struct Case {
    int pageWidth, pageHeight;
    // The width expected in the file, rounded up to whole bytes: 4961 pixels take 621 bytes, which
    // is 4968 columns.
    unsigned xd;
  };
  for (const Case c : {Case{4961, 300, 4968}, Case{4968, 300, 4968}, Case{1, 1, 8}}) {
    SCOPED_TRACE(c.pageWidth);
    testing::internal::CaptureStderr();
    // The three cases use the same page number, so each later one also replaces the file of the
    // case before.
    EXPECT_EQ(files->storeBlank(3, c.pageWidth, c.pageHeight), finalName(3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG:[ZEBU-LP5500]createBlankPage ----filename===" + spoolDir + "57-jbig-0003 ;\n");

    EXPECT_FALSE(fs::exists(files->temporaryName(3)));
    const std::string bie = readFile(finalName(3));
    ASSERT_GE(bie.size(), 20u);
    // Same coding parameters as every other page.
    EXPECT_EQ(bie.substr(0, 4), std::string("\x00\x00\x01\x00", 4));
    EXPECT_EQ(be32(bie, 4), c.xd);
    EXPECT_EQ(be32(bie, 8), unsigned(c.pageHeight));
    EXPECT_EQ(be32(bie, 12), stripeRows(c.pageHeight));
    EXPECT_EQ(bie.substr(16, 4), std::string("\x08\x00\x03\x1C", 4));
    struct stat st;
    ASSERT_EQ(stat(finalName(3).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string pbm = spoolDir + "blank.pbm";
    ASSERT_EQ(std::system(("jbgtopbm " + finalName(3) + " " + pbm).c_str()), 0);
    std::istringstream decoded(readFile(pbm));
    std::string magic;
    unsigned width = 0, height = 0;
    decoded >> magic >> width >> height;
    // Takes the single separator after the height. Skipping whitespace in general could swallow
    // pixel bytes.
    decoded.get();
    const std::string pixels(std::istreambuf_iterator<char>(decoded), {});
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(width, c.xd);
    EXPECT_EQ(height, unsigned(c.pageHeight));
    EXPECT_EQ(pixels.size(), size_t(c.xd / 8) * c.pageHeight);
    // A 0 bit is white in this format, so one other byte anywhere means a black dot.
    EXPECT_EQ(pixels.find_first_not_of('\0'), std::string::npos) << "not all white";
  }
}

TEST_F(BlankPage, PageThatCannotBeMadeLeavesNoFinalFile) {
  struct Case {
    int pageWidth, pageHeight;
  };
  // The last one needs far more memory than any machine has.
  for (const Case c : {Case{0, 100}, Case{100, 0}, Case{2000000000, 2000000000}}) {
    SCOPED_TRACE(c.pageWidth);
    // A file already lies under the final name, so its absence afterwards shows that a failed page
    // removes it. Otherwise old contents could be taken for the blank page.
    std::ofstream(finalName(5)) << "stale";
    testing::internal::CaptureStderr();
    EXPECT_EQ(files->storeBlank(5, c.pageWidth, c.pageHeight), std::nullopt);
    // (The sanitizer may warn about the huge request first.)
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: Cannot make blank page " + finalName(5)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(finalName(5)));
  }
}

}  // namespace
