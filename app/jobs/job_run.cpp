#include "app/jobs/job_run.h"

#include <cstring>

#include "app/jobs/printer_data.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/printer_status.h"

namespace {

const char* deviceUri(pappl_job_t* job) { return papplPrinterGetDeviceURI(papplJobGetPrinter(job)); }

std::string spoolDirOf(PrinterData* printer) { return printer ? printer->spoolDir() : "/tmp/"; }

// PAPPL numbers jobs per printer: the page files of two printers' jobs of the
// same number must not meet in the one spool directory.
std::string pageFilesKey(pappl_job_t* job) {
  return std::to_string(papplPrinterGetID(papplJobGetPrinter(job))) + "." + std::to_string(papplJobGetID(job));
}

}  // namespace

void jobResolution(pappl_job_t* job, ipp_quality_t quality, int resolution[2]) {
  ipp_attribute_t* asked = papplJobGetAttribute(job, "printer-resolution");
  ipp_res_t units;
  if (asked) {
    resolution[0] = ippGetResolution(asked, 0, &resolution[1], &units);
    if (resolution[0] == 1200 && resolution[1] == 600) return;
  }
  resolution[0] = quality == IPP_QUALITY_HIGH ? 1200 : 600;
  resolution[1] = 600;
}

bool collateOf(pappl_job_t* job) {
  ipp_attribute_t* handling = papplJobGetAttribute(job, "multiple-document-handling");
  const char* value = handling ? ippGetString(handling, 0, nullptr) : nullptr;
  return !(value && std::strcmp(value, "separate-documents-uncollated-copies") == 0);
}

JobRun::JobRun(pappl_job_t* job, pappl_device_t* device, const JobOptions& options)
    : route_(job),
      job_(job),
      printer_(printerData(papplJobGetPrinter(job))),
      options_(options),
      files_(spoolDirOf(printer_), pageFilesKey(job)),
      link_(device, job, deviceUri(job)),
      print_(options_, files_, link_) {
  // The job counts the sheets the printer was sent in full (its own copies
  // and blank backs included), not the pages begun.
  print_.onPageSent = [job](const Page&, int sheets) { papplJobSetImpressionsCompleted(job, sheets); };
}

Outcome JobRun::start() {
  if (!files_.lock())
    return failure("ERROR: Cannot lock the job's page files in %s\n", spoolDirOf(printer_).c_str());
  const char* uri = deviceUri(job_);
  if (!hasBackChannel(uri) || (printer_ && !printer_->worthAsking())) return Outcome::Ok;

  pappl_printer_t* printer = papplJobGetPrinter(job_);
  auto seen = [&](std::optional<StatusAnswer> answer) {
    if (printer_) printer_->noteAnswer(answer.has_value());
    showPrinterState(printer, answer);
    if (answer && (answer->state == PrinterState::Waiting || answer->state == PrinterState::Busy))
      papplJobSetMessage(job_, "Waiting for the printer (its status %d)", answer->code);
  };
  switch (waitForPrinter(link_, seen)) {
    case Readiness::Ready: return Outcome::Ok;
    case Readiness::Canceled: return Outcome::Canceled;
    case Readiness::Stopped: return failure(msg::kPrinterStopped);
    case Readiness::Lost: break;
  }
  return Outcome::PrinterLost;
}

Outcome JobRun::finish() {
  const Outcome outcome = print_.finish();
  if (outcome != Outcome::Ok || link_.waitUntilTaken()) return outcome;
  if (link_.canceled()) return Outcome::Canceled;
  return Outcome::PrinterLost;
}

bool JobRun::settle(const Outcome& given) {
  if (given == Outcome::Ok) return true;
  if (settled_) return false;
  settled_ = true;
  // A connection the watch cut for a cancel ends the job as the cancel it is.
  const Outcome outcome = given == Outcome::PrinterLost && link_.canceled() ? Outcome(Outcome::Canceled) : given;
  switch (outcome.kind()) {
    case Outcome::Ok:
      break;
    case Outcome::PrinterLost:
      logf(msg::kPrinterLost);
      if (link_.stalled())
        papplJobSetMessage(job_, "The printer stopped taking data for %d seconds", stallLimitSeconds());
      else
        papplJobSetMessage(job_, "The printer went away (the connection to %s broke)", deviceUri(job_));
      break;
    case Outcome::Canceled:
    case Outcome::Failed:
      print_.cancel();
      if (papplJobIsCanceled(job_)) break;  // the user's: PAPPL says so
      if (outcome == Outcome::Failed)
        papplJobSetMessage(job_, "%s", outcome.reason().c_str());
      else
        papplJobSetMessage(job_, "The printer application shut down during the job");
      break;
  }
  files_.removeAll();
  return false;
}
