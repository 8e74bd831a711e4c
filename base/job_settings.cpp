#include "base/job_settings.h"

#include <cstdlib>
#include <cstring>

std::optional<double> scaleRatio(int percent) {
  static const double kRatios[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};
  if (percent < kScaleMinPercent || percent > kScaleMaxPercent || percent % kScaleStepPercent != 0)
    return std::nullopt;
  return kRatios[(percent - kScaleMinPercent) / kScaleStepPercent];
}

std::optional<int> nearestScaleStep(long percent) {
  if (percent < kScaleMinPercent || percent > kScaleMaxPercent) return std::nullopt;
  return static_cast<int>((percent + kScaleStepPercent / 2) / kScaleStepPercent * kScaleStepPercent);
}

std::optional<MediaType> mediaTypeFromPpd(const char* choice) {
  for (const MediaTypeNames& n : kMediaTypeNames)
    if (choice && std::strcmp(choice, n.ppdChoice) == 0) return n.type;
  return std::nullopt;
}

std::optional<MediaType> mediaTypeFromIpp(const char* keyword) {
  for (const MediaTypeNames& n : kMediaTypeNames)
    if (keyword && std::strcmp(keyword, n.ippKeyword) == 0) return n.type;
  return std::nullopt;
}

const char* ippMediaType(MediaType type) {
  for (const MediaTypeNames& n : kMediaTypeNames)
    if (n.type == type) return n.ippKeyword;
  return kMediaTypeNames[0].ippKeyword;
}

int darknessLevel(int printDarkness, int configured) {
  int darkness = configured + printDarkness / 2;
  if (darkness < 0) darkness = 0;
  if (darkness > 100) darkness = 100;
  const int level = darkness / 20 + kLightest;  // 0..19, 20..39, 40..59, 60..79, 80..100
  return level > kDarkest ? kDarkest : level;
}

int boundedCopies(long long asked) {
  return static_cast<int>(asked < 1 ? 1 : asked > kMaxCopies ? kMaxCopies : asked);
}

void setCopies(JobOptions& o, long long count, bool collate) {
  const int copies = boundedCopies(count);
  o.collate = collate;
  o.copies = collate ? copies : 1;
  o.jobCopies = collate ? "1" : std::to_string(copies);
}

int printerCopies(const JobOptions& o) { return o.collate ? 1 : boundedCopies(std::atoll(o.jobCopies.c_str())); }
