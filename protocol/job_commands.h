// The commands that frame a job and describe it to the printer.
#pragma once

#include "filter/job_settings.h"
#include "protocol/printer_link.h"

void startOfJob(JobSettings& s, PrinterLink& link);
// Resolution, paper type, sides, copies and paper source check, as one command.
void sendJobHeader(JobSettings& s, PrinterLink& link);
// Paper size and raster size of the current page, as one command. Pads
// s.pageWidth up to whole bytes and keeps it so, for the blank page and the
// next header.
void sendPageHeader(JobSettings& s, PrinterLink& link);
void endOfPage(JobSettings& s, PrinterLink& link);
void endOfJob(JobSettings& s, PrinterLink& link);
