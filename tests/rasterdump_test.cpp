// The raster dump harness: the dumps and page files of each page, the lines it
// prints, the rasters it refuses, the capture of standard input and its
// command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "imaging/zoom.h"
#include "support/test_files.h"
#include "support/raster_builder.h"

#include "tools/rasterdump.h"
#include "tools/rasterdump_capture.h"

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The files a run left in dir, by name.
std::vector<std::string> filesIn(const std::string& dir) {
  // Directory iteration has no fixed order, so the names are sorted before tests compare them with
  // a list.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What one in-process run gave back: the fields of its DumpOutcome and the text it wrote to its
// two streams. A run can have opened the raster and dumped pages and still not be complete.
struct DumpRun {
  int pages = 0;
  bool opened = false, complete = false;
  std::string out, err;
};

// The dump run in-process on raster bytes, its dumps in dir.
DumpRun dump(const std::string& raster, const TempDir& dir) {
  // The raster lies in the same folder as the dumps, which is why in.prn appears in the expected
  // file lists.
  writeFile(dir / "in.prn", raster);
  DumpRun run;
  char *outBuf = nullptr, *errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  // Lets dumpRaster print to memory, so its output can be checked without redirecting the test's
  // own stdout and stderr.
  FILE* out = open_memstream(&outBuf, &outLen);
  FILE* err = open_memstream(&errBuf, &errLen);
  const DumpOutcome outcome = dumpRaster(DumpPaths::inFolder(dir / "in.prn", dir.path()), out, err);
  run.pages = outcome.pages;
  run.opened = outcome.opened;
  run.complete = outcome.complete;
  // The buffers and lengths are only settled once the streams are closed, so closing comes before
  // copying. The buffers then belong to this function, which frees them.
  std::fclose(out);
  std::fclose(err);
  run.out.assign(outBuf, outLen);
  run.err.assign(errBuf, errLen);
  std::free(outBuf);
  std::free(errBuf);
  return run;
}

// The page as the filter's own imaging makes it at the harness's ratio and
// darkness level.
std::vector<uint8_t> screened(const RasterPage& page) {
  // The expected picture comes from the same zoom and halftone functions, so these tests check how
  // the harness joins the steps and writes the result, not the imaging itself. The page keeps its
  // width and height through both steps.
  std::vector<uint8_t> scaled(page.pixels.size());
  zoomGrayPage(page.pixels, scaled.data(), int(page.width), int(page.height), 1.5);
  return halftone(std::move(scaled), int(page.width), int(page.height), 0);
}

// The bits must already be packed in rows of whole bytes, as halftone() returns them here.
std::string pbm(unsigned w, unsigned h, const std::vector<uint8_t>& bits) {
  return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + bytesOf(bits);
}

// The page file decoded by JBIG-KIT's own tool, as a raw PBM with the
// harness's header spacing (jbgtopbm pads its numbers).
std::string decoded(const std::string& jbig, const TempDir& dir) {
  const std::string out = dir / "decoded.pbm";
  // Needs jbgtopbm on the PATH. Failures come back as plain text, which matches no expected
  // picture and shows up in the test's message.
  if (std::system(("jbgtopbm '" + jbig + "' '" + out + "'").c_str()) != 0) return "jbgtopbm failed";
  const std::string bytes = readFile(out);
  // Removed at once so that it does not turn up in a later listing of the folder.
  fs::remove(out);
  std::istringstream in(bytes);
  std::string magic;
  unsigned long w = 0, h = 0;
  if (!(in >> magic >> w >> h) || magic != "P4") return "not a raw PBM";
  const std::string header = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  // After the height has been read the stream stands on the single whitespace byte that ends the
  // header. For a header of "P4", "40 30" and two newlines that is position 8, and the bits start
  // at 9.
  return header + bytes.substr(size_t(in.tellg()) + 1);
}

uint32_t bigEndian(const std::string& s, size_t at) {
  // Each char goes through uint8_t first, as a negative char would otherwise spread ones over the
  // higher bytes. The bytes 00 00 13 60 give 4960.
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

RasterPage pattern(unsigned w, unsigned h, unsigned seed) {
  // The seed shifts the grey values by 50 per step, so the top left pixel is 50 for seed 1 and 150
  // for seed 3, and a mix-up of pages shows in the pixels as well as in the size.
  return grayPage(w, h, [seed](unsigned x, unsigned y) { return uint8_t((x * 7 + y * 13 + seed * 50) % 256); });
}

TEST(RasterDump, ThreePagesLeaveThreePageFilesAndTheDumpsOfTheLast) {
  TempDir dir;
  // The three sizes differ, and 61 is not a multiple of 8, so the last page also covers rows that
  // end inside a byte.
  const std::vector<RasterPage> pages = {pattern(40, 30, 1), pattern(48, 20, 2), pattern(61, 17, 3)};
  const DumpRun run = dump(buildRaster(pages), dir);

  EXPECT_EQ(run.pages, 3);
  EXPECT_TRUE(run.opened);
  EXPECT_TRUE(run.complete);
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in.prn", "ras.pbm", "ras.pgm", "test-0001.jbig",
                                                           "test-0002.jbig", "test-0003.jbig"}));
  // Both dumps have one fixed name and are written anew for each page, so only the third page is
  // left in them. The page files are numbered and all remain.
  EXPECT_EQ(readFile(dir / "ras.pgm"), "P5\n61 17\n255\n" + bytesOf(pages[2].pixels));
  EXPECT_EQ(readFile(dir / "ras.pbm"), pbm(61, 17, screened(pages[2])));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(decoded(dir / ("test-000" + std::to_string(i + 1) + ".jbig"), dir),
              pbm(pages[i].width, pages[i].height, screened(pages[i])));
  }
}

