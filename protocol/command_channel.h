// Commands to the printer, the query layer over the back channel, and what
// the printer hears when a job is cancelled.
#pragma once

#include <string>

#include "base/outcome.h"
#include "protocol/printer_link.h"

// sendCmd's result when the command could not be written: the printer is gone.
constexpr int kPrinterGone = -1;

// Writes the command as it is, then drains; returns the side-channel status
// of the drain, or kPrinterGone.
int sendCmd(PrinterLink& link, const char* command);
// The same at a safe point of the job: a cancelled job sends nothing more.
Outcome command(PrinterLink& link, const char* command);

// Sends a query and returns its response code (see askPrinter), or 6 when
// no answer came.
int cmdInteraction(PrinterLink& link, const char* command);
// The status category of a response code: the number of its PrinterState.
int decodeStatusCode(unsigned int code);

// Waits, 3 s between queries, until the printer is ready (Ok); an error the
// printer cannot wait out, or silence, fails the job.
Outcome checkStatus(PrinterLink& link);
// Locks the printer (Flag_Lock = 1); five unanswered queries fail the job.
Outcome lockPrinter(PrinterLink& link, int& Flag_Lock);
// Unlocks it (Flag_Lock = 0); gives up quietly after five unanswered queries.
Outcome unLockPrinter(PrinterLink& link, int& Flag_Lock);

// What the printer is told of a cancelled job: the cancel message for the
// user, then "CancelJob?". Sent whatever the state of the link.
void cancelAtPrinter(PrinterLink& link, const std::string& appleLanguage);
