#include "app/documents/document_filter.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/jobs/app_options.h"
#include "app/jobs/job_run.h"
#include "app/documents/render_child.h"
#include "base/outcome.h"
#include "job/raster_job.h"

namespace {

int environmentSeconds(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const long value = text && *text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 && value <= 86400 ? static_cast<int>(value) : fallback;
}

// How long Ghostscript may go without producing any raster: a page that
// takes longer is taken for a program that never ends (the measured worst
// real page took 21 s at 1200 x 600 dpi).
int renderIdleSeconds() { return environmentSeconds("ZEBU_RENDER_IDLE_SECONDS", 180); }

RenderLimits renderLimits() {
  RenderLimits limits;
  limits.cpuSeconds = static_cast<unsigned>(environmentSeconds("ZEBU_RENDER_CPU_SECONDS", 900));
  return limits;
}

// Ghostscript writing 8-bit gray CUPS raster of the document to its output.
std::vector<std::string> ghostscript(const char* document, const pappl_pr_options_t& o) {
  const int xdpi = o.printer_resolution[0] > 0 ? o.printer_resolution[0] : 600;
  const int ydpi = o.printer_resolution[1] > 0 ? o.printer_resolution[1] : 600;
  const double widthPt = o.media.size_width * 72.0 / 2540.0, heightPt = o.media.size_length * 72.0 / 2540.0;
  std::vector<std::string> args = {
      "gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sstdout=%stderr", "-sDEVICE=cups", "-dcupsColorSpace=18",
      "-dcupsBitsPerColor=8", "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi),
      "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPt), "-dDEVICEHEIGHTPOINTS=" + std::to_string(heightPt),
      "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=%stdout"};
  // page-ranges (PAPPL takes one range): Ghostscript renders those pages
  // alone, of PDF and PostScript alike; past the document's end, none.
  if (o.first_page > 1) args.push_back("-dFirstPage=" + std::to_string(o.first_page));
  if (o.last_page < static_cast<unsigned>(INT_MAX)) args.push_back("-dLastPage=" + std::to_string(o.last_page));
  args.insert(args.end(), {"-f", document});
  return args;
}

}  // namespace

bool printDocument(pappl_job_t* job, pappl_device_t* device, void*) {
  PrintOptions options(job, 0);
  if (!options.get()) return false;
  const char* document = papplJobGetFilename(job);
  if (!document) {
    papplJobSetMessage(job, "The job's document is gone");
    return false;
  }
  jobResolution(job, options.get()->print_quality, options.get()->printer_resolution);
  const JobIdentity identity{papplJobGetID(job), papplPrinterGetName(papplJobGetPrinter(job)), collateOf(job)};
  JobRun run(job, device, jobOptionsFor(*options.get(), identity, options.get()->printer_resolution[0]));
  const std::string unsupported = unsupportedSetting(*options.get());
  if (!run.settle(unsupported.empty() ? run.start() : failure("ERROR: %s\n", unsupported.c_str())))
    return run.answer();

  RenderChild gs("Ghostscript", ghostscript(document, *options.get()), renderLimits());
  if (!gs.started())
    return run.settle(failure("ERROR: Cannot start Ghostscript (gs) to render the document: %s\n",
                              gs.finish().reason.c_str())) ||
           run.answer();
  Outcome outcome;
  {
    RasterInput raster(gs.output(), run.cancelWatch(), renderIdleSeconds());
    outcome = printRasterPages(raster, run.print());
    if (raster.idledOut())
      gs.stop("Ghostscript produced nothing for " + std::to_string(raster.idleSeconds()) + " seconds");
  }
  if (outcome != Outcome::Ok) gs.stop();
  const RenderEnd end = gs.finish();
  if (outcome == Outcome::Ok && !end.ok()) {
    const int pages = run.print().pageCount();
    outcome = pages == 0 ? failure("ERROR: The document could not be rendered: %s\n", end.reason.c_str())
                         : failure("ERROR: The document could not be rendered in full: it stopped after page %d: %s\n",
                                   pages, end.reason.c_str());
  }
  if (outcome == Outcome::Ok) outcome = run.finish();
  return run.settle(outcome) || run.answer();
}
