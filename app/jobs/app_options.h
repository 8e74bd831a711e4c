// What an IPP job asks for, as PAPPL hands it over (its print options and
// the vendor attributes), turned into the job layer's JobOptions through the
// rules both front ends share. Kept apart from PAPPL's callbacks so it can be
// checked on its own.
#pragma once

#include <optional>
#include <string>

#include <pappl/pappl.h>

#include "base/job_options.h"

// The vendor attributes: the screen ("fine", or "coarse" for the 4 x 4
// coarse screen, which has no darkness) and the scale in percent.
inline constexpr char kScreenAttr[] = "zebu-screen";
inline constexpr char kScaleAttr[] = "zebu-scale";
inline constexpr const char* kScreens[] = {"fine", "coarse"};  // the first is the default
inline constexpr const char* kCoarseScreenName = kScreens[1];

// Pixels of a length in hundredths of a millimetre at dpi, rounded.
constexpr int pagePixels(int hundredthsMm, int dpi) {
  return static_cast<int>((static_cast<long long>(hundredthsMm) * dpi + 1270) / 2540);
}

// The scale ratio of a zebu-scale value: the nearest step of the range;
// nothing for a value that is not a whole number within it.
std::optional<double> scaleRatioOf(const char* percent);

// one-sided, two-sided-short-edge, two-sided-long-edge.
Sides sidesOf(pappl_sides_t sides);

struct JobIdentity {
  int id = 0;
  std::string printer;
  // False when the client asked for uncollated copies: the printer makes them.
  bool collate = true;
};

// Why the job cannot print as it asks, one sentence: a zebu-scale,
// zebu-screen or media type the printer does not have (the job's own, or a
// default set where no request is checked); empty when it can. Such a job
// ends with the reason rather than print at some other setting.
std::string unsupportedSetting(const pappl_pr_options_t& options);

// xResolution: the pages' horizontal resolution (1200 means 1200 x 600 dpi).
// For options unsupportedSetting passes.
JobOptions jobOptionsFor(const pappl_pr_options_t& options, const JobIdentity& job, int xResolution);
