// raster2jbig: the CUPS filter for the printer family. CUPS starts it once
// per document with the standard filter arguments and the raster on standard
// input or in the file named by the seventh argument.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>

#include "base/log.h"
#include "base/messages.h"
#include "filter/cancel_signal.h"
#include "filter/job_start.h"
#include "job/print_job.h"
#include "job/raster_job.h"
#include "pagefile/page_files.h"
#include "protocol/printer_link.h"

namespace {

// The back and side channels live on fds 3 and 4. When a caller left them
// closed, /dev/null stands in, so that no descriptor the filter opens lands
// there and libcups answers at once instead of waiting or spinning.
void guardChannelFds() {
  for (int fd : {3, 4}) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// The cancelled job: the printer is told, then the spooler.
int cancelJob(const JobOptions& options, PrintJob& job, PageFiles& files) {
  job.cancel();
  const int result = cupsCancelJob(options.PrinterName.c_str(), options.JobId);
  logf(msg::kCancelJobResult, result);
  logf(msg::kCancelJobError, cupsLastErrorString());
  files.removeAll();
  return 0;
}

// The one place a job ends; every outcome leaves no page file behind. A
// failure has logged its ERROR line already and is cancelled like a cancel.
int endJob(const Outcome& outcome, const JobOptions& options, PrintJob& job, PageFiles& files) {
  switch (outcome.kind()) {
    case Outcome::Ok:
      break;
    case Outcome::Canceled:
    case Outcome::Failed:
      return cancelJob(options, job, files);
    case Outcome::PrinterLost:
      logf(msg::kPrinterLost);
      break;
  }
  files.removeAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  guardChannelFds();  // first: every descriptor opened later must stay off 3 and 4
  installCancelRoute();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf(msg::kVersion, R2J_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(msg::kUsage, "raster2jbig");
    std::fputs(msg::kHelp, stdout);
    return 0;
  }
  if (argc < 6) {
    logf(msg::kUsage, argc > 0 ? argv[0] : "raster2jbig");
    return 1;
  }

  FilterStart start;
  if (std::optional<int> status = readJobOptions(argc, argv, start)) return *status;
  const JobOptions& options = start.options;

  int rasterFd = STDIN_FILENO;
  if (start.rasterFile) {
    rasterFd = open(start.rasterFile, O_RDONLY | O_CLOEXEC);
    if (rasterFd < 0) {
      logf(msg::kCannotOpenRaster, start.rasterFile, std::strerror(errno));
      return 1;
    }
  }

  PageFiles files(start.spoolDir, options.JobIdChar);
  if (!files.lock() && errno == EWOULDBLOCK) {
    logf(msg::kJobLocked, options.JobIdChar.c_str(), start.spoolDir.c_str());
    return 1;
  }

  const CancelWatch cancel{[](void*) { return cancelRequested(); }, nullptr, cancelWakeFd()};
  CupsPrinterLink link(cancel);
  RasterInput raster(rasterFd, cancel);
  PrintJob job(options, files, link);
  // CUPS counts pages from these lines; a copy the printer makes counts too.
  job.onPageSent = [](const Page& page, int sheets) { logf(msg::kPageAccounting, page.number, sheets); };
  const Outcome outcome = printRaster(raster, job);
  return endJob(outcome, options, job, files);
}
