// The page coder against JBIG-KIT's libjbig: every page below is coded by
// both and the bytes must be the same, BIH, stripes, ATMOVE segments and
// SDNORM markers alike; jbgtopbm must decode each of our page files back to
// the page. Pages: made ones (the edge cases of the coder), the gray pages
// the golden imaging tests screen, the fuzz corpus and the sample document,
// through the page pipeline as the filter runs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/job_options.h"
#include "fuzz/fuzz_input.h"
#include "imaging/halftone.h"
#include "job/page_pipeline.h"
#include "job/raster_format.h"
#include "job/raster_input.h"
#include "pagefile/jbig_encoder.h"
#include "pagefile/page_file_writer.h"
#include "support/libjbig_oracle.h"
#include "support/page_oracle.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

struct Bilevel {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes, MSB first, set = black
  size_t rowBytes() const { return (width + 7) / 8; }
  void set(uint32_t x, uint32_t y) { bits[y * rowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

Bilevel blank(uint32_t width, uint32_t height) {
  return Bilevel{width, height, std::vector<uint8_t>((width + 7) / 8 * size_t(height), 0)};
}

Bilevel drawn(uint32_t width, uint32_t height, const std::function<bool(uint32_t x, uint32_t y)>& black) {
  Bilevel page = blank(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (black(x, y)) page.set(x, y);
  return page;
}

// A gray page screened row by row as the pipeline does, at a darkness level.
Bilevel screened(const std::vector<uint8_t>& gray, int width, int height, int level) {
  Bilevel page = blank(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  testing::internal::CaptureStderr();  // the screen's trace lines
  {
    const Screen screen(level);
    for (int y = 0; y < height; ++y)
      screen.screenRow(gray.data() + size_t(y) * width, width, y, page.bits.data() + y * page.rowBytes());
  }
  testing::internal::GetCapturedStderr();
  return page;
}

struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

std::vector<uint8_t> ourPageFile(const Bilevel& page, uint32_t stripeRows) {
  VectorSink sink;
  JbigEncoder encoder(page.width, page.height, stripeRows, sink);
  for (uint32_t y = 0; y < page.height; ++y) encoder.pushRow(page.bits.data() + y * page.rowBytes());
  EXPECT_TRUE(encoder.complete());
  return sink.bytes;
}

bool hasAtmove(const std::vector<uint8_t>& bie) {
  for (size_t i = 20; i + 1 < bie.size(); ++i)
    if (bie[i] == 0xFF && bie[i + 1] == 0x06) return true;  // 0xFF in coded data is followed by 0x00
  return false;
}

// jbgtopbm's reading of a page file, as rows of whole bytes.
Bilevel decodedByJbgtopbm(const std::vector<uint8_t>& bie) {
  TempDir dir;
  writeFile(dir / "page.jbg", std::string(bie.begin(), bie.end()));
  const std::string cmd = "jbgtopbm " + dir / "page.jbg" + " " + dir / "page.pbm";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::istringstream in(readFile(dir / "page.pbm"));
  std::string magic;
  Bilevel page;
  in >> magic >> page.width >> page.height;
  in.get();
  EXPECT_EQ(magic, "P4");
  page.bits.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return page;
}

// The page's pixels with the bits past each row's last pixel cleared, as
// every decoder gives them back.
std::vector<uint8_t> pixelsOf(const Bilevel& page) {
  std::vector<uint8_t> bits = page.bits;
  if (page.width % 8)
    for (uint32_t y = 0; y < page.height; ++y)
      bits[(y + 1) * page.rowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - page.width % 8));
  return bits;
}

// Both coders, byte for byte, and our bytes decoded; stripeRows 0: the page
// files' own rule.
void expectSameBytes(const Bilevel& page, uint32_t stripeRows = 0, bool decode = true) {
  const uint32_t rows = stripeRows ? stripeRows : static_cast<uint32_t>(::stripeRows(page.height));
  const std::vector<uint8_t> ours = ourPageFile(page, rows);
  const std::vector<uint8_t> theirs = libjbigPageFile(page.bits.data(), page.width, page.height, rows);
  ASSERT_EQ(ours.size(), theirs.size());
  size_t first = 0;
  while (first < ours.size() && ours[first] == theirs[first]) ++first;
  ASSERT_EQ(first, ours.size()) << "first different byte at " << first << " of " << ours.size();
  if (!decode) return;
  const Bilevel back = decodedByJbgtopbm(ours);
  EXPECT_EQ(back.width, page.width);
  EXPECT_EQ(back.height, page.height);
  EXPECT_TRUE(back.bits == pixelsOf(page)) << "jbgtopbm decodes another page";
}

// A page whose rows repeat with period p along x, different in every row:
// the pixel p to the left predicts best, and libjbig moves the template
// pixel there. Bands of bandRows rows take the periods in turn.
Bilevel periodic(uint32_t width, uint32_t height, std::vector<uint32_t> periods, uint32_t bandRows, uint32_t seed) {
  std::mt19937 random(seed);
  Bilevel page = blank(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t p = periods[(y / bandRows) % periods.size()];
    std::vector<bool> motif(p);
    for (uint32_t i = 0; i < p; ++i) motif[i] = random() & 1;
    for (uint32_t x = 0; x < width; ++x)
      if (motif[x % p]) page.set(x, y);
  }
  return page;
}

// The gray pages the golden imaging tests screen: noise, a ramp every seventh
// row, hard edges every eleventh column.
std::vector<uint8_t> goldenGray(int width, int height, uint32_t seed) {
  std::vector<uint8_t> p(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t v = static_cast<uint8_t>(seed >> 24);
      if (y % 7 == 3 && width > 1) v = static_cast<uint8_t>(x * 255 / (width - 1));
      if (x % 11 == 5) v = (y & 1) ? 0 : 255;
      p[size_t(y) * width + x] = v;
    }
  return p;
}

// Smooth light, round shapes and fine texture, like a photograph.
std::vector<uint8_t> photoGray(int width, int height) {
  std::vector<uint8_t> p(size_t(width) * height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x - width * 0.4, dy = y - height * 0.55;
      const double light = 128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.009);
      const double disc = (dx * dx + dy * dy < width * width * 0.04) ? -60 : 0;
      const int v = static_cast<int>(light + disc) + static_cast<int>(random() % 17) - 8;
      p[size_t(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return p;
}

// Lines of glyph-like strokes: stems, bars and bowls of 600 dpi text.
Bilevel textPage(uint32_t width, uint32_t height) {
  return drawn(width, height, [](uint32_t x, uint32_t y) {
    const uint32_t line = y % 100, col = x % 37;
    if (line < 20 || line > 70 || (x / 37) % 13 == 12) return false;  // leading, word gaps
    const bool stem = col < 5 || (col > 20 && col < 25);
    const bool bar = (line > 40 && line < 46) && col < 25;
    const int cx = int(col) - 12, cy = int(line) - 55;
    const bool bowl = (x / 37) % 3 == 1 && cx * cx + cy * cy < 144 && cx * cx + cy * cy > 64;
    return stem || bar || bowl;
  });
}

struct MadePage {
  const char* name;
  std::function<Bilevel()> make;
  uint32_t stripeRows = 0;      // 0: the page files' rule
  bool movesTemplate = false;   // libjbig moves the template pixel on it
};

TEST(PageCoder, MadePagesAreCodedInLibjbigsBytes) {
  const MadePage pages[] = {
      {"all white A4", [] { return blank(4968, 7016); }},
      {"all black", [] { return drawn(640, 480, [](uint32_t, uint32_t) { return true; }); }},
      {"top left pixel", [] { return drawn(100, 90, [](uint32_t x, uint32_t y) { return x == 0 && y == 0; }); }},
      {"top right pixel", [] { return drawn(100, 90, [](uint32_t x, uint32_t y) { return x == 99 && y == 0; }); }},
      {"bottom left pixel", [] { return drawn(100, 90, [](uint32_t x, uint32_t y) { return x == 0 && y == 89; }); }},
      {"bottom right pixel", [] { return drawn(100, 90, [](uint32_t x, uint32_t y) { return x == 99 && y == 89; }); }},
      {"one pixel wide", [] { return drawn(1, 500, [](uint32_t, uint32_t y) { return y % 3 == 0 || y > 400; }); }},
      {"one row", [] { return drawn(4968, 1, [](uint32_t x, uint32_t) { return x % 5 < 2 || x > 4000; }); }},
      {"one pixel", [] { return drawn(1, 1, [](uint32_t, uint32_t) { return true; }); }},
      {"odd width, padding bits set",
       [] {
         Bilevel page = drawn(61, 77, [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 10 < 4; });
         for (uint32_t y = 0; y < page.height; ++y) page.bits[(y + 1) * page.rowBytes() - 1] |= 0x07;
         return page;
       }},
      // Stripes of 8 rows; the rows from 6 to 29 and from 40 on repeat the
      // row above, so typical runs start, cross and end at stripe edges.
      {"stripes ending inside typical runs",
       [] {
         return drawn(300, 70, [](uint32_t x, uint32_t y) {
           const uint32_t row = y < 6 ? y : y < 30 ? 5 : y < 40 ? y : 39;
           return ((x * 13 + row * 7) % 23) < 5;
         });
       },
       8},
      {"typical rows only after the first", [] { return drawn(333, 260, [](uint32_t x, uint32_t) { return x % 9 == 0; }); }},
      {"text", [] { return textPage(2480, 1200); }},
      {"halftoned photo, coarse screen", [] { return screened(photoGray(1600, 900), 1600, 900, 0); }},
      {"halftoned photo, fine screen", [] { return screened(photoGray(1600, 900), 1600, 900, 3); }},
      {"halftoned photo, darkest", [] { return screened(photoGray(1601, 300), 1601, 300, 5); }},
      {"template moves to x-5", [] { return periodic(1000, 300, {5}, 300, 1); }, 0, true},
      // Each band of 40 rows (five stripes of 8) asks for another offset:
      // the pixel moves in later stripes, and back to 3.
      {"template moves from stripe to stripe", [] { return periodic(700, 400, {3, 6, 8, 4, 7}, 40, 2); }, 8, true},
      {"template moves in a short last stripe", [] { return periodic(3000, 130, {6}, 130, 3); }, 128, true},
      // A row of 2058 pixels counts 2048 (pixels 8 .. width - 3): not yet
      // enough, the move waits for the second row.
      {"template moves once more than 2048 pixels are counted", [] { return periodic(2058, 40, {7}, 40, 4); }, 8, true},
      {"random, sparse",
       [] {
         std::mt19937 random(11);
         return drawn(997, 613, [&](uint32_t, uint32_t) { return random() % 50 == 0; });
       }},
      {"random, half",
       [] {
         std::mt19937 random(12);
         return drawn(513, 257, [&](uint32_t, uint32_t) { return random() & 1; });
       }},
      {"random rows repeated",
       [] {
         std::mt19937 random(13);
         Bilevel page = blank(800, 400);
         for (uint32_t y = 0; y < page.height; ++y) {
           if (y > 0 && random() % 3) {
             std::copy_n(&page.bits[(y - 1) * page.rowBytes()], page.rowBytes(), &page.bits[y * page.rowBytes()]);
             continue;
           }
           for (size_t i = 0; i < page.rowBytes(); ++i) page.bits[y * page.rowBytes() + i] = random() % 4 ? 0 : random();
         }
         return page;
       }},
  };
  for (const MadePage& made : pages) {
    SCOPED_TRACE(made.name);
    const Bilevel page = made.make();
    const uint32_t rows = made.stripeRows ? made.stripeRows : static_cast<uint32_t>(stripeRows(page.height));
    if (made.movesTemplate) {
      EXPECT_TRUE(hasAtmove(libjbigPageFile(page.bits.data(), page.width, page.height, rows)))
          << "the page does not make libjbig move the template pixel";
    }
    expectSameBytes(page, made.stripeRows);
  }
}

// Random sizes, stripe heights and contents: many small pages, among them
// some that move the template pixel and some whose first coded bytes carry.
TEST(PageCoder, RandomPagesAreCodedInLibjbigsBytes) {
  std::mt19937 random(2024);
  int moved = 0;
  for (int i = 0; i < 300; ++i) {
    const uint32_t width = 1 + random() % 200, height = 1 + random() % 200;
    // Stripes of at least two rows, as the page files' rule makes them (for
    // stripes of one row libjbig reads the row above the page from memory
    // before its bitmap).
    const uint32_t rows = i % 2 ? 2 + random() % 40 : static_cast<uint32_t>(stripeRows(height));
    const unsigned density = random() % 256, kind = random() % 3;
    const uint32_t period = 3 + random() % 6;
    const Bilevel page = drawn(width, height, [&](uint32_t x, uint32_t y) {
      switch (kind) {
        case 0: return (random() & 255) < density;
        case 1: return ((x % period) * 37 + y * 11) % 17 < density % 17;
        default: return x / 5 % 3 == y / 7 % 2 && (random() & 1023) > density;
      }
    });
    SCOPED_TRACE(testing::Message() << "page " << i << ": " << width << "x" << height << ", stripes of " << rows);
    moved += hasAtmove(libjbigPageFile(page.bits.data(), width, height, rows));
    expectSameBytes(page, rows, i % 25 == 0);
  }
  EXPECT_GT(moved, 0) << "no page moved the template pixel";
}

// The largest page the filter takes, mostly white with a frame, a diagonal
// and a patch of halftone.
TEST(PageCoder, TheLargestPageIsCodedInLibjbigsBytes) {
  const uint32_t side = kMaxPageSide;
  const std::vector<uint8_t> patch = photoGray(600, 400);
  const Bilevel screenedPatch = screened(patch, 600, 400, 0);
  const Bilevel page = drawn(side, side, [&](uint32_t x, uint32_t y) {
    if (x < 3 || y < 3 || x >= side - 3 || y >= side - 3 || x == y) return true;
    if (x >= 9000 && x < 9600 && y >= 10000 && y < 10400) {
      const uint32_t px = x - 9000, py = y - 10000;
      return (screenedPatch.bits[py * screenedPatch.rowBytes() + px / 8] & (0x80 >> (px % 8))) != 0;
    }
    return false;
  });
  expectSameBytes(page);
}

// The golden imaging tests' gray pages, screened at every darkness level.
TEST(PageCoder, TheGoldenImagingPagesAreCodedInLibjbigsBytes) {
  const int shapes[][2] = {{1, 1}, {2, 3}, {7, 5}, {8, 4}, {12, 9}, {13, 11}, {21, 133}, {37, 29}, {45, 140}, {64, 3}, {64, 9}};
  for (const auto& shape : shapes)
    for (int level = 0; level <= 5; ++level) {
      SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1] << " level " << level);
      const int width = shape[0], height = shape[1];
      expectSameBytes(screened(goldenGray(width, height, 31u * level + width), width, height, level), 0, level == 0);
    }
}

// The page store that keeps what the pipeline screens besides the page file
// it writes, so that the file can be held against libjbig's coding of it.
class KeepingStore : public PageStore {
 public:
  explicit KeepingStore(PageFiles& files) : files_(files) {}
  std::unique_ptr<PageSink> begin(int pageNumber, const BmpFileHeader& fileHeader, const BmpInfoHeader& infoHeader,
                                  const BmpPalette& palette) override {
    pages.push_back(blank(static_cast<uint32_t>(infoHeader.biWidth), static_cast<uint32_t>(infoHeader.biHeight)));
    return std::make_unique<Keeping>(files_.begin(pageNumber, fileHeader, infoHeader, palette), pages.back());
  }
  std::deque<Bilevel> pages;  // stays where it is while more come

 private:
  struct Keeping : PageSink {
    Keeping(std::unique_ptr<PageSink> file, Bilevel& page) : file(std::move(file)), page(page) {}
    void pushRow(const uint8_t* row) override {
      std::copy_n(row, page.rowBytes(), page.bits.begin() + rows++ * page.rowBytes());
      file->pushRow(row);
    }
    std::optional<std::string> finish() override { return file->finish(); }
    std::unique_ptr<PageSink> file;
    Bilevel& page;
    size_t rows = 0;
  };
  PageFiles& files_;
};

// A raster stream through the filter's page pipeline; every page file must
// be libjbig's coding of the page the pipeline screened.
int expectPipelinePagesInLibjbigsBytes(const std::string& raster, const JobOptions& options) {
  TempDir spool;
  PageFiles files(spool.path() + "/", "1");
  KeepingStore store(files);
  PagePipeline pipeline(options, store);
  const int fd = open(raster.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << raster;
  int pages = 0;
  {
    RasterInput input(fd);
    cups_page_header2_t h;
    std::vector<uint8_t> row;
    testing::internal::CaptureStderr();
    for (int number = 1; input.readHeader(h); ++number) {
      if (checkRasterPage(h) != RasterFit::Gray8 || !pipeline.beginPage(number, int(h.cupsWidth), int(h.cupsHeight)))
        break;
      row.resize(h.cupsBytesPerLine);
      for (unsigned y = 0; y < h.cupsHeight && input.readRow(row.data(), h.cupsBytesPerLine); ++y)
        pipeline.pushRow(row.data());
      const std::optional<Page> page = pipeline.endPage();
      if (!page) {
        ADD_FAILURE() << testing::internal::GetCapturedStderr();
        break;
      }
      const std::string file = readFile(page->file);
      const Bilevel& kept = store.pages.back();
      const std::vector<uint8_t> theirs = libjbigPageFile(kept.bits.data(), kept.width, kept.height);
      EXPECT_TRUE(std::vector<uint8_t>(file.begin(), file.end()) == theirs) << raster << " page " << number;
      ++pages;
    }
    testing::internal::GetCapturedStderr();
  }
  close(fd);
  return pages;
}

// Every raster of the fuzz corpus and the saved regressions, with the job
// settings its first byte picks.
TEST(PageCoder, TheFuzzCorpusPagesAreCodedInLibjbigsBytes) {
  int inputs = 0, pages = 0;
  for (const char* dir : {"fuzz/corpus", "tests/fuzz_regressions"})
    for (const auto& entry : fs::directory_iterator(fs::path(R2J_SOURCE_DIR) / dir)) {
      const std::string bytes = readFile(entry.path());
      if (entry.path().extension() == ".md" || bytes.empty()) continue;
      SCOPED_TRACE(entry.path().string());
      const FuzzChoices c = fuzzChoices(static_cast<uint8_t>(bytes[0]));
      JobOptions options;
      options.ratio = c.scalePercent / 100.0;
      options.imageDarkness_type = c.darkness;
      options.quality_type = static_cast<Resolution>(c.quality);
      TempDir dir;
      writeFile(dir / "raster", bytes.substr(1));
      pages += expectPipelinePagesInLibjbigsBytes(dir / "raster", options);
      ++inputs;
    }
  EXPECT_GT(inputs, 5);
  EXPECT_GT(pages, 5);
}

// The sample document as Ghostscript rasters it for CUPS, at both
// resolutions, through the pipeline at the coarse and at a fine screen.
TEST(PageCoder, TheSampleDocumentsPagesAreCodedInLibjbigsBytes) {
  if (std::system("command -v gs >/dev/null") != 0) GTEST_SKIP() << "no Ghostscript";
  TempDir dir;
  for (const char* resolution : {"600x600", "1200x600"}) {
    SCOPED_TRACE(resolution);
    const std::string raster = dir / (std::string(resolution) + ".ras");
    const std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=18 ") +
                            "-dcupsBitsPerColor=8 -sPAPERSIZE=a4 -r" + resolution + " -sOutputFile=" + raster + " " +
                            R2J_SOURCE_DIR + "/tests/e2e/sample.pdf 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (int level : {0, 3}) {
      SCOPED_TRACE(level);
      JobOptions options;
      options.imageDarkness_type = level;
      options.quality_type = std::string(resolution) == "600x600" ? Resolution::Dpi600 : Resolution::Dpi1200x600;
      EXPECT_EQ(expectPipelinePagesInLibjbigsBytes(raster, options), 2);
    }
  }
}

}  // namespace