TEST(RasterDump, PrintsTheOpeningLineThenEachHeaderInOrder) {
  TempDir dir;
  // The points are printed as whole numbers, 4.8 as 5 and 3.6 as 4, and the image data size is 40
  // * 30 = 1200 bytes.
  const DumpRun run = dump(buildRaster({flatPage(40, 30, 200)}), dir);
  // 40 x 30 pixels at 600 dpi are 4.8 x 3.6 points.
  EXPECT_EQ(run.out,
            " read data file ok\n"
            "DEBUG: cupsBytesPerLine=40\n"
            "DEBUG: Duplex = 0\n"
            "DEBUG: HWResolution = [ 600 600 ]\n"
            "DEBUG: ImagingBoundingBox = [ 0 0 5 4 ]\n"
            "DEBUG: ManualFeed = 0\n"
            "DEBUG: MediaPosition = 0\n"
            "DEBUG: NumCopies = 1\n"
            "DEBUG: Orientation = 0\n"
            "DEBUG: PageSize = [ 5 4 ]\n"
            "DEBUG: cupsWidth = 40\n"
            "DEBUG: cupsHeight = 30\n"
            "DEBUG: cupsMediaType = 0\n"
            "DEBUG: cupsBitsPerColor = 8\n"
            "DEBUG: cupsBitsPerPixel = 8\n"
            "DEBUG: cupsBytesPerLine = 40\n"
            "DEBUG: cupsColorOrder = 0\n"
            "DEBUG: cupsColorSpace = 18\n"
            "DEBUG: cupsCompression = 0\n"
            "image data size = 1200\n");
  EXPECT_EQ(run.err, "");
}

// A black page stays black through scaling and screening, which makes the
// expected dumps independent of the imaging code.
struct SizeCase {
  unsigned width, height;
  const char* grayHeader;
  size_t grayHeaderBytes;
  // The width in bits rounded up to whole bytes: 4961 pixels take 621.
  size_t rowBytes;
  uint8_t lastByte;  // of each bilevel row: the bits past the page are 0
};

class DumpSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DumpSizes, GrayHeaderBilevelRowsAndPageFileWidth) {
  const SizeCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(dump(buildRaster({flatPage(c.width, c.height, 0)}), dir).pages, 1);

  const std::string pgm = readFile(dir / "ras.pgm");
  // Checks the table itself, so that a mistyped header or length is not taken for a fault in the
  // dump.
  ASSERT_EQ(std::strlen(c.grayHeader), c.grayHeaderBytes);
  EXPECT_EQ(pgm.substr(0, c.grayHeaderBytes), c.grayHeader);
  // Compared inside EXPECT_TRUE because the largest page has 4960 * 7016 bytes, far too many to
  // print when a comparison fails.
  EXPECT_TRUE(pgm.substr(c.grayHeaderBytes) == std::string(size_t(c.width) * c.height, '\0'));

