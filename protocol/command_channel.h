// Commands to the printer, the query layer over the back channel, and the
// cancel path.
#pragma once

#include "filter/job_settings.h"
#include "protocol/printer_link.h"

// The message-language rule for every INFO message: English when
// appleLanguage starts with "en", Chinese when with "zh", else nothing.
void writeInfo(const JobSettings& s, const char* english, const char* chinese);
// The same with one integer filled into both wordings (a "%d" in each).
void writeInfo(const JobSettings& s, const char* english, const char* chinese, int number);

// Writes the command, flushes and drains; returns the side-channel status.
// A pending SIGTERM is honoured first (cancelJob), so nothing follows it.
int sendCmd(JobSettings& s, PrinterLink& link, const char* command);
// Sends a query and returns its response code, or 6 when no answer came.
int cmdInteraction(JobSettings& s, PrinterLink& link, const char* command);
int decodeStatusCode(unsigned int code);
void checkStatus(JobSettings& s, PrinterLink& link);
void lockPrinter(JobSettings& s, PrinterLink& link);
void unLockPrinter(JobSettings& s, PrinterLink& link);

// Tells the printer and the spooler that the job is cancelled, removes the
// job's page files and ends the process with status 0.
[[noreturn]] void cancelJob(JobSettings& s, PrinterLink& link);
// Runs cancelJob when SIGTERM has arrived; returns otherwise.
void honourCancel(JobSettings& s, PrinterLink& link);
