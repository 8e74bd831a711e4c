// Hostile and broken input: damaged raster streams, odd headers, bad PPDs,
// options, copies and job ids, and every input the fuzzer ever tripped on.
// Whatever comes in, the filter ends cleanly with status 0, says what it
// refused, writes nothing outside its spool directory and leaves no page file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/filter_runner.h"
#include "support/jbig_decode.h"
#include "support/raster_builder.h"

namespace {

namespace fs = std::filesystem;

const std::string kTestPpd = std::string(R2J_TEST_DATA) + "/test.ppd";

RasterPage testPage(unsigned w, unsigned h, unsigned seed = 0) {
  return grayPage(w, h, [=](unsigned x, unsigned y) -> uint8_t {
    return static_cast<uint8_t>((x * 7 + y * 3 + seed * 40) % 256);
  });
}

// A one-page stream whose header field at `offset` is replaced by value.
std::string patchedRaster(size_t offset, uint32_t value) {
  std::string raster = buildRaster({testPage(64, 16)}, CUPS_RASTER_WRITE);
  std::memcpy(&raster[4 + offset], &value, sizeof value);
  return raster;
}

enum class End { Closed, Cancelled, NothingSent };

struct Outcome {
  FilterResult r;
  std::vector<WireItem> items;
  std::string parseError;
  std::vector<std::string> outside;  // files made beside the spool directory
};

// Runs the job with its spool directory inside a fresh directory of its own,
// so that anything written beside it shows.
Outcome runContained(FilterJob job) {
  Outcome o;
  std::string parent = (fs::temp_directory_path() / "r2j-input-XXXXXX").string();
  if (!mkdtemp(parent.data())) return o;
  const std::string spool = parent + "/spool/";
  fs::create_directory(spool);
  job.env.emplace("CUPS_SERVER", "/nonexistent/cups.sock");
  job.env[kSpoolDirVariable] = spool;
  job.timeoutMs = 120000;  // a hang guard; the 4 GiB-row regression alone takes 20 s under the sanitizers
  o.r = runFilter(job);
  for (const auto& e : fs::recursive_directory_iterator(parent))
    if (e.path() != fs::path(parent + "/spool")) o.outside.push_back(e.path().string());
  fs::remove_all(parent);
  o.items = parseWire(o.r.wire, &o.parseError);
  return o;
}

void expectCleanEnd(const Outcome& o, End end, const std::string& logHas) {
  EXPECT_EQ(o.r.error, "");
  EXPECT_FALSE(o.r.timedOut);
  EXPECT_EQ(o.r.termSignal, 0);
  // A job refused before anything is sent must not look completed to CUPS.
  EXPECT_EQ(o.r.exitStatus, end == End::NothingSent ? 1 : 0);
  EXPECT_TRUE(o.r.leftFiles.empty()) << o.r.leftFiles.size() << " page files left";
  EXPECT_TRUE(o.outside.empty()) << "written outside the spool directory: " << o.outside[0];
  EXPECT_EQ(o.parseError, "");
  if (!logHas.empty()) {
    EXPECT_NE(o.r.log.find(logHas), std::string::npos) << o.r.log;
  }
  switch (end) {
    case End::Closed:
      ASSERT_FALSE(o.items.empty());
      EXPECT_EQ(o.items.back().text, "Event=EndOfJob;");
      break;
    case End::Cancelled:
      ASSERT_FALSE(o.items.empty());
      EXPECT_EQ(o.items.back().text, "CancelJob?");
      EXPECT_EQ(o.r.wire.find("Event=EndOfJob;"), std::string::npos);
      break;
    case End::NothingSent:
      EXPECT_EQ(o.r.wire, "");
      break;
  }
  // Whatever page was ended on the wire is a whole page.
  const std::vector<std::string> pages = pagesData(o.items);
  for (const std::string& page : pages) {
    if (!page.empty()) {
      EXPECT_TRUE(decodeJbig(page).ok);
    }
  }
}

TEST(ReliabilityInput, DamagedAndOddRasterStreams) {
  const std::string twoPages = buildRaster({testPage(64, 40, 1), testPage(64, 40, 2)});
  const std::string plain = buildRaster({testPage(64, 16)}, CUPS_RASTER_WRITE);
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const size_t width = offsetof(cups_page_header2_t, cupsWidth), height = offsetof(cups_page_header2_t, cupsHeight),
               bpl = offsetof(cups_page_header2_t, cupsBytesPerLine),
               bpc = offsetof(cups_page_header2_t, cupsBitsPerColor),
               space = offsetof(cups_page_header2_t, cupsColorSpace);
  RasterPage wide = testPage(64, 8);
  wide.bytesPerLine = 100;
  RasterPage cmyk = testPage(64, 8);
  cmyk.colorSpace = CUPS_CSPACE_CMYK;
  RasterPage deep = testPage(64, 8);
  deep.bitsPerColor = 16;
  RasterPage twoBit = testPage(64, 8);
  twoBit.bitsPerColor = 2;

  struct Case {
    const char* name;
    std::string raster;
    End end;
    const char* logHas;
  } cases[] = {
      {"cut inside the sync word", twoPages.substr(0, 2), End::Closed, "total page number =  0"},
      {"cut inside the first header", twoPages.substr(0, 700), End::Closed, "total page number =  0"},
      {"cut inside page 2", twoPages.substr(0, twoPages.size() - 200), End::Closed, "total page number =  2"},
      {"cut after page 1's header", plain.substr(0, 4 + sizeof(cups_page_header2_t)), End::Closed,
       "total page number =  1"},
      {"random bytes", noise, End::Cancelled, "ERROR: The raster data is damaged after page 0"},
      {"a raster sync word, then random bytes", plain.substr(0, 4) + noise, End::Cancelled,
       "ERROR: The raster data is damaged after page 0"},
      {"width 0", patchedRaster(width, 0), End::Cancelled, "ERROR: Unsupported raster"},
      {"height 0", patchedRaster(height, 0), End::Cancelled, "ERROR: The raster data is damaged"},
      {"height 4000000000", patchedRaster(height, 4000000000u), End::Cancelled,
       "ERROR: Unsupported page size 64 x 4000000000"},
      {"height 20001", patchedRaster(height, 20001), End::Cancelled, "ERROR: Unsupported page size 64 x 20001"},
      {"bytes per line 2^31", patchedRaster(bpl, 0x80000000u), End::Cancelled, "ERROR: The raster data is damaged"},
      {"colour space 0xfffffff0", patchedRaster(space, 0xfffffff0u), End::Cancelled, "ERROR: Unsupported raster"},
      {"bits per colour 0", patchedRaster(bpc, 0), End::Cancelled, "ERROR: The raster data is damaged"},
      {"bytes per line above the width", buildRaster({wide}), End::Cancelled, "ERROR: Unsupported raster"},
      {"CMYK", buildRaster({cmyk}), End::Cancelled, "ERROR: Unsupported raster"},
      {"16 bits", buildRaster({deep}), End::Cancelled, "ERROR: Unsupported raster"},
      {"2 bits", buildRaster({twoBit}), End::Cancelled, "ERROR: Unsupported raster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterJob job;
    job.ppd = kTestPpd;
    job.raster = c.raster;
    expectCleanEnd(runContained(job), c.end, c.logHas);
  }
}

TEST(ReliabilityInput, BadPpdsOptionsCopiesAndJobIds) {
  const std::string garbagePpd = (fs::temp_directory_path() / "r2j-garbage.ppd").string();
  {
    std::ofstream f(garbagePpd);
    f << "*PPD-Adobe: \"4.3\"\n*OpenUI *PageSize: PickOne\n\x01\x02 not a ppd \"unterminated\n*%%%%\n";
  }
  const std::string raster = buildRaster({testPage(64, 40)});
  struct Case {
    const char* name;
    std::optional<std::string> ppd;
    std::string jobId, copies, options;
    End end;
    const char* logHas;
  } cases[] = {
      {"no PPD", std::nullopt, "57", "1", "", End::Closed, "no page size marked, using the default A4"},
      {"a PPD that does not exist", "/nonexistent/x.ppd", "57", "1", "", End::Closed, "using the default A4"},
      {"a garbage PPD", garbagePpd, "57", "1", "", End::Closed, "using the default A4"},
      {"garbage options", kTestPpd, "57", "1", "ZEBUScale=999% GammaDarkness=darknessX \"=;;= Duplex='open",
       End::Closed, ""},
      {"copies with a ';' and no collating", kTestPpd, "57", "2;Event=EndOfJob;", "Collate=False", End::Closed,
       "WARNING: copies \"2;Event=EndOfJob;\" is not a plain number"},
      {"copies with a ';', collated", kTestPpd, "57", "2;CancelJob?", "", End::Closed, ""},
      {"job id with a '/'", kTestPpd, "5/7", "1", "", End::NothingSent, "ERROR: job id \"5/7\""},
      {"job id '..'", kTestPpd, "..", "1", "", End::NothingSent, "ERROR: job id \"..\""},
      {"job id '../../57'", kTestPpd, "../../57", "1", "", End::NothingSent, "ERROR: job id"},
      {"empty job id", kTestPpd, "", "1", "", End::NothingSent, "ERROR: job id"},
      {"job id past the int range", kTestPpd, "4294967297", "1", "", End::NothingSent,
       "ERROR: job id \"4294967297\""},
      {"copies past CUPS' limit", kTestPpd, "57", "999999999", "Collate=False", End::Closed,
       "WARNING: copies \"999999999\" is outside 1 to 9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterJob job;
    job.ppd = c.ppd;
    job.jobId = c.jobId;
    job.copies = c.copies;
    job.options = c.options;
    job.raster = raster;
    const Outcome o = runContained(job);
    expectCleanEnd(o, c.end, c.logHas);
    // Only plain numbers reach the printer as copies.
    for (const WireItem& item : o.items) {
      if (item.key() != "Copies") continue;
      EXPECT_FALSE(item.value().empty());
      EXPECT_EQ(item.value().find_first_not_of("0123456789"), std::string::npos) << item.text;
    }
  }
  fs::remove(garbagePpd);
}

// Every input under tests/fuzz_regressions (a choice byte, then the raster)
// through the real filter, with the options that byte stands for.
TEST(ReliabilityInput, FuzzRegressionsEndCleanly) {
  const fs::path dir = fs::path(R2J_SOURCE_DIR) / "tests" / "fuzz_regressions";
  int replayed = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() == ".md") continue;
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) continue;
    FilterJob job;
    job.ppd = kTestPpd;
    job.options = fuzzOptions(fuzzChoices(static_cast<uint8_t>(bytes[0])));
    job.raster = bytes.substr(1);
    const Outcome o = runContained(job);
    expectCleanEnd(o, o.r.wire.find("Event=EndOfJob;") == std::string::npos ? End::Cancelled : End::Closed, "");
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