  // A set bit is black in a PBM. A 4961 pixel row is 620 bytes of 0xff and then 0x80 for its one
  // remaining pixel; a 1 pixel row is just the 0x80.
  std::string row(c.rowBytes - 1, '\xff');
  row += char(c.lastByte);
  std::string bilevel;
  for (unsigned y = 0; y < c.height; ++y) bilevel += row;
  const std::string expected = "P4\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n" + bilevel;
  EXPECT_TRUE(readFile(dir / "ras.pbm") == expected);

  const std::string jbig = readFile(dir / "test-0001.jbig");
  // A JBIG header is 20 bytes long, so the reads at offsets 4 and 8 stay inside the file.
  ASSERT_GE(jbig.size(), 20u);
  EXPECT_EQ(bigEndian(jbig, 4), c.width);  // XD: the width itself, not rounded up to whole bytes
  EXPECT_EQ(bigEndian(jbig, 8), c.height);
  EXPECT_TRUE(decoded(dir / "test-0001.jbig", dir) == expected);
}

// One width that fills its last byte, one that leaves a single pixel over, and the smallest
// possible page.
INSTANTIATE_TEST_SUITE_P(RasterDump, DumpSizes,
                         testing::Values(SizeCase{4960, 7016, "P5\n4960 7016\n255\n", 17, 620, 0xff},
                                         SizeCase{4961, 3, "P5\n4961 3\n255\n", 14, 621, 0x80},
                                         SizeCase{1, 1, "P5\n1 1\n255\n", 11, 1, 0x80}));

TEST(RasterDump, RowsAShortPageLeavesOutAreWhite) {
  TempDir dir;
  const unsigned w = 16, h = 10, delivered = 6;
  std::string raster = buildRaster({flatPage(w, h, 0)}, CUPS_RASTER_WRITE);  // uncompressed: rows at the end
  // Cuts the last 4 rows of 16 bytes off the stream. The page still counts as dumped, with 96
  // black bytes followed by 64 white ones.
  raster.resize(raster.size() - (h - delivered) * w);
  ASSERT_EQ(dump(raster, dir).pages, 1);
  EXPECT_EQ(readFile(dir / "ras.pgm"),
            "P5\n16 10\n255\n" + std::string(delivered * w, '\0') + std::string((h - delivered) * w, '\xff'));
}

// The name in what becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the list. The message is matched as the text right after
// "refused: ".
struct RefusedCase {
  const char* what;
  RasterPage page;
  const char* message;
};

// Changes a copy of the page, so each case differs from an accepted page in just the field its
// lambda sets. The lambdas cannot capture anything, as they are passed as plain function pointers.
RasterPage with(RasterPage p, void (*change)(RasterPage&)) {
  change(p);
  return p;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, EndsTheRunBeforeReadingThePage) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  const RasterPage first = pattern(24, 8, 1);
  // A good page follows the refused one, so a count of 1 shows that the run stops there and does
  // not skip ahead to page 3.
  const DumpRun run = dump(buildRaster({first, c.page, first}), dir);

  EXPECT_EQ(run.pages, 1);
  EXPECT_TRUE(run.opened);
  EXPECT_FALSE(run.complete);
  EXPECT_NE(run.err.find(std::string("rasterdump: page 2 refused: ") + c.message), std::string::npos) << run.err;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in.prn", "ras.pbm", "ras.pgm", "test-0001.jbig"}));
  // The dump still shows page 1, so the refused page did not overwrite it.
  EXPECT_EQ(readFile(dir / "ras.pgm"), "P5\n24 8\n255\n" + bytesOf(first.pixels));
  // The refused page's header is shown, then nothing more.
  const size_t header = run.out.rfind("DEBUG: cupsBytesPerLine=");
  // The last header printed must be that of the refused page, after which no data size may appear.
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(run.out.find("image data size", header), std::string::npos);
}

