// The printer application's reading of a job's IPP settings into the job
// layer's options: darkness bands, scale steps, media types, sides, copies.
#include <gtest/gtest.h>

#include <cstring>

#include "app/app_options.h"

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
  EXPECT_DOUBLE_EQ(scaleRatio("50"), 0.5);
  EXPECT_DOUBLE_EQ(scaleRatio("100"), 1.0);
  EXPECT_DOUBLE_EQ(scaleRatio("150"), 1.5);
  EXPECT_DOUBLE_EQ(scaleRatio("74"), 0.7);
  EXPECT_DOUBLE_EQ(scaleRatio("75"), 0.8);
  // The exact literals the filter uses, not sums of steps.
  EXPECT_EQ(scaleRatio("70"), 0.7);
  EXPECT_DOUBLE_EQ(scaleRatio("49"), 1.0);
  EXPECT_DOUBLE_EQ(scaleRatio("151"), 1.0);
  EXPECT_DOUBLE_EQ(scaleRatio("8x"), 1.0);
  EXPECT_DOUBLE_EQ(scaleRatio(nullptr), 1.0);
}

TEST(AppOptions, MediaTypesBothWays) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mediaTypeIndex(mediaTypeName(i)), i);
  EXPECT_EQ(mediaTypeIndex("cardstock"), 3);
  EXPECT_EQ(mediaTypeIndex("photographic-glossy"), 0);
  EXPECT_EQ(mediaTypeIndex(nullptr), 0);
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
  EXPECT_EQ(j.isMediaType, 4);
  EXPECT_EQ(j.isDuplex, 1);
  EXPECT_EQ(j.copies, 3);  // collated: the pages are sent three times
  EXPECT_EQ(j.jobCopies, "1");
  EXPECT_DOUBLE_EQ(j.ratio, 1.2);
  EXPECT_EQ(j.imageDarkness_type, 5);
  EXPECT_EQ(j.quality_type, 1);

  j = jobOptionsFor(o, JobIdentity{42, "lp", false}, 600);
  EXPECT_EQ(j.copies, 1);  // uncollated: the printer makes them
  EXPECT_EQ(j.jobCopies, "3");
  EXPECT_EQ(j.quality_type, 0);

  cups_option_t coarse[] = {{const_cast<char*>("zebu-screen"), const_cast<char*>("coarse")}};
  o.vendor = coarse;
  EXPECT_EQ(jobOptionsFor(o, JobIdentity{1, "lp", true}, 600).imageDarkness_type, 0);
  o.sides = PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
  EXPECT_EQ(jobOptionsFor(o, JobIdentity{1, "lp", true}, 600).isDuplex, 2);
}
