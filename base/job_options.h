// What the job asked for: the queue, the job id, the copies and the printer
// choices, read once when the job starts (from the filter's arguments, the
// job's options and the PPD, or from an IPP job) and not changed afterwards.
#pragma once

#include <string>

struct JobOptions {
  std::string PrinterName;       // the queue, for the spooler's cancel
  int JobId = 0;                 // 1 .. INT_MAX
  std::string JobIdChar;         // the job id as text; it names the page files
  std::string jobCopies = "1";   // copies the printer is told to make, as text
  int copies = 1;                // how many times the pages are sent (collated copies)

  int isMediaType = 0;           // 0 plain, 1 thick, 2 thin, 3 card, 4 envelope, 5 thicker
  std::string pageSize = "A4";   // the size asked for; each page is then named by its own size
  int isInputSlot = 0;           // always 0: automatic tray
  int isDuplex = 0;              // 0 one-sided, 1 short edge (tumble), 2 long edge
  int collate = 1;               // 1: the pages are sent again for every copy
  double ratio = 1.0;            // scale factor for every page, 0.5 .. 1.5
  int imageDarkness_type = 0;    // 0 coarse screen, 1 lightest .. 5 darkest
  int quality_type = 0;          // 0 600 x 600 dpi, 1 1200 x 600 dpi

  std::string appleLanguage = "zh-Hans";  // language of the INFO messages
  int sleep_time = 30000;        // page file wait step, in units of 10 microseconds
};