// The byte counts follow from 24 pixels: 48 at 16 bits, 3 at 1 bit. BlackIsHigh has the same depth
// and row length as an accepted page, so only its color space can get it refused. In the last two
// cases a single side of 20001 pixels is enough.
INSTANTIATE_TEST_SUITE_P(
    RasterDump, Refused,
    testing::Values(
        RefusedCase{"PaddedRows", with(flatPage(24, 8), [](RasterPage& p) { p.bytesPerLine = 28; }),
                    "8 bits per color, 8 bits per pixel, 28 bytes per line for 24 pixels"},
        RefusedCase{"SixteenBit", with(flatPage(24, 8), [](RasterPage& p) { p.bitsPerColor = 16; }),
                    "16 bits per color, 16 bits per pixel, 48 bytes per line"},
        RefusedCase{"OneBit", with(flatPage(24, 8), [](RasterPage& p) { p.bitsPerColor = 1; }),
                    "1 bits per color, 1 bits per pixel, 3 bytes per line"},
        RefusedCase{"Rgb", with(flatPage(24, 8), [](RasterPage& p) { p.colorSpace = CUPS_CSPACE_RGB; }),
                    "8 bits per color, 24 bits per pixel"},
        RefusedCase{"BlackIsHigh", with(flatPage(24, 8), [](RasterPage& p) { p.colorSpace = CUPS_CSPACE_K; }),
                    "8 bits per color, 8 bits per pixel, 24 bytes per line for 24 pixels, color space 3"},
        RefusedCase{"TooWide", flatPage(20001, 1), "20001 x 1 pixels"},
        RefusedCase{"TooTall", flatPage(1, 20001), "1 x 20001 pixels"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// Records what the capture does with its target.
class Recorder : public CaptureTarget {
 public:
  // Logs only the length and keeps the bytes apart, so a test can check the order of calls and the
  // content separately. It never reports a failure.
  bool write(const char* bytes, size_t len) override {
    events.push_back("write " + std::to_string(len));
    data.append(bytes, len);
    return true;
  }
  bool flush() override {
    events.push_back("flush");
    return true;
  }
  std::vector<std::string> events;
  std::string data;
};

struct CaptureCase {
  size_t size;
  std::vector<std::string> events;
};

class Capture : public testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, WritesEachReadAndFlushesIt) {
  // Expects the input in blocks of at most 40000 bytes, each flushed before the next is written.
  const CaptureCase& c = GetParam();
  std::string input(c.size, '\0');
  // The pattern repeats every 251 bytes, which does not divide 40000, so a block that is repeated
  // or out of place changes the data.
  for (size_t i = 0; i < input.size(); ++i) input[i] = char(i * 31 % 251);
  FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
  // Needed between writing and reading the same stream; without it the capture would start at the
  // end of the file.
  std::rewind(in);
  Recorder target;
  EXPECT_TRUE(saveRaster(in, target));
  std::fclose(in);
  EXPECT_EQ(target.events, c.events);
  EXPECT_TRUE(target.data == input);
}

// An input of exactly one block must not cause an empty write after it, and an empty input must
// cause neither a write nor a flush.
INSTANTIATE_TEST_SUITE_P(
    RasterDump, Capture,
    testing::Values(CaptureCase{100000, {"write 40000", "flush", "write 40000", "flush", "write 20000", "flush"}},
                    CaptureCase{40001, {"write 40000", "flush", "write 1", "flush"}},
                    CaptureCase{40000, {"write 40000", "flush"}}, CaptureCase{0, {}}));

// ---------------------------------------------------------------------------
// The program itself, beside the filter in the build tree.

std::string toolPath() { return (fs::path(R2J_FILTER_PATH).parent_path().parent_path() / "tools" / "rasterdump").string(); }

// The status stays -1 when the shell did not exit normally, which no case expects.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the shell command line cmd, with the tool's path in $RASTERDUMP, in dir.
ToolRun runTool(const std::string& cmd, const TempDir& dir) {
  // Changing into the folder first lets the commands use relative names. The redirections follow
  // cmd directly, so they apply to its last command only; a command line of several commands has
  // to be put in parentheses to have all its output caught.
  const std::string script = "cd '" + dir.path() + "' && RASTERDUMP='" + toolPath() + "' && " + cmd +
                             " >'" + (dir / "stdout") + "' 2>'" + (dir / "stderr") + "'";
  ToolRun run;
  const int rc = std::system(script.c_str());
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.out = readFile(dir / "stdout");
  run.err = readFile(dir / "stderr");
  // The output files would otherwise appear in a listing of the folder.
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  return run;
}

class DumpTool : public testing::Test {
 protected:
  // A missing program fails the test here, before its body runs, and the message says what to
  // build.
  void SetUp() override { ASSERT_TRUE(fs::exists(toolPath())) << "build the rasterdump target: " << toolPath(); }
  TempDir dir;
};

TEST_F(DumpTool, DumpsIntoTheGivenFolder) {
  writeFile(dir / "job.prn", buildRaster({pattern(40, 30, 1), pattern(48, 20, 2), pattern(61, 17, 3)}));
  // The program does not make the folder itself; it turns down an OUTDIR that is not a directory.
  fs::create_directory(dir / "out");
  const ToolRun run = runTool("$RASTERDUMP job.prn out", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(filesIn(dir / "out"),
            (std::vector<std::string>{"ras.pbm", "ras.pgm", "test-0001.jbig", "test-0002.jbig", "test-0003.jbig"}));
  // The dump holds the last page, so it must equal what the third page file decodes to.
  EXPECT_EQ(decoded(dir / "out/test-0003.jbig", dir), readFile(dir / "out/ras.pbm"));
}

// The exit status tells whether every page was dumped; the opening line only
// comes once the raster is open.
struct OutcomeCase {
  const char* what;
  const char* raster;  // name in the run's folder
  std::string bytes;   // written there first, unless empty
  int status;
  const char* out;     // stdout exactly, or, with a '*' at the end, its start
  const char* err;     // its own lines on stderr (the imaging's traces aside), likewise
  std::vector<std::string> files;  // left in out/
};

// DumpTool is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class Outcome : public DumpTool, public testing::WithParamInterface<OutcomeCase> {};

bool matches(const std::string& got, const std::string& want) {
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. Without the star the texts must be equal, so an empty want accepts only an empty got.
  if (!want.empty() && want.back() == '*') return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
  return got == want;
}

TEST_P(Outcome, ExitStatusAndMessages) {
  const OutcomeCase& c = GetParam();
  fs::create_directory(dir / "out");
  // A case without bytes writes nothing, and the program meets whatever the name stands for: no
  // file at all, or in AFolder the output folder itself.
  if (!c.bytes.empty()) writeFile(dir / c.raster, c.bytes);
  const ToolRun run = runTool(std::string("$RASTERDUMP ") + c.raster + " out", dir);
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(matches(run.out, c.out)) << run.out;
  std::istringstream lines(run.err);
  std::string own, line;
  while (std::getline(lines, line))
    if (line.rfind("rasterdump: ", 0) == 0) own += line + "\n";
  EXPECT_TRUE(matches(own, c.err)) << run.err;
  EXPECT_EQ(filesIn(dir / "out"), c.files);
}

RasterPage rgbPage() {
  RasterPage p = flatPage(24, 8);
  p.colorSpace = CUPS_CSPACE_RGB;
  return p;
}

// The status follows the pages, not their number: a raster without pages succeeds, while one
// refused page makes it 1 even if an earlier page was dumped. A refused first page still has its
// header printed, but leaves no files.
INSTANTIATE_TEST_SUITE_P(
    RasterDump, Outcome,
    testing::Values(
        OutcomeCase{"Missing", "missing.prn", "", 1, "",
                    "rasterdump: cannot open missing.prn: No such file or directory\n", {}},
        OutcomeCase{"NotARaster", "text.prn", "%!PS-Adobe-3.0\nshowpage\n", 1, "",
                    "rasterdump: cannot open text.prn: not a CUPS raster stream\n", {}},
        OutcomeCase{"AFolder", "out", "", 1, "", "rasterdump: cannot open out: *", {}},
        OutcomeCase{"Good", "good.prn", buildRaster({pattern(24, 8, 1)}), 0, " read data file ok\nDEBUG: *", "",
                    {"ras.pbm", "ras.pgm", "test-0001.jbig"}},
        OutcomeCase{"NoPages", "empty.prn", buildRaster({}), 0, " read data file ok\n", "", {}},
        OutcomeCase{"RefusedAfterOnePage", "rgb.prn", buildRaster({pattern(24, 8, 1), rgbPage()}), 1,
                    " read data file ok\nDEBUG: *", "rasterdump: page 2 refused: *",
                    {"ras.pbm", "ras.pgm", "test-0001.jbig"}},
        OutcomeCase{"RefusedFirst", "rgb.prn", buildRaster({rgbPage()}), 1, " read data file ok\nDEBUG: *",
                    "rasterdump: page 1 refused: *", {}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.what); });

TEST_F(DumpTool, WithoutArgumentsReadsTheFixedRaster) {
  // With a file at that path the program would open it, and the failure expected below would not
  // happen.
  if (fs::exists("/Users/zebu/Desktop/ras.prn")) GTEST_SKIP() << "a raster is waiting at the fixed path";
  const ToolRun run = runTool("$RASTERDUMP", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "rasterdump: cannot open /Users/zebu/Desktop/ras.prn: No such file or directory\n");
}

TEST_F(DumpTool, CapturesStandardInput) {
  std::string input(100000, '\0');
  // Covers the byte values 0 to 252, NUL and newline among them, so a capture that works on text
  // would damage the data. The length needs more than two blocks of 40000.
  for (size_t i = 0; i < input.size(); ++i) input[i] = char(i * 7 % 253);
  writeFile(dir / "in.bin", input);
  const ToolRun run = runTool("$RASTERDUMP --capture cap.prn <in.bin", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(readFile(dir / "cap.prn") == input);
}

TEST_F(DumpTool, ACaptureFileThatCannotBeMadeLeavesStandardInputUnread) {
  // The input is a file, so both programs share one read position. Had the program taken even one
  // byte, the count would fall below 100000.
  writeFile(dir / "in.bin", std::string(100000, 'x'));
  // cat shares the program's standard input and gets whatever it left.
  const ToolRun run = runTool("($RASTERDUMP --capture no/such/dir/cap.prn; cat | wc -c) <in.bin", dir);
  EXPECT_EQ(run.out, "create raster temp file error\n100000\n");
}

// Both texts are looked for anywhere in the output, so an empty one asks for nothing. The cases
// have no names of their own and are numbered by gtest, which is why several can use the same
// arguments.
struct CommandLineCase {
  const char* args;
  int status;
  const char* out;  // expected in stdout
  const char* err;  // expected in stderr
};

class CommandLine : public DumpTool, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, AnswersOrRefuses) {
  const CommandLineCase& c = GetParam();
  // The folder exists so that the case with one argument too many is refused for the argument and
  // not for its OUTDIR.
  fs::create_directory(dir / "out");
  const ToolRun run = runTool(std::string("$RASTERDUMP ") + c.args, dir);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
}

// A wrong command line exits with 2, apart from the 1 of a raster that could not be dumped. In the
// last case a.prn does not exist either, so its message shows that the folder is checked before
// the raster is opened.
INSTANTIATE_TEST_SUITE_P(
    RasterDump, CommandLine,
    testing::Values(CommandLineCase{"--help", 0, "rasterdump [RASTER [OUTDIR]]", ""},
                    CommandLineCase{"--help", 0, "Exit status: 0 when every page was dumped", ""},
                    CommandLineCase{"--version", 0, "rasterdump " R2J_TEST_VERSION "\n", ""},
                    CommandLineCase{"--help", 0, "/Users/zebu/Desktop/test-%04d.jbig", ""},
                    CommandLineCase{"--help", 0, "OUTDIR/test-%04d.jbig", ""},
                    CommandLineCase{"--help", 0, "--capture [FILE]", ""},
                    CommandLineCase{"--help", 0, "/var/spool/cups/tmp/ras.prn", ""},
                    CommandLineCase{"--bogus", 2, "", "Usage: rasterdump"},
                    CommandLineCase{"a.prn out extra", 2, "", "Usage: rasterdump"},
                    CommandLineCase{"--capture a b", 2, "", "Usage: rasterdump"},
                    CommandLineCase{"a.prn nowhere", 2, "", "rasterdump: nowhere is not a directory"}));

}  // namespace
