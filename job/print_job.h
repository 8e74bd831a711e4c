// One print job from its first page to its end. Pages are pushed in row by
// row; each is stored as a page file and sent as soon as it is complete, the
// job being opened at the printer with the first one. finish() evens out a
// two-sided job with a blank page, sends the further collated copies and
// closes the job.
//
// Every step returns an Outcome. Anything but Ok ends the job: the caller
// stops and hands it to the job's top, which alone tells the printer and the
// spooler and removes the page files.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/job_options.h"
#include "base/outcome.h"
#include "base/page.h"
#include "job/page_pipeline.h"
#include "pagefile/page_files.h"
#include "protocol/printer_link.h"

class PrintJob {
 public:
  PrintJob(const JobOptions& options, PageFiles& files, PrinterLink& link)
      : options_(options), files_(files), link_(link), pipeline_(options, files) {}

  // The next page, width x height pixels of 8-bit gray (0 black).
  Outcome beginPage(int width, int height);
  void pushRow(const uint8_t* row) { pipeline_.pushRow(row); }
  // Stores the page and sends it; a page whose rows were cut short by a
  // cancel is never sent. Rows that never came are white, with a warning
  // when warnShort (the page's data ended inside it).
  Outcome endPage(bool warnShort = true);
  // After the last page: blank back page, collated copies, EndOfJob.
  Outcome finish();

  bool canceled() { return link_.canceled(); }
  // Pages converted so far.
  int pageCount() const { return static_cast<int>(pages_.size()); }
  // Whether the printer has been told the job started.
  bool opened() const { return opened_; }
  // Ends a cancelled or failed job at the printer: the user is told, and the
  // printer hears "CancelJob?", also before the job's start (it follows the
  // status queries then, and whatever part of a command went out before).
  void cancel();
  const JobOptions& options() const { return options_; }
  // Called for every page the printer has been sent in full, copies and the
  // blank back page included, with the sheets it prints of it: its own
  // uncollated copies make several.
  std::function<void(const Page&, int sheets)> onPageSent;

 private:
  Outcome send(const Page& page);

  const JobOptions& options_;
  PageFiles& files_;
  PrinterLink& link_;
  PagePipeline pipeline_;
  std::vector<Page> pages_;
  bool opened_ = false;
};
