// Start-up: arguments, options and the PPD's marked choices into the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "filter/job_start.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string kTestPpd = std::string(R2J_TEST_DATA) + "/test.ppd";

// The result of one start-up, taken apart for the assertions. When exitStatus holds a value the
// job has ended there, and the tests then look only at that status and the log, not at the
// settings.
struct Started {
  bool ok;
  std::optional<int> exitStatus;  // when the job ends before anything is sent
  FilterStart f;
  JobOptions s;  // f.options, as read
  std::string log;
};

// Runs start-up as the filter does, with argv[1..5] and an optional PPD.
Started start(const char* jobId, const char* copies, const char* options, const char* ppd,
              const char* file = nullptr) {
  // The environment belongs to the whole test process, so PPD is set or cleared on every call.
  // Without the unsetenv, a path set by an earlier test would still be there for a test that wants
  // no PPD.
  if (ppd)
    setenv("PPD", ppd, 1);
  else
    unsetenv("PPD");
  // The array ends in a null pointer as a real argv does. Without a file, the slot at index 6 is
  // already null and matches the count of 6 passed below; with one, the count is 7 and the null at
  // index 7 ends the list.
  std::vector<char*> argv = {const_cast<char*>("testq"), const_cast<char*>(jobId), const_cast<char*>("user"),
                             const_cast<char*>("title"), const_cast<char*>(copies), const_cast<char*>(options),
                             const_cast<char*>(file), nullptr};
  Started r;
  // The capture spans just the call to readJobOptions, so log holds that call's lines and nothing
  // from the test itself. Captures of the same stream cannot be nested, so a caller must not have
  // one open.
  CaptureStderr();
  r.exitStatus = readJobOptions(file ? 7 : 6, argv.data(), r.f);
  r.ok = !r.exitStatus;
  r.s = r.f.options;
  r.log = GetCapturedStderr();
  return r;
}

TEST(JobStart, WithoutPpdEverySettingTakesItsAbsentValue) {
  Started r = start("57", "1", "", nullptr);
  ASSERT_TRUE(r.ok);
  // The whole log is compared, so an added, dropped or reordered line fails the test. No ZEBUScale
  // line is expected here, whereas a start with the PPD and no options does log a scale of 100%.
  EXPECT_EQ(r.log,
            "WARNING: No PPD file given (PPD is not set); printing with the driver's defaults, the job's "
            "options are not applied\n"
            "DEBUG:[ZEBU-LP5200]media_type=##\n"
            "DEBUG:[ZEBU-LP5200]pageSize =NULL, no page size marked, using the default A4\n"
            "DEBUG:[ZEBU-LP5200]InputSlot =NULL\n"
            "DEBUG:[ZEBU-LP5200]Duplex =NULL\n"
            "DEBUG:[ZEBU-LP5200]collateChoice = NULL\n"
            "DEBUG:[ZEBU-LP5200]collate =1\n"
            "DEBUG:[ZEBU-LP5200]imageDarkness=0, 0 = off ,1->5 = light->dark\n"
            "DEBUG:[ZEBU-LP5200]quality_type=0, 0->600dpi, 1->1200*600dpi\n");
  EXPECT_EQ(r.s.isMediaType, MediaType::Plain);
  EXPECT_EQ(r.s.isInputSlot, 0);
  EXPECT_EQ(r.s.isDuplex, Sides::OneSided);
  EXPECT_TRUE(r.s.collate);
  EXPECT_EQ(r.s.ratio, 1.0);
  EXPECT_EQ(r.s.imageDarkness_type, 0);
  EXPECT_EQ(r.s.quality_type, Resolution::Dpi600);
  // jobCopies is text, the number the printer is told in the Copies setting, while copies is how
  // often the filter sends the pages itself. CopiesRule covers how the two share out the requested
  // number.
  EXPECT_EQ(r.s.jobCopies, "1");
  EXPECT_EQ(r.s.copies, 1);
  EXPECT_EQ(r.s.PrinterName, "testq");
  EXPECT_EQ(r.s.JobId, 57);
  EXPECT_EQ(r.s.JobIdChar, "57");
  EXPECT_EQ(r.f.rasterFile, nullptr);
}

TEST(JobStart, AnUnreadablePpdIsAWarningNotASilentDefault) {
  // The option asks for two-sided printing, so OneSided below shows that the options have no
  // effect when the PPD cannot be read, and that the job still starts.
  Started r = start("57", "1", "Duplex=DuplexTumble", "/nonexistent/printer.ppd");
  ASSERT_TRUE(r.ok);
  // Searching backwards from position 0 can match only at the very start, so the warning has to be
  // the first thing logged.
  EXPECT_EQ(r.log.rfind("WARNING: Cannot read the PPD file \"/nonexistent/printer.ppd\"", 0), 0u) << r.log;
  EXPECT_EQ(r.s.isDuplex, Sides::OneSided);
}

