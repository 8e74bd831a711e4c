// What the job asked for: the queue, the job id, the copies and the printer
// choices, read once when the job starts (from the filter's arguments, the
// job's options and the PPD, or from an IPP job) and not changed afterwards.
// Both front ends fill it through the rules in base/job_settings.h.
#pragma once

#include <string>

// The paper types, in the order of the printer's job header codes.
enum class MediaType { Plain, Thick, Thin, Card, Envelope, Thicker };
enum class Sides { OneSided, TwoSidedShortEdge, TwoSidedLongEdge };
enum class Resolution { Dpi600, Dpi1200x600 };

// imageDarkness_type: the coarse 4 x 4 screen, which has no darkness, or the
// fine screen at a level from the lightest to the darkest.
inline constexpr int kCoarseScreen = 0;
inline constexpr int kLightest = 1, kDarkest = 5;

// The fields carry the filter's own fixed names for its job settings, in
// the mixed styles they have always had (PrinterName, isMediaType,
// imageDarkness_type, sleep_time); they are kept as they are. Names added
// anywhere else follow the project's style (lowerCamelCase members and
// functions, kConstants).
struct JobOptions {
  std::string PrinterName;       // the queue, for the spooler's cancel
  int JobId = 0;                 // 1 .. INT_MAX
  std::string JobIdChar;         // the job id as text; it names the page files
  std::string jobCopies = "1";   // copies the printer is told to make, as text
  int copies = 1;                // how many times the pages are sent (collated copies)
  bool collate = true;           // the pages are sent again for every copy

  MediaType isMediaType = MediaType::Plain;
  int isInputSlot = 0;           // the tray check: 0 automatic (the only one offered), 1 manual, 2 tray 1
  Sides isDuplex = Sides::OneSided;
  double ratio = 1.0;            // scale factor for every page, 0.5 .. 1.5
  int imageDarkness_type = kCoarseScreen;
  Resolution quality_type = Resolution::Dpi600;

  std::string appleLanguage = "zh-Hans";  // language of the INFO messages
  int sleep_time = 30000;        // page file wait step, in units of 10 microseconds
};
