// The commands that frame a job and describe it to the printer.
#pragma once

#include "base/job_options.h"
#include "base/outcome.h"
#include "base/page.h"
#include "protocol/printer_link.h"

// The width the printer is told: whole bytes of the bilevel page.
constexpr int paddedWidth(int width) { return (width + 7) / 8 * 8; }

Outcome startOfJob(PrinterLink& link);
// Resolution, paper type, sides, copies and paper source check, as one command.
Outcome sendJobHeader(PrinterLink& link, const JobOptions& options);
// The page's paper size and raster size, as one command.
Outcome sendPageHeader(PrinterLink& link, const JobOptions& options, const Page& page);
Outcome endOfPage(PrinterLink& link);
Outcome endOfJob(PrinterLink& link, const JobOptions& options);