TEST(JobStart, TheSeventhArgumentNamesTheRasterFile) {
  // The test creates no file of this name. Start-up is expected to succeed and hand the name on
  // all the same; opening the file comes later, as the job tests show.
  Started r = start("57", "1", "", kTestPpd.c_str(), "/tmp/job.ras");
  ASSERT_TRUE(r.ok);
  EXPECT_STREQ(r.f.rasterFile, "/tmp/job.ras");
}

TEST(JobStart, MarkedChoicesLogExactlyInLookupOrder) {
  Started r = start("57", "1",
                    "MediaType=Envelope PageSize=Letter InputSlot=Manual Duplex=DuplexTumble Collate=True "
                    "ZEBUScale=130% GammaDarkness=darkness4 Quality=1200*600dpi",
                    kTestPpd.c_str());
  ASSERT_TRUE(r.ok);
  // The prefixes are part of the comparison too, including the one on the darkness choice line,
  // which differs from its neighbours.
  EXPECT_EQ(r.log,
            "DEBUG:[ZEBU-LP5200]media_type=Envelope\n"
            "DEBUG:[ZEBU-LP5200]pageSize =Letter\n"
            "DEBUG:[ZEBU-LP5200]InputSlot =Manual\n"
            "DEBUG:[ZEBU-LP5200]isInputSlot =0\n"
            "DEBUG:[ZEBU-LP5200]Duplex =DuplexTumble\n"
            "DEBUG:[ZEBU-LP5200]collateChoice =True\n"
            "DEBUG:[ZEBU-LP5200]collate =1\n"
            "DEBUG:[ZEBU-LP5200]ZEBUScale =130% and ratio = 1.300000\n"
            "DEBUG:[ZEBU-LP5300]imageDarkness =darkness4\n"
            "DEBUG:[ZEBU-LP5200]imageDarkness=4, 0 = off ,1->5 = light->dark\n"
            "DEBUG:[ZEBU-LP5200]quality = 1200*600dpi\n"
            "DEBUG:[ZEBU-LP5200]quality_type=1, 0->600dpi, 1->1200*600dpi\n");
  EXPECT_EQ(r.s.isMediaType, MediaType::Envelope);
  EXPECT_EQ(r.s.isDuplex, Sides::TwoSidedShortEdge);
  // This is an exact comparison of doubles: 130% must give the same value as the literal 1.3, not
  // one that is merely close to it.
  EXPECT_EQ(r.s.ratio, 1.3);
  EXPECT_EQ(r.s.imageDarkness_type, 4);
  EXPECT_EQ(r.s.quality_type, Resolution::Dpi1200x600);
}

