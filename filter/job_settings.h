// The job settings: one record per run, filled at start-up and handed to
// every step that needs it.
#pragma once

#include <string>

struct JobSettings {
  // From the command line.
  const char* PrinterName = nullptr;  // argv[0], the queue
  int JobId = 0;                      // atoi(argv[1])
  const char* JobIdChar = nullptr;    // argv[1]; only ever a plain decimal number
  std::string jobCopies;              // copies text for the job header; always a plain number
  int copies = 0;                     // how many times the filter sends the pages itself

  // From the PPD's marked choices. Texts point into the open PPD or at constants.
  const char* media_type = nullptr;
  int isMediaType = 0;         // 0 plain .. 5 thicker
  const char* pageSize = "A4"; // replaced by the classified size of every page
  const char* InputSlot = nullptr;
  int isInputSlot = 0;         // always 0
  const char* Duplex = nullptr;
  int isDuplex = 0;            // 0 one-sided, 1 DuplexTumble, 2 DuplexNoTumble
  int imageDarkness_type = 0;  // 0 off, 1 lightest .. 5 darkest
  int quality_type = 0;        // 0 600 dpi, 1 1200 x 600 dpi
  int collate = 1;             // 1: the filter sends collated copies itself
  double ratio = 1.0;          // scale factor for every page

  // The page being processed.
  int pageWidth = 0;   // pixels; padded to a multiple of 8 by the page header
  int pageHeight = 0;
  const char* paperSizeExtract = nullptr;

  // Job control and fixed settings.
  int isCanceled = 0;
  int Flag_Lock = 0;
  const char* appleLanguage = "zh-Hans";
  int sleep_time = 30000;  // page file wait step, in units of 10 microseconds
  int ClusterWidth = 128;
  int ClusterHeight = 128;

  // Where page files live. Fixed for the filter; the tests point it elsewhere.
  std::string spoolDir = "/var/spool/cups/tmp/";
  // Highest page number that may have a page file, so that every exit removes them.
  int pageFilesMade = 0;
};
