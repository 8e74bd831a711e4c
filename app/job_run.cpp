#include "app/job_run.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_options.h"
#include "base/language.h"
#include "protocol/command_channel.h"

namespace {

thread_local pappl_job_t* tCurrentJob = nullptr;
std::string gPageFileDir = "/tmp/";

pappl_loglevel_t levelOf(const char* line) {
  if (std::strncmp(line, "ERROR:", 6) == 0) return PAPPL_LOGLEVEL_ERROR;
  if (std::strncmp(line, "WARNING:", 8) == 0) return PAPPL_LOGLEVEL_WARN;
  if (std::strncmp(line, "INFO:", 5) == 0) return PAPPL_LOGLEVEL_INFO;
  return PAPPL_LOGLEVEL_DEBUG;
}

// The job layer's lines end in a newline; PAPPL's log adds its own.
std::string trimmed(const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void toJobLog(void* context, const char* line) {
  papplLogJob(static_cast<pappl_job_t*>(context), levelOf(line), "%s", trimmed(line).c_str());
}

void toPrinterLog(void* context, const char* line) {
  papplLogPrinter(static_cast<pappl_printer_t*>(context), levelOf(line), "%s", trimmed(line).c_str());
}

constexpr pappl_preason_t kStatusReasons = PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;

// The query layer's categories: 1 ready, 5 a condition the printer waits
// out, 9 busy, 4 and 7 stopped until someone sees to it, 6 no answer.
pappl_preason_t reasonsOf(int category) {
  switch (category) {
    case 5: return PAPPL_PREASON_OTHER;
    case 4:
    case 7: return PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;
    default: return PAPPL_PREASON_NONE;  // ready, busy, or no back channel: taken for ready
  }
}

bool collateOf(pappl_job_t* job) {
  ipp_attribute_t* handling = papplJobGetAttribute(job, "multiple-document-handling");
  const char* value = handling ? ippGetString(handling, 0, nullptr) : nullptr;
  return !(value && std::strcmp(value, "separate-documents-uncollated-copies") == 0);
}

// A raster job's pages: each is taken at the job's media size, so that a
// raster of another size (PWG and Apple raster pass theirs through) is
// padded with white or cut at the right and bottom.
struct RasterJob {
  RasterJob(pappl_job_t* job, pappl_device_t* device, const JobOptions& options)
      : run(job, device, options, pageFileDirectory()) {}
  JobRun run;
  int sourceWidth = 0, width = 0, height = 0, rows = 0;
  std::vector<uint8_t> row;  // a padded or cut row, when the page is fitted
  bool image = false;        // a single picture: every page after the first is one of PAPPL's copies
  bool skipping = false;     // this page is such a copy
};

RasterJob* rasterJobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

// Pixels of length hundredths of a millimetre at dpi.
int pixels(int hundredthsMm, unsigned dpi) {
  return static_cast<int>((static_cast<long long>(hundredthsMm) * dpi + 1270) / 2540);
}

bool within(int value, int target) {
  const int slack = target / 100 + 1;
  return value >= target - slack && value <= target + slack;
}

std::mutex gQuietLock;
std::map<std::string, time_t> gQuietUntil;  // device URI -> not asked before
std::map<std::string, bool> gLost;          // device URI -> its last job lost the connection

// Whether the last job on the device lost its connection (and forgets it):
// PAPPL keeps that connection open for the next job.
bool takeLost(const std::string& uri) {
  std::lock_guard<std::mutex> hold(gQuietLock);
  return gLost.erase(uri) > 0;
}

void noteLost(const std::string& uri) {
  std::lock_guard<std::mutex> hold(gQuietLock);
  gLost[uri] = true;
}

}  // namespace

bool worthAsking(const char* uri) {
  std::lock_guard<std::mutex> hold(gQuietLock);
  const auto quiet = gQuietUntil.find(uri ? uri : "");
  return quiet == gQuietUntil.end() || quiet->second <= time(nullptr);
}

void noteAnswer(const char* uri, int category) {
  std::lock_guard<std::mutex> hold(gQuietLock);
  if (category == 6)
    gQuietUntil[uri ? uri : ""] = time(nullptr) + kQuietSeconds;
  else
    gQuietUntil.erase(uri ? uri : "");
}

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

LogRoute::LogRoute(pappl_job_t* job) { setThreadLogSink(toJobLog, job); }
LogRoute::LogRoute(pappl_printer_t* printer) { setThreadLogSink(toPrinterLog, printer); }

void showStatusCategory(pappl_printer_t* printer, int category) {
  const pappl_preason_t now = reasonsOf(category);
  papplPrinterSetReasons(printer, now, kStatusReasons & ~now);
}

void setPageFileDirectory(const std::string& dir) {
  gPageFileDir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}
const std::string& pageFileDirectory() { return gPageFileDir; }

bool currentJobCanceled() { return tCurrentJob && papplJobIsCanceled(tCurrentJob); }

JobRun::JobRun(pappl_job_t* job, pappl_device_t* device, const JobOptions& options, const std::string& spoolDir)
    : route_(job),
      job_(job),
      options_(options),
      files_(spoolDir, options_.JobIdChar),
      link_(device, job, papplPrinterGetDeviceURI(papplJobGetPrinter(job))),
      print_(options_, files_, link_) {
  tCurrentJob = job;
}

JobRun::~JobRun() {
  tCurrentJob = nullptr;
  if (own_) papplDeviceClose(own_);
}

bool JobRun::reconnect() {
  if (own_) return false;
  logf("DEBUG: the connection to the printer is dead; opening a new one\n");
  own_ = papplDeviceOpen(papplPrinterGetDeviceURI(papplJobGetPrinter(job_)), "job",
                         [](const char* message, void* job) {
                           papplLogJob(static_cast<pappl_job_t*>(job), PAPPL_LOGLEVEL_ERROR, "%s", message);
                         },
                         job_);
  if (!own_) return false;
  link_.use(own_);
  return true;
}

bool JobRun::start() {
  if (!files_.lock()) {
    papplJobSetMessage(job_, "Cannot lock the job's page files in %s", pageFileDirectory().c_str());
    settled_ = true;
    return false;
  }
  pappl_printer_t* printer = papplJobGetPrinter(job_);
  const char* uri = papplPrinterGetDeviceURI(printer);
  if (takeLost(uri ? uri : "") && !reconnect()) return settle(Outcome::PrinterLost);
  if (!hasBackChannel(uri)) return true;
  for (;;) {
    if (link_.canceled()) {
      settled_ = true;
      return false;
    }
    if (!worthAsking(uri)) return true;  // silent lately: taken for ready
    const int category = decodeStatusCode(static_cast<unsigned>(cmdInteraction(link_, "Status?")));
    if (link_.lost()) {
      if (reconnect()) continue;
      return settle(Outcome::PrinterLost);
    }
    noteAnswer(uri, category);
    showStatusCategory(printer, category);
    if (category == 4 || category == 7) {
      papplJobSetMessage(job_, "The printer reports an error it cannot recover from by itself");
      settled_ = true;
      return false;
    }
    if (category != 5 && category != 9) return true;
    papplJobSetMessage(job_, "Waiting for the printer");
    link_.pause(3);
  }
}

bool JobRun::settle(Outcome outcome) {
  if (outcome == Outcome::Ok) return true;
  if (settled_) return false;
  settled_ = true;
  if (outcome == Outcome::PrinterLost) {
    logf("ERROR: Lost the connection to the printer; ending the job\n");
    if (const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job_))) noteLost(uri);
    papplJobSetMessage(job_, "The printer went away (the connection to %s broke)",
                       papplPrinterGetDeviceURI(papplJobGetPrinter(job_)));
  } else {
    // Between pages or chunks, never inside one: the stream stays well formed.
    cancelAtPrinter(link_, options_.appleLanguage);
    if (!papplJobIsCanceled(job_)) papplJobSetMessage(job_, "A page could not be made; the job was cancelled");
  }
  files_.removeAll();
  return false;
}

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  const char* format = papplJobGetFormat(job);
  const bool image = format && std::strncmp(format, "image/", 6) == 0 && std::strcmp(format, "image/pwg-raster") != 0 &&
                     std::strcmp(format, "image/urf") != 0;
  if (image) {
    // PAPPL renders an image at the resolution chosen here, before the first page.
    int resolution[2];
    jobResolution(job, options->print_quality, resolution);
    if (resolution[0] != static_cast<int>(options->header.HWResolution[0]) ||
        resolution[1] != static_cast<int>(options->header.HWResolution[1])) {
      pwg_media_t* media = pwgMediaForPWG(options->media.size_name);
      if (media) {
        cupsRasterInitPWGHeader(&options->header, media, "sgray_8", resolution[0], resolution[1], "one-sided", nullptr);
        options->printer_resolution[0] = resolution[0];
        options->printer_resolution[1] = resolution[1];
      }
    }
  }
  const JobIdentity identity{papplJobGetID(job), papplPrinterGetName(papplJobGetPrinter(job)), collateOf(job)};
  auto raster = std::make_unique<RasterJob>(
      job, device, jobOptionsFor(*options, identity, static_cast<int>(options->header.HWResolution[0])));
  if (!raster->run.start()) return false;
  // PAPPL makes an image's copies by rendering it again; the job layer makes them.
  raster->image = image;
  papplJobSetData(job, raster.release());
  return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  RasterJob* r = rasterJobOf(job);
  if (!r) return false;
  r->skipping = r->image && r->run.print().pageCount() > 0;
  if (r->skipping) return !r->run.canceled();
  const cups_page_header2_t& h = options->header;
  // The job header goes out with the first page: its resolution is the pages'.
  if (r->run.print().pageCount() == 0) r->run.options().quality_type = h.HWResolution[0] >= 1200 ? 1 : 0;
  r->sourceWidth = static_cast<int>(h.cupsWidth);
  r->width = static_cast<int>(h.cupsWidth);
  r->height = static_cast<int>(h.cupsHeight);
  const int mediaWidth = pixels(options->media.size_width, h.HWResolution[0]);
  const int mediaHeight = pixels(options->media.size_length, h.HWResolution[1]);
  if (mediaWidth > 0 && mediaHeight > 0 && !(within(r->width, mediaWidth) && within(r->height, mediaHeight))) {
    logf("DEBUG: page of %dx%d taken at the media's %dx%d\n", r->width, r->height, mediaWidth, mediaHeight);
    r->width = mediaWidth;
    r->height = mediaHeight;
  }
  r->row.assign(r->width != r->sourceWidth ? static_cast<size_t>(r->width) : 0, 255);
  r->rows = 0;
  return r->run.settle(r->run.print().beginPage(r->width, r->height));
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
  RasterJob* r = rasterJobOf(job);
  if (!r) return false;
  if (r->skipping || r->rows >= r->height) return !r->run.canceled();
  if (r->row.empty()) {
    r->run.print().pushRow(line);
  } else {
    std::memcpy(r->row.data(), line, static_cast<size_t>(std::min(r->width, r->sourceWidth)));
    r->run.print().pushRow(r->row.data());
  }
  ++r->rows;
  return !r->run.canceled();
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  RasterJob* r = rasterJobOf(job);
  if (!r) return false;
  if (r->skipping) return !r->run.canceled();
  if (r->rows < r->height) {  // a page shorter than its media: white below
    const std::vector<uint8_t> white(static_cast<size_t>(r->width), 255);
    for (; r->rows < r->height; ++r->rows) r->run.print().pushRow(white.data());
  }
  return r->run.settle(r->run.print().endPage());
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<RasterJob> r(rasterJobOf(job));
  papplJobSetData(job, nullptr);
  if (!r) return false;
  if (r->run.settled()) return false;  // ended already, its reason given
  if (r->run.canceled()) return r->run.settle(Outcome::Canceled);
  return r->run.settle(r->run.print().finish());
}
