#include "app/app_options.h"

#include <cstdlib>
#include <cstring>

int darknessLevel(int printDarkness, int configured) {
  int darkness = configured + printDarkness / 2;
  if (darkness < 0) darkness = 0;
  if (darkness > 100) darkness = 100;
  const int level = darkness / 20 + 1;  // 0..19, 20..39, 40..59, 60..79, 80..100
  return level > 5 ? 5 : level;
}

double scaleRatio(const char* percent) {
  if (!percent || !*percent) return 1.0;
  char* end = nullptr;
  const long value = std::strtol(percent, &end, 10);
  if (*end != '\0' || value < kScaleMin || value > kScaleMax) return 1.0;
  const long rounded = (value + kScaleStep / 2) / kScaleStep * kScaleStep;
  // The ratios the filter takes, exactly: 0.5, 0.6, ... as decimal literals.
  static const double kRatios[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};
  return kRatios[(rounded - kScaleMin) / kScaleStep];
}

namespace {
const char* const kMediaTypes[] = {"stationery", "stationery-heavyweight", "stationery-lightweight",
                                   "cardstock", "envelope", "cardboard"};
}

int mediaTypeIndex(const char* pwgType) {
  for (int i = 0; i < 6; ++i)
    if (pwgType && std::strcmp(pwgType, kMediaTypes[i]) == 0) return i;
  return 0;
}

const char* mediaTypeName(int index) { return index >= 0 && index < 6 ? kMediaTypes[index] : kMediaTypes[0]; }

int duplexIndex(pappl_sides_t sides) {
  if (sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE) return 1;
  if (sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE) return 2;
  return 0;
}

JobOptions jobOptionsFor(const pappl_pr_options_t& o, const JobIdentity& job, int xResolution) {
  JobOptions j;
  j.PrinterName = job.printer;
  j.JobId = job.id;
  j.JobIdChar = std::to_string(job.id);
  j.appleLanguage = "en";
  j.isMediaType = mediaTypeIndex(o.media.type);
  j.pageSize = o.media.size_name;
  j.isDuplex = duplexIndex(o.sides);
  j.collate = job.collate ? 1 : 0;
  // The job layer makes collated copies by sending the pages again; the
  // printer makes uncollated ones from its Copies= item.
  const int copies = o.copies < 1 ? 1 : o.copies;
  j.copies = job.collate ? copies : 1;
  j.jobCopies = job.collate ? "1" : std::to_string(copies);
  j.ratio = scaleRatio(cupsGetOption(kScaleAttr, o.num_vendor, o.vendor));
  const char* screen = cupsGetOption(kScreenAttr, o.num_vendor, o.vendor);
  j.imageDarkness_type = screen && std::strcmp(screen, "coarse") == 0 ? 0 : darknessLevel(o.print_darkness, o.darkness_configured);
  j.quality_type = xResolution >= 1200 ? 1 : 0;
  return j;
}
