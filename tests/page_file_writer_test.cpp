// Page files: the BIE header, the stripes, the decoded page, and how the file
// is created and given up on failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pagefile/page_file_writer.h"
#include "support/jbig_decode.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

struct Bilevel {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> bytes;  // rows of (width + 7) / 8 bytes, padding bits 0
};

// Text-like strokes plus noise, so the encoder has both runs and detail.
Bilevel makePage(unsigned width, unsigned height, unsigned seed = 1) {
  // The bytes start as zero, so the page is white and the loop only has to set black pixels; the
  // padding bits are never touched.
  Bilevel page{width, height, std::vector<uint8_t>(size_t((width + 7) / 8) * height)};
  uint32_t noise = seed;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same page on every
      // machine.
      noise = noise * 1664525u + 1013904223u;
      // The first term draws blocks 3 pixels wide and 5 rows high: in row 0, columns 0 to 2 and
      // then 33 to 35. The second blackens about one pixel in 32, when the top five bits are zero.
      bool black = (x / 3 + y / 5) % 11 == 0 || (noise >> 27) == 0;
      // The leftmost pixel is the highest bit of its byte: column 10 is bit 0x20 of byte 1.
      if (black) page.bytes[size_t(y) * ((width + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return page;
}

// The independent decoder's view of a page file.
Bilevel decode(const std::string& jbg) {
  // The decoded copy sits next to the page file and is removed again before returning. The path is
  // put in quotes for the shell, so it must not contain a single quote itself.
  const std::string pbm = jbg + ".pbm";
  const std::string cmd = "jbgtopbm '" + jbg + "' '" + pbm + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::istringstream in(readFile(pbm));
  std::string magic;
  Bilevel page;
  in >> magic;
  while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
  in >> page.width >> page.height;
  // Only the one separator after the height is taken, since the first pixel byte might look like
  // whitespace.
  in.get();
  EXPECT_EQ(magic, "P4");
  page.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(pbm);
  return page;
}

uint32_t be32(const std::string& b, size_t at) {
  // Each byte passes through uint8_t before it is widened, or a negative char would fill the upper
  // bits. The bytes 00 00 1B 68 give 7016.
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

// Walks the stripe data after the BIH: counts SDNORM-terminated stripes and
// fails on markers the page file must not hold.
int countStripes(const std::string& bie) {
  int stripes = 0;
  // The header takes the first 20 bytes and may contain any values, so the search for markers
  // starts behind it.
  size_t i = 20;
  while (i < bie.size()) {
    if (uint8_t(bie[i]) != 0xFF) {
      ++i;
      continue;
    }
    // A lone 0xFF at the very end is reported here. The read below then yields the string's
    // terminating zero, so the loop still ends.
    EXPECT_LT(i + 1, bie.size());
    switch (uint8_t(bie[i + 1])) {
      case 0x00: i += 2; break;                // stuffed 0xFF in the coded data
      case 0x02: ++stripes; i += 2; break;     // SDNORM
      // Two marker bytes, four for YAT and one each for tx and ty. They are skipped together
      // because an 0xFF among them would not be a marker.
      case 0x06: i += 8; break;                // ATMOVE: YAT, tx, ty
      default:
        ADD_FAILURE() << "marker " << std::hex << int(uint8_t(bie[i + 1])) << " at " << i;
        // No case expects a negative count, so the caller's comparison fails too.
        return -1;
    }
  }
  // The last stripe's end marker must also be the end of the file, which rules out bytes trailing
  // behind the image.
  EXPECT_EQ(bie.substr(bie.size() - 2), std::string("\xFF\x02", 2));
  return stripes;
}

struct Descriptor {
  BmpFileHeader file;
  BmpInfoHeader info;
  BmpPalette palette;
};

Descriptor harness(unsigned width, unsigned height) {
  Descriptor d;
  // This descriptor keeps the width as given, where the page loop's version rounds it up to whole
  // bytes.
  fillHarnessDescriptor(width, height, d.file, d.info, d.palette);
  return d;
}

TEST(PageFileWriter, ExamplePageHasFixedHeaderAndDecodesToThePage) {
  TempDir dir;
  const std::string path = dir / "57-jbigold-0001";
  Descriptor d;
  // The page is 4961 pixels wide, but its rows are stored as 4968, so the bitmap below is made at
  // that width.
  fillPageLoopDescriptor(4961, 7016, 4961, d.file, d.info, d.palette);
  const Bilevel page = makePage(4968, 7016);
  const std::vector<uint8_t> before = page.bytes;

  ASSERT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 1);

  const std::string bie = readFile(path);
  const std::string bih("\x00\x00\x01\x00\x00\x00\x13\x68\x00\x00\x1B\x68\x00\x00\x00\x80\x08\x00\x03\x1C", 20);
  EXPECT_EQ(bie.substr(0, 20), bih);
  // 7016 rows in stripes of 128 fill 54 of them and part of a 55th.
  EXPECT_EQ(countStripes(bie), 55);
  const Bilevel decoded = decode(path);
  EXPECT_EQ(decoded.width, 4968u);
  EXPECT_EQ(decoded.height, 7016u);
  // The comparison is made inside EXPECT_TRUE, so a failure does not print more than four million
  // bytes.
  EXPECT_TRUE(decoded.bytes == page.bytes);
  EXPECT_TRUE(page.bytes == before);  // encoded in place, left as it was
}

// The tests' decoder is as strict as the printer stand-in: a page whose data
// runs on past the end of its image is a fault, not padding.
TEST(PageFileWriter, TheTestDecoderRefusesBytesAfterTheImage) {
  TempDir dir;
  const std::string path = dir / "1-jbigold-0001";
  Descriptor d;
  fillPageLoopDescriptor(64, 32, 64, d.file, d.info, d.palette);
  const Bilevel page = makePage(64, 32);
  ASSERT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 1);
  const std::string bie = readFile(path);
  // The untouched file must decode first; only then do the two refusals below prove that the added
  // bytes are the cause.
  EXPECT_TRUE(decodeJbig(bie).ok);
  EXPECT_FALSE(decodeJbig(bie + '\0').ok);
  EXPECT_FALSE(decodeJbig(bie + "Event=EndOfPage;").ok);
}

TEST(PageFileWriter, StripeRowsFollowThePageHeight) {
  struct Case {
    unsigned width, height;
    // The rows per stripe are the height divided by 35, rounded down and kept between 2 and 128.
    // Height 104 gives 2 and 105 gives 3; 4479 gives 127 and 4480 gives 128, where 7016 stays as
    // well.
    uint32_t l0;
    // The height divided by l0, rounded up: 4479 rows in stripes of 127 make 36, while 4480 in
    // stripes of 128 make exactly 35.
    int stripes;
  };
  const Case cases[] = {{64, 1, 2, 1},      {13, 69, 2, 35},    {64, 104, 2, 52},
                        {100, 105, 3, 35},  {9, 4479, 127, 36}, {16, 4480, 128, 35},
                        {4960, 7016, 128, 55}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::string path = dir / "page";
    const Descriptor d = harness(c.width, c.height);
    const Bilevel page = makePage(c.width, c.height, c.height);
    ASSERT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 1);
    const std::string bie = readFile(path);
    ASSERT_GE(bie.size(), 20u);
    EXPECT_EQ(be32(bie, 4), c.width);
    EXPECT_EQ(be32(bie, 8), c.height);
    EXPECT_EQ(be32(bie, 12), c.l0);
    EXPECT_EQ(stripeRows(c.height), c.l0);
    EXPECT_EQ(countStripes(bie), c.stripes);
    const Bilevel decoded = decode(path);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_TRUE(decoded.bytes == page.bytes);
  }
}

TEST(PageFileWriter, DescriptorsForThePageLoopAndTheHarness) {
  Descriptor loop;
  fillPageLoopDescriptor(4961, 7016, 4961, loop.file, loop.info, loop.palette);
  EXPECT_EQ(loop.file.bfType, 19778u);
  // 621 bytes for each of the 7016 rows, plus 62 for what comes before the pixels: 14 for the file
  // header, 40 for the info header and 8 for the two palette entries.
  EXPECT_EQ(loop.file.bfSize, 621u * 7016 + 62);
  EXPECT_EQ(loop.file.bfOffBits, 62u);
  EXPECT_EQ(loop.info.biSize, 40u);
  EXPECT_EQ(loop.info.biWidth, 4968);
  EXPECT_EQ(loop.info.biHeight, 7016u);
  EXPECT_EQ(loop.info.biPlanes, 1);
  EXPECT_EQ(loop.info.biBitCount, 1);
  EXPECT_EQ(loop.info.biSizeImage, 621u * 7016);
  // Entry 0 is white and entry 1 black, so a set bit means a black pixel.
  EXPECT_EQ(loop.palette.entry[0], 0xFFFFFFu);
  EXPECT_EQ(loop.palette.entry[1], 0u);

  fillPageLoopDescriptor(4960, 7016, 4960, loop.file, loop.info, loop.palette);
  EXPECT_EQ(loop.info.biWidth, 4960);  // no columns added

  const Descriptor h = harness(4961, 100);
  EXPECT_EQ(h.info.biWidth, 4961);
  EXPECT_EQ(h.info.biHeight, 100u);
  // The width stays at 4961 here, yet the size still counts whole bytes, 621 a row.
  EXPECT_EQ(h.file.bfSize, 621u * 100 + 62);
}

TEST(PageFileWriter, OnlyWidthAndHeightShapeTheFile) {
  TempDir dir;
  const Bilevel page = makePage(40, 30);
  const Descriptor plain = harness(40, 30);
  // Type, sizes, bit count and palette are changed to values that do not fit the page. The two
  // files must still be identical, so the encoder may take nothing but the width and height from
  // the descriptor.
  Descriptor odd = plain;
  odd.file.bfType = 1;
  odd.file.bfSize = 7;
  odd.info.biSizeImage = 123456;
  odd.info.biBitCount = 24;
  odd.palette.entry[0] = 42;
  ASSERT_EQ(bmp_to_jbg((dir / "a").c_str(), page.bytes.data(), plain.file, plain.info, plain.palette), 1);
  ASSERT_EQ(bmp_to_jbg((dir / "b").c_str(), page.bytes.data(), odd.file, odd.info, odd.palette), 1);
  EXPECT_EQ(readFile(dir / "a"), readFile(dir / "b"));
}

TEST(PageFileWriter, CreatesAPrivateFileAndReplacesWhateverWasThere) {
  TempDir dir;
  const Bilevel page = makePage(16, 8);
  const Descriptor d = harness(16, 8);
  const std::string target = dir / "target";
  writeFile(target, "keep");
  const std::string stale = dir / "stale";
  // Far longer than the new page file, so leftover bytes would show if the old contents were only
  // written over.
  writeFile(stale, std::string(100000, 'x'));
  // The old file can be read by others. The 0600 expected below therefore cannot be inherited from
  // it.
  chmod(stale.c_str(), 0644);
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  for (const std::string& path : {dir / "new", stale, link}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 1);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link that was still there and report its
    // target as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(decode(path).bytes == page.bytes);
  }
  EXPECT_EQ(readFile(target), "keep");  // the link was replaced, not followed
}

