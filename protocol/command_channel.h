// Commands to the printer. The query layer over the back channel builds on
// it (printer_status.h).
#pragma once

#include "base/outcome.h"
#include "protocol/printer_link.h"

// sendCmd's result when the command could not be written: the printer is gone.
constexpr int kPrinterGone = -1;

// Writes the command as it is, then drains; returns the side-channel status
// of the drain, or kPrinterGone.
int sendCmd(PrinterLink& link, const char* command);
// The same at a safe point of the job: a cancelled job sends nothing more.
Outcome command(PrinterLink& link, const char* command);
