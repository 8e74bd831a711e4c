// One job of the printer application from its start to its end, over the
// job layer's PrintJob: the page files in the application's spool
// directory, the link over the PAPPL device, the job's log lines routed to
// the job's log, and the job's top, which alone acts on an outcome.
#pragma once

#include <string>

#include <pappl/pappl.h>

#include "app/device_link.h"
#include "base/job_options.h"
#include "base/log.h"
#include "base/outcome.h"
#include "job/print_job.h"
#include "pagefile/page_files.h"

// Routes the calling thread's log lines to a PAPPL log while it lives.
class LogRoute {
 public:
  explicit LogRoute(pappl_job_t* job);
  explicit LogRoute(pappl_printer_t* printer);
  ~LogRoute() { setThreadLogSink(nullptr, nullptr); }
  LogRoute(const LogRoute&) = delete;
  LogRoute& operator=(const LogRoute&) = delete;
};

// Printers that did not answer Status? are not asked again for a while
// (kQuietSeconds): each unanswered query holds the job or the client
// asking for the printer's state for PAPPL's 10 s read time-out.
inline constexpr int kQuietSeconds = 300;
bool worthAsking(const char* deviceUri);
// Notes the query's answer category (6: none came).
void noteAnswer(const char* deviceUri, int category);

// The printer's answer to Status? as printer-state-reasons: the query
// layer's categories mapped to the nearest standard reasons.
void showStatusCategory(pappl_printer_t* printer, int category);

class JobRun {
 public:
  JobRun(pappl_job_t* job, pappl_device_t* device, const JobOptions& options, const std::string& spoolDir);
  ~JobRun();
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Before anything is sent: the job's page file lock, and the printer's
  // state through Status? (waiting while it reports a condition it can wait
  // out). A connection that turns out dead, or that the last job on the
  // device lost, is opened afresh once. False
  // when the job cannot go on; the reason is the job's message.
  bool start();

  PrintJob& print() { return print_; }
  JobOptions& options() { return options_; }
  bool canceled() { return link_.canceled(); }

  // The job's top: Ok goes on (true); a cancel is told to the printer; a
  // lost printer or a page that could not be made fails the job with its
  // reason. The page files are gone whenever it returns false.
  bool settle(Outcome outcome);
  bool settled() const { return settled_; }

 private:
  // A fresh connection when the one PAPPL kept open from the last job is dead.
  bool reconnect();

  LogRoute route_;
  pappl_job_t* job_;
  pappl_device_t* own_ = nullptr;  // that connection, closed with the run
  JobOptions options_;
  PageFiles files_;
  DeviceLink link_;
  PrintJob print_;
  bool settled_ = false;
};

// The job's resolution: printer-resolution when the job names one the
// printer has, else 1200 x 600 dpi for print-quality high and 600 x 600 dpi
// for draft and normal (PAPPL would take the middle of the list, 1200).
void jobResolution(pappl_job_t* job, ipp_quality_t quality, int resolution[2]);

// The job the calling thread is working on, for cancel checks that take no context.
bool currentJobCanceled();

// PAPPL's raster callbacks: PWG and Apple raster, JPEG and PNG arrive here
// as 8-bit gray rows.
bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Where page files go: the application's spool directory, ending in '/'.
// Set once before the system runs.
void setPageFileDirectory(const std::string& dir);
const std::string& pageFileDirectory();