TEST(PageFileWriter, UnopenablePathWritesNothingAndSaysNothing) {
  TempDir dir;
  const Bilevel page = makePage(16, 8);
  const Descriptor d = harness(16, 8);
  const std::string missingDir = dir / "no-such-dir/57-jbigold-0001";
  const std::string directory = dir / "57-jbig-0001";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

  for (const std::string& path : {missingDir, directory}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    // 0 means that the file could not be opened, and the message is left to the caller. 1 stands
    // for success, and -1 for a failure that the function has reported itself.
    EXPECT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
  // The directory in the way must still be there: making room for the page file may remove a file
  // or a link, but not this.
  EXPECT_TRUE(fs::is_directory(directory));
}

TEST(PageFileWriter, EmptyPageIsRefused) {
  TempDir dir;
  // One byte is enough because an empty page has to be refused before any pixels are read.
  const uint8_t byte = 0;
  for (const Descriptor& d : {harness(0, 8), harness(8, 0)}) {
    const std::string path = dir / "page";
    testing::internal::CaptureStderr();
    EXPECT_EQ(bmp_to_jbg(path.c_str(), &byte, d.file, d.info, d.palette), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR: Cannot write page file " + path, 0), 0u);
    EXPECT_FALSE(fs::exists(path));
  }
}

// Runs in a child of the test: exits 0 when the write failed cleanly.
[[noreturn]] void writeWithSizeLimit(rlim_t bytes, const std::string& path, const Bilevel& page,
                                     const Descriptor& d) {
  const struct rlimit limit = {bytes, bytes};
  // The limit holds for the whole process and, once the hard limit is lowered too, an ordinary
  // process cannot raise it again. This is why it is set in a child.
  setrlimit(RLIMIT_FSIZE, &limit);
  // By default the signal would end the process at the first write past the limit. When it is
  // ignored, the write fails with an error that the page file code can handle.
  signal(SIGXFSZ, SIG_IGN);
  const int result = bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette);
  // The outcome is passed on as the exit status, and _exit leaves without running the exit
  // handlers the child shares with the test program.
  _exit(result == -1 && !fs::exists(path) ? 0 : 1);
}

// A file size limit makes the page file's writes fail as a full disk would,
// either while the stripes go out or only when the last buffer is flushed.
TEST(PageFileWriter, FailedWriteLeavesNoFile) {
  TempDir dir;
  // Past one stdio buffer the failure shows during encoding; below it, only at the close.
  struct Case {
    unsigned width, height;
    uintmax_t minBytes, maxBytes;
  };
  for (const Case c : {Case{2000, 400, 8192, UINTMAX_MAX}, Case{96, 96, 101, 4095}}) {
    const std::string path = dir / "57-jbigold-0001";
    const Descriptor d = harness(c.width, c.height);
    const Bilevel page = makePage(c.width, c.height);
    // A first write without a limit measures the file, to make sure that the case fails at the
    // intended moment. Its result stays in place, so the limited write must also get rid of an
    // existing file.
    ASSERT_EQ(bmp_to_jbg(path.c_str(), page.bytes.data(), d.file, d.info, d.palette), 1);
    const uintmax_t size = fs::file_size(path);
    ASSERT_GE(size, c.minBytes);
    ASSERT_LE(size, c.maxBytes);
    // The pattern is anchored at both ends, so the error must be the child's only output.
    EXPECT_EXIT(writeWithSizeLimit(100, path, page, d), testing::ExitedWithCode(0),
                "^ERROR: Cannot write page file .*57-jbigold-0001: File too large\n$");
    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace
