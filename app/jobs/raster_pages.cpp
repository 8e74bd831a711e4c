#include "app/jobs/raster_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/app_options.h"
#include "app/jobs/job_run.h"
#include "base/log.h"
#include "base/outcome.h"
#include "job/raster_format.h"

namespace {

// A raster job: its run (made with the first page) and the page in hand.
struct RasterJob {
  pappl_job_t* job;
  pappl_device_t* device;
  JobIdentity identity;
  bool rasterDocument = false;  // PWG or Apple raster, streamed by its client
  std::unique_ptr<JobRun> run;
  int width = 0, height = 0;  // the page as sent: the media's size
  int sourceWidth = 0;        // bytes of a row as it comes
  int sourceHeight = 0;
  int rows = 0;
  bool inverted = false;      // 8-bit black (K): 255 is black
  std::vector<uint8_t> row;   // a padded, cut or inverted row
  bool skipping = false;      // the page in hand lies outside page-ranges
  int skipped = 0;            // pages left out so
};

RasterJob* rasterJobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

bool within(int value, int target) {
  const int slack = target / 100 + 1;
  return value >= target - slack && value <= target + slack;
}

// The verdict on the page as it comes (PAPPL hands on a PWG or Apple raster
// page's own header). The first page sets the job's resolution; every later
// one must be at it.
RasterVerdict pageVerdict(const RasterJob& r, const cups_page_header2_t& h) {
  std::optional<Resolution> job;
  if (r.run) job = r.run->options().quality_type;
  return rasterVerdict(h, job);
}

// Ends the job on a page that cannot be printed: the reason is the job's message.
bool refusePage(RasterJob& r, const std::string& why) {
  papplLogJob(r.job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  if (r.run) return r.run->settle(Outcome::failed(why)) || r.run->answer();
  papplJobSetMessage(r.job, "%s", why.c_str());
  papplJobSetReasons(r.job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
  return false;
}

}  // namespace

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  auto raster = std::make_unique<RasterJob>();
  raster->job = job;
  raster->device = device;
  raster->identity = JobIdentity{papplJobGetID(job), papplPrinterGetName(papplJobGetPrinter(job)), collateOf(job)};
  const char* format = papplJobGetFormat(job);
  raster->rasterDocument =
      format && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
  papplJobSetData(job, raster.release());
  return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
  RasterJob* r = rasterJobOf(job);
  if (!r) return false;
  // PAPPL counts a page as printed when it starts; the job counts the pages
  // the printer was sent in full instead (copies and blank backs included).
  papplJobSetImpressionsCompleted(job, -1);
  if (r->run && r->run->settled()) return r->run->answer();
  // page-ranges: a streamed raster document's pages outside the range are
  // read and left out. (Ghostscript renders the range alone of PDF and
  // PostScript, so their pages come numbered afresh.)
  r->skipping = r->rasterDocument && (page < options->first_page || page > options->last_page);
  if (r->skipping) {
    ++r->skipped;
    return true;
  }
  const cups_page_header2_t& h = options->header;
  const RasterVerdict verdict = pageVerdict(*r, h);
  if (!verdict.prints()) return refusePage(*r, verdict.fault);
  if (!r->run) {
    r->run = std::make_unique<JobRun>(job, r->device,
                                      jobOptionsFor(*options, r->identity, static_cast<int>(h.HWResolution[0])));
    const std::string unsupported = unsupportedSetting(*options);
    if (!r->run->settle(unsupported.empty() ? r->run->start() : failure("ERROR: %s\n", unsupported.c_str())))
      return r->run->answer();
  }
  r->inverted = verdict.inverted;
  r->sourceWidth = static_cast<int>(h.cupsBytesPerLine);
  r->width = static_cast<int>(h.cupsWidth);
  r->height = static_cast<int>(h.cupsHeight);
  r->sourceHeight = r->height;
  const int mediaWidth = pagePixels(options->media.size_width, h.HWResolution[0]);
  const int mediaHeight = pagePixels(options->media.size_length, h.HWResolution[1]);
  if (mediaWidth > 0 && mediaHeight > 0 && !(within(r->width, mediaWidth) && within(r->height, mediaHeight))) {
    logf("DEBUG: page of %dx%d taken at the media's %dx%d\n", r->width, r->height, mediaWidth, mediaHeight);
    r->width = mediaWidth;
    r->height = mediaHeight;
  }
  const bool asIs = r->width == r->sourceWidth && !r->inverted;
  r->row.assign(asIs ? 0 : static_cast<size_t>(r->width), 255);
  r->rows = 0;
  return r->run->settle(r->run->print().beginPage(r->width, r->height)) || r->run->answer();
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
  RasterJob* r = rasterJobOf(job);
  if (r && r->skipping) return true;
  if (!r || !r->run) return false;
  if (r->run->settled() || r->rows >= r->height) return r->run->answer();
  if (r->row.empty()) {
    r->run->print().pushRow(line);
  } else {
    // The row holds sourceWidth bytes, checked against the page's width.
    const size_t n = static_cast<size_t>(std::min(r->width, r->sourceWidth));
    if (r->inverted)
      std::transform(line, line + n, r->row.begin(), [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
    else
      std::memcpy(r->row.data(), line, n);
    r->run->print().pushRow(r->row.data());
  }
  ++r->rows;
  return true;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  RasterJob* r = rasterJobOf(job);
  if (r && r->skipping) return true;
  if (!r || !r->run) return false;
  if (r->run->settled()) return r->run->answer();
  if (r->run->canceled()) return r->run->settle(Outcome::Canceled) || r->run->answer();
  // Rows that never came are white, as in the filter: below a page shorter
  // than its media, and, with a warning, where the document's data ended
  // inside the page (PAPPL hands over every row a page has otherwise).
  const bool cutShort = r->rows < std::min(r->height, r->sourceHeight);
  return r->run->settle(r->run->print().endPage(cutShort)) || r->run->answer();
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<RasterJob> r(rasterJobOf(job));
  papplJobSetData(job, nullptr);
  if (r && !r->run && r->skipped > 0) return true;  // no page in page-ranges: nothing to print
  if (!r || !r->run) return false;
  if (r->run->settled()) return r->run->answer();  // ended already, its reason given
  if (r->run->canceled()) return r->run->settle(Outcome::Canceled) || r->run->answer();
  return r->run->settle(r->run->finish()) || r->run->answer();
}
