#include "app/jobs/app_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/job_settings.h"

std::optional<double> scaleRatioOf(const char* percent) {
  if (!percent || !*percent) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(percent, &end, 10);
  if (*end != '\0') return std::nullopt;
  const std::optional<int> step = nearestScaleStep(value);
  if (!step) return std::nullopt;
  return scaleRatio(*step);
}

std::string unsupportedSetting(const pappl_pr_options_t& o) {
  const char* scale = cupsGetOption(kScaleAttr, o.num_vendor, o.vendor);
  if (scale && !scaleRatioOf(scale))
    return std::string("The job asks for ") + kScaleAttr + " " + scale + ", which this printer does not have (" +
           std::to_string(kScaleMinPercent) + " to " + std::to_string(kScaleMaxPercent) + " percent)";
  const char* screen = cupsGetOption(kScreenAttr, o.num_vendor, o.vendor);
  if (screen && std::find_if(std::begin(kScreens), std::end(kScreens),
                             [screen](const char* s) { return std::strcmp(s, screen) == 0; }) == std::end(kScreens))
    return std::string("The job asks for ") + kScreenAttr + " " + screen + ", which this printer does not have";
  if (o.media.type[0] && !mediaTypeFromIpp(o.media.type))
    return std::string("The job asks for media-type ") + o.media.type + ", which this printer does not have";
  return "";
}

Sides sidesOf(pappl_sides_t sides) {
  if (sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE) return Sides::TwoSidedShortEdge;
  if (sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE) return Sides::TwoSidedLongEdge;
  return Sides::OneSided;
}

JobOptions jobOptionsFor(const pappl_pr_options_t& o, const JobIdentity& job, int xResolution) {
  JobOptions j;
  j.PrinterName = job.printer;
  j.JobId = job.id;
  j.JobIdChar = std::to_string(job.id);
  j.appleLanguage = "en";
  j.isMediaType = mediaTypeFromIpp(o.media.type).value_or(MediaType::Plain);
  j.isDuplex = sidesOf(o.sides);
  setCopies(j, o.copies, job.collate);
  j.ratio = scaleRatioOf(cupsGetOption(kScaleAttr, o.num_vendor, o.vendor)).value_or(1.0);
  const char* screen = cupsGetOption(kScreenAttr, o.num_vendor, o.vendor);
  j.imageDarkness_type = screen && std::strcmp(screen, kCoarseScreenName) == 0
                             ? kCoarseScreen
                             : darknessLevel(o.print_darkness, o.darkness_configured);
  j.quality_type = xResolution >= 1200 ? Resolution::Dpi1200x600 : Resolution::Dpi600;
  return j;
}
