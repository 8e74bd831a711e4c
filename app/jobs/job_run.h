// One job of the printer application over the job layer's PrintJob: the
// page files in the application's spool directory, the link over the PAPPL
// device, the job's log lines in the job's log, and the job's top, which
// alone acts on an outcome and decides what the user sees.
#pragma once

#include <pappl/pappl.h>

#include "app/jobs/device_link.h"
#include "app/jobs/job_log.h"
#include "base/job_options.h"
#include "base/outcome.h"
#include "job/print_job.h"
#include "pagefile/page_files.h"

class PrinterData;

class JobRun {
 public:
  JobRun(pappl_job_t* job, pappl_device_t* device, const JobOptions& options);
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Before anything is sent: the job's page file lock, and the printer's
  // state through Status? (waiting while it reports a condition it waits
  // out). The connection is the one PAPPL hands over: it opens a new one
  // for a connection the printer closed since the last job, waiting a while
  // for a printer that is off. Anything but Ok goes to settle().
  Outcome start();

  PrintJob& print() { return print_; }
  const JobOptions& options() const { return options_; }
  // After the last page: the job's end at the printer, and the wait until
  // the printer has taken its last byte; only then is the job complete.
  Outcome finish();
  // The job's cancel, for waits outside the link (a renderer's output).
  CancelWatch cancelWatch() const {
    return {[](void* job) { return jobStopped(static_cast<pappl_job_t*>(job)); }, job_, -1};
  }
  bool canceled() { return link_.canceled(); }

  // The job's top. Ok goes on (true). Otherwise the job ends (false) with
  // its page files removed: a job the printer had begun is cancelled there
  // (between pages or chunks, so the stream stays well formed); a user's
  // cancel ends canceled, a failure or a lost printer aborted with its reason
  // as the job's message.
  bool settle(const Outcome& outcome);
  bool settled() const { return settled_; }
  // What a PAPPL callback answers once the job has ended: true for a user's
  // cancel, which PAPPL ends as canceled itself (a false would mark it
  // aborted on the way there), false for a failure.
  bool answer() { return !settled_ || papplJobIsCanceled(job_); }

 private:
  LogRoute route_;
  pappl_job_t* job_;
  PrinterData* printer_;
  const JobOptions options_;
  PageFiles files_;
  // The printer's connection, this job's alone while the run lives: PAPPL
  // starts one job at a time on a printer (patch 0012).
  DeviceLink link_;
  PrintJob print_;
  bool settled_ = false;
};

// A filter's print options for a document of `pages` pages (0: not known), owned.
class PrintOptions {
 public:
  PrintOptions(pappl_job_t* job, int pages) : options_(papplJobCreatePrintOptions(job, pages, false)) {}
  ~PrintOptions() {
    if (options_) papplJobDeletePrintOptions(options_);
  }
  PrintOptions(const PrintOptions&) = delete;
  PrintOptions& operator=(const PrintOptions&) = delete;
  pappl_pr_options_t* get() const { return options_; }

 private:
  pappl_pr_options_t* options_;
};

// The job's resolution: printer-resolution when the job names one the
// printer has, else 1200 x 600 dpi for print-quality high and 600 x 600 dpi
// for draft and normal (PAPPL would take the middle of the list, 1200).
void jobResolution(pappl_job_t* job, ipp_quality_t quality, int resolution[2]);

// Whether the client asked for uncollated copies of a multi-page document.
bool collateOf(pappl_job_t* job);
