// Sends one finished page file to the printer: page header, framed data
// chunks paced by drains, end of page.
#pragma once

#include <string>

#include "base/job_options.h"
#include "base/outcome.h"
#include "base/page.h"
#include "protocol/printer_link.h"

// How many failed checks for a page file before the wait gives up: about ten
// seconds at the usual step of 0.3 s (sleep_time 30000).
constexpr int kPageFileWaitChecks = 34;

// Waits for the page's file, sends its header and data, and ends the page at
// the printer. A page file that does not come or cannot be opened still ends
// the page and then cancels the job.
Outcome sendOnePage(PrinterLink& link, const JobOptions& options, const Page& page);

// Streams the file in chunks of at most 4096 bytes, each
// "RasterObject.Data#<n>=" + n bytes + ";" followed by a drain. opened is
// false when the file cannot be opened as a regular file or no buffer can be
// had; then nothing is sent. A read error ends the data early; what was sent
// stands. A cancel is honoured between chunks, never inside one.
Outcome sendPageData(PrinterLink& link, const std::string& path, bool& opened);
