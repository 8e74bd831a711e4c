// The printer application's reading of a job's IPP settings into the job
// layer's options: darkness bands, scale steps, media types, sides, copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/jobs/app_options.h"
#include "app/jobs/device_link.h"
#include "base/job_settings.h"

TEST(AppOptions, DarknessFromThePrinterSettingMovedByTheJob) {
  // The printer's setting at its default, 50: the job's print-darkness picks the level.
  EXPECT_EQ(darknessLevel(-100, 50), 1);
  EXPECT_EQ(darknessLevel(-50, 50), 2);
  EXPECT_EQ(darknessLevel(0, 50), 3);
  EXPECT_EQ(darknessLevel(50, 50), 4);
  EXPECT_EQ(darknessLevel(100, 50), 5);
  // The setting alone, as the web interface sets it.
  EXPECT_EQ(darknessLevel(0, 0), 1);
  EXPECT_EQ(darknessLevel(0, 100), 5);
  // Out of range either way stays within 1..5.
  EXPECT_EQ(darknessLevel(-1000, 0), 1);
  EXPECT_EQ(darknessLevel(1000, 100), 5);
}

TEST(AppOptions, ScaleInStepsOfTenWithinFiftyToOneFiftyPercent) {
  EXPECT_EQ(scaleRatioOf("50"), 0.5);
  EXPECT_EQ(scaleRatioOf("100"), 1.0);
  EXPECT_EQ(scaleRatioOf("150"), 1.5);
  EXPECT_EQ(scaleRatioOf("74"), 0.7);
  EXPECT_EQ(scaleRatioOf("75"), 0.8);
  // The exact literals the filter uses, not sums of steps.
  EXPECT_EQ(scaleRatioOf("70"), 0.7);
  EXPECT_EQ(scaleRatio(70), 0.7);
  EXPECT_EQ(scaleRatioOf("49"), std::nullopt);
  EXPECT_EQ(scaleRatioOf("151"), std::nullopt);
  EXPECT_EQ(scaleRatioOf("8x"), std::nullopt);
  EXPECT_EQ(scaleRatioOf(nullptr), std::nullopt);
  EXPECT_EQ(scaleRatio(75), std::nullopt);
}

TEST(AppOptions, MediaTypesByEitherName) {
  for (const MediaTypeNames& n : kMediaTypeNames) {
    EXPECT_EQ(mediaTypeFromIpp(n.ippKeyword), n.type);
    EXPECT_EQ(mediaTypeFromPpd(n.ppdChoice), n.type);
    EXPECT_STREQ(ippMediaType(n.type), n.ippKeyword);
  }
  EXPECT_EQ(mediaTypeFromIpp("cardstock"), MediaType::Card);
  EXPECT_EQ(mediaTypeFromIpp("photographic-glossy"), std::nullopt);
  EXPECT_EQ(mediaTypeFromIpp(nullptr), std::nullopt);
}

TEST(AppOptions, JobOptionsFromPrintOptions) {
  pappl_pr_options_t o = {};
  std::strcpy(o.media.size_name, "iso_a5_148x210mm");
  std::strcpy(o.media.type, "envelope");
  o.sides = PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  o.copies = 3;
  o.print_darkness = 100;
  o.darkness_configured = 50;
  cups_option_t vendor[] = {{const_cast<char*>("zebu-scale"), const_cast<char*>("120")}};
  o.num_vendor = 1;
  o.vendor = vendor;

  JobOptions j = jobOptionsFor(o, JobIdentity{42, "lp", true}, 1200);
  EXPECT_EQ(j.JobIdChar, "42");
  EXPECT_EQ(j.isMediaType, MediaType::Envelope);
  EXPECT_EQ(j.isDuplex, Sides::TwoSidedShortEdge);
  EXPECT_EQ(j.copies, 3);  // collated: the pages are sent three times
  EXPECT_EQ(j.jobCopies, "1");
  EXPECT_DOUBLE_EQ(j.ratio, 1.2);
  EXPECT_EQ(j.imageDarkness_type, 5);
  EXPECT_EQ(j.quality_type, Resolution::Dpi1200x600);

  j = jobOptionsFor(o, JobIdentity{42, "lp", false}, 600);
  EXPECT_EQ(j.copies, 1);  // uncollated: the printer makes them
  EXPECT_EQ(j.jobCopies, "3");
  EXPECT_EQ(j.quality_type, Resolution::Dpi600);

  cups_option_t coarse[] = {{const_cast<char*>("zebu-screen"), const_cast<char*>("coarse")}};
  o.vendor = coarse;
  EXPECT_EQ(jobOptionsFor(o, JobIdentity{1, "lp", true}, 600).imageDarkness_type, 0);
  o.sides = PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
  EXPECT_EQ(jobOptionsFor(o, JobIdentity{1, "lp", true}, 600).isDuplex, Sides::TwoSidedLongEdge);
}

// A setting the printer does not have never prints as some other one: the
// job ends with the reason, whichever way the value came (a job's own, or a
// default set where no request is checked).
TEST(AppOptions, SettingsThePrinterDoesNotHaveAreNamed) {
  const struct {
    const char* scale;
    const char* screen;
    const char* type;
    const char* fault;  // the start of the reason; empty: it prints
  } cases[] = {
      {"120", "fine", "cardstock", ""},
      {nullptr, nullptr, "", ""},
      {"75", "coarse", "envelope", ""},  // the nearest step
      {"500", nullptr, "", "The job asks for zebu-scale 500, which this printer does not have (50 to 150 percent)"},
      {"49", nullptr, "", "The job asks for zebu-scale 49"},
      {"abc", nullptr, "", "The job asks for zebu-scale abc"},
      {nullptr, "grainy", "", "The job asks for zebu-screen grainy, which this printer does not have"},
      {nullptr, nullptr, "photographic-glossy", "The job asks for media-type photographic-glossy"},
  };
  for (const auto& c : cases) {
    pappl_pr_options_t o = {};
    std::snprintf(o.media.type, sizeof o.media.type, "%s", c.type);
    std::vector<cups_option_t> vendor;
    if (c.scale) vendor.push_back({const_cast<char*>("zebu-scale"), const_cast<char*>(c.scale)});
    if (c.screen) vendor.push_back({const_cast<char*>("zebu-screen"), const_cast<char*>(c.screen)});
    o.num_vendor = static_cast<int>(vendor.size());
    o.vendor = vendor.data();
    const std::string fault = unsupportedSetting(o);
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    EXPECT_EQ(fault.empty(), *c.fault == '\0') << fault;
  }
}

// PAPPL reaches printers it found on the network over the same TCP socket as
// socket:// ones: a printer gone from any of them must be noticed.
TEST(AppOptions, NetworkDevicesAreSockets) {
  const struct {
    const char* uri;
    bool socket;
  } cases[] = {{"socket://10.0.0.5:9100", true},
               {"dnssd://Office%20Printer._pdl-datastream._tcp.local/", true},
               {"snmp://10.0.0.5", true},
               {"usb://ZEBU/LP5200?serial=1", false},
               {"file:///var/spool/out", false},
               {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(isNetworkSocket(c.uri), c.socket) << (c.uri ? c.uri : "null");
}