TEST(JobStart, ChoicesMapToSettings) {
  struct Case {
    const char* options;
    // The media type, duplex and quality columns hold the numeric values of the enumerators and
    // are cast back for the comparison. A choice with no mapping leaves the default: ZEBUScale=75%
    // is logged as chosen but gives ratio 1.0, and darknessX gives darkness 0.
    int isMediaType, isDuplex, collate, darkness, quality;
    double ratio;
    // The Transparency case holds two lines in one string, so they must follow each other directly
    // in the log.
    const char* logged;  // a line the mapping must write
  } cases[] = {
      {"", 0, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]ZEBUScale =100% and ratio = 1.000000\n"},
      {"MediaType=Thicker", 5, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]media_type=Thicker\n"},
      {"MediaType=Transparency", 0, 0, 1, 0, 0, 1.0,
       "DEBUG:[ZEBU-LP5200]media_type =Transparency\nDEBUG:[ZEBU-LP5200]media_type=Transparency\n"},
      {"Duplex=DuplexNoTumble", 0, 2, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]Duplex =DuplexNoTumble\n"},
      {"Duplex=None", 0, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]Duplex =None\n"},
      {"Collate=False", 0, 0, 0, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]collate =0\n"},
      {"ZEBUScale=50%", 0, 0, 1, 0, 0, 0.5, "DEBUG:[ZEBU-LP5200]ZEBUScale =50% and ratio = 0.500000\n"},
      {"ZEBUScale=75%", 0, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]ZEBUScale =75% and ratio = 1.000000\n"},
      {"GammaDarkness=darkness5", 0, 0, 1, 5, 0, 1.0, "DEBUG:[ZEBU-LP5300]imageDarkness =darkness5\n"},
      {"GammaDarkness=darknessX", 0, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5300]imageDarkness =darknessX\n"},
      {"Quality=300dpi", 0, 0, 1, 0, 0, 1.0, "DEBUG:[ZEBU-LP5200]quality = 300dpi\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a new FilterStart and its own option string, so no choice carries over from
    // the case before.
    Started r = start("57", "1", c.options, kTestPpd.c_str());
    ASSERT_TRUE(r.ok) << c.options;
    EXPECT_EQ(r.s.isMediaType, static_cast<MediaType>(c.isMediaType)) << c.options;
    EXPECT_EQ(r.s.isDuplex, static_cast<Sides>(c.isDuplex)) << c.options;
    EXPECT_EQ(r.s.collate, c.collate == 1) << c.options;
    EXPECT_EQ(r.s.imageDarkness_type, c.darkness) << c.options;
    EXPECT_EQ(r.s.quality_type, static_cast<Resolution>(c.quality)) << c.options;
    EXPECT_EQ(r.s.ratio, c.ratio) << c.options;
    EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.options << "\n" << r.log;
  }
}

// Collated copies are made by the filter, uncollated ones by the printer, so one of the two
// numbers is always 1. A request for 3 gives jobCopies "1" and copies 3 when collated, and "3" and
// 1 with Collate=False.
TEST(JobStart, CopiesRule) {
  struct Case {
    const char* copies;
    const char* options;
    // Expected as text because it goes out in a setting. For "2;Event=EndOfJob;" only the leading
    // 2 may remain, or the rest would reach the printer as a command of its own.
    const char* jobCopies;
    int filterCopies;
    // True when the argument was not taken as given: no leading number, a value below 1, trailing
    // text, or more than 9999. The 23-digit case does not fit in 64 bits and must still end at
    // 9999 instead of wrapping.
    bool warned;
  } cases[] = {
      {"3", "", "1", 3, false},
      {"3", "Collate=False", "3", 1, false},
      {"9999", "", "1", 9999, false},
      {"abc", "", "1", 1, true},
      {"0", "", "1", 1, true},
      {"0", "Collate=False", "1", 1, true},
      {"10000", "", "1", 9999, true},
      {"999999999", "", "1", 9999, true},
      {"12345678901", "Collate=False", "9999", 1, true},
      {"99999999999999999999999", "Collate=False", "9999", 1, true},
      {"2;Event=EndOfJob;", "Collate=False", "2", 1, true},
      {"x;Event=EndOfJob;", "Collate=False", "1", 1, true},
      {"-4", "Collate=False", "1", 1, true},
  };
  for (const Case& c : cases) {
    Started r = start("57", c.copies, c.options, kTestPpd.c_str());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.s.jobCopies, c.jobCopies) << c.copies;
    EXPECT_EQ(r.s.copies, c.filterCopies) << c.copies;
    EXPECT_EQ(r.log.find("WARNING:") != std::string::npos, c.warned) << c.copies;
  }
}

TEST(JobStart, OnlyANumberCupsCouldGiveMayNameTheJob) {
  // 4294967297 would wrap to job 1 in an int, and the cancel would hit that job.
  for (const char* id : {"../57", "57/..", "", "5 7", "12345678901", "4294967297", "2147483648", "0", "-5"}) {
    // The id becomes part of the page files' names, as in 57-jbig-0001, so a slash or dots in it
    // could point outside the spool directory.
    Started r = start(id, "1", "", nullptr);
    EXPECT_EQ(r.exitStatus, 1) << id;
    // The error must open the log. No PPD is given here, so a check made after the PPD lookup
    // would put that warning first and fail.
    EXPECT_EQ(r.log.rfind("ERROR: job id", 0), 0u) << r.log;
  }
  // The largest accepted id is the largest 32-bit int; the list above holds the next number,
  // 2147483648, as a refused one.
  Started r = start("2147483647", "1", "", nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.s.JobId, 2147483647);
}

TEST(JobStart, TheSpoolDirectoryCanBeMovedForTests) {
  // The value has no trailing slash and the expected directory has one, so start-up must add it
  // before file names are appended.
  setenv("RASTER2JBIG_SPOOLDIR", "/tmp/somewhere", 1);
  Started r = start("57", "1", "", nullptr);
  // Cleared before the checks, so that neither the second start below nor a later test inherits
  // the directory. That second start also shows that the variable is looked up at each start and
  // not remembered.
  unsetenv("RASTER2JBIG_SPOOLDIR");
  EXPECT_EQ(r.f.spoolDir, "/tmp/somewhere/");
  EXPECT_EQ(start("57", "1", "", nullptr).f.spoolDir, "/var/spool/cups/tmp/");
}

}  // namespace
