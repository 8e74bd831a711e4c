// Sends one finished page file to the printer: page header, framed data
// chunks paced by drains, end of page.
#pragma once

#include "filter/job_settings.h"
#include "protocol/printer_link.h"

// How many failed checks for a page file before the wait gives up: about ten
// seconds at the usual step of 0.3 s (sleep_time 30000).
constexpr int kPageFileWaitChecks = 34;

// Waits for the final page file of pageNumber, sends it and ends the page at
// the printer. A page file that does not come or cannot be sent sets
// s.isCanceled; the page is still ended.
void sendOnePage(JobSettings& s, PrinterLink& link, int pageNumber);

// Streams the file in chunks of at most 4096 bytes, each
// "RasterObject.Data#<n>=" + n bytes + ";" followed by a drain. Returns 0
// when sent to its end (a read error ends it early), 3 when the file cannot
// be opened as a regular file or no buffer can be had.
int sendPageData(JobSettings& s, PrinterLink& link, const char* path);
