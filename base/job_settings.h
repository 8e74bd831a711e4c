// The rules that turn what a job asks for into JobOptions, the same whoever
// asked: the filter reads the PPD's choices, the printer application the IPP
// job's attributes; both name the same settings and go through these.
#pragma once

#include <optional>

#include "base/job_options.h"

// Scale, in percent: the steps the family offers.
inline constexpr int kScaleMinPercent = 50, kScaleMaxPercent = 150, kScaleStepPercent = 10;
// The ratio of a step (the exact decimal literal, not a sum of steps);
// nothing for a percentage that is not a step.
std::optional<double> scaleRatio(int percent);
// The step nearest to a percentage within the range; nothing outside it.
std::optional<int> nearestScaleStep(long percent);

// The paper types by the names each front end offers them under.
struct MediaTypeNames {
  MediaType type;
  const char* ppdChoice;    // the PPD's MediaType choice
  const char* ippKeyword;   // the IPP media-type keyword
};
inline constexpr MediaTypeNames kMediaTypeNames[] = {
    {MediaType::Plain, "Plain", "stationery"},
    {MediaType::Thick, "Thick", "stationery-heavyweight"},
    {MediaType::Thin, "Thin", "stationery-lightweight"},
    {MediaType::Card, "Card", "cardstock"},
    {MediaType::Envelope, "Envelope", "envelope"},
    {MediaType::Thicker, "Thicker", "cardboard"},
};
std::optional<MediaType> mediaTypeFromPpd(const char* choice);
std::optional<MediaType> mediaTypeFromIpp(const char* keyword);
const char* ippMediaType(MediaType type);

// The darkness levels of the fine screen: the printer's own setting
// (0 .. 100) moved by half the job's print-darkness (-100 .. 100), in five
// bands of 20. With the setting at 50, -100, -50, 0, 50, 100 give 1 .. 5.
int darknessLevel(int printDarkness, int configured);

// The copies a job may ask for: CUPS' default MaxCopies.
inline constexpr int kMaxCopies = 9999;
// The copies a job gets for a count asked: 1 .. kMaxCopies, a count outside
// brought to the nearer end, so that neither the printer nor the copies loop
// ever sees a count CUPS would not allow.
int boundedCopies(long long asked);
// The copies rule: collated copies are made by sending the pages again, and
// the printer prints each once; uncollated ones by the printer from its
// Copies= item. count is bounded first.
void setCopies(JobOptions& options, long long count, bool collate);
// How many sheets the printer prints of each page it is sent: its own
// (uncollated) copies; 1 when the pages are sent again for every copy.
int printerCopies(const JobOptions& options);
