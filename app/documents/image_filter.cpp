#include "app/documents/image_filter.h"

#include <vector>

#include "app/jobs/app_options.h"
#include "app/documents/image_decode.h"
#include "app/documents/image_place.h"
#include "app/jobs/job_run.h"
#include "base/outcome.h"

namespace {

ImageScaling scalingOf(pappl_scaling_t scaling) {
  switch (scaling) {
    case PAPPL_SCALING_AUTO_FIT: return ImageScaling::AutoFit;
    case PAPPL_SCALING_FILL: return ImageScaling::Fill;
    case PAPPL_SCALING_FIT: return ImageScaling::Fit;
    case PAPPL_SCALING_NONE: return ImageScaling::None;
    default: return ImageScaling::Auto;
  }
}

PageFrame frameOf(const pappl_pr_options_t& o, const int dpi[2]) {
  PageFrame f;
  f.xdpi = dpi[0];
  f.ydpi = dpi[1];
  f.width = pagePixels(o.media.size_width, dpi[0]);
  f.height = pagePixels(o.media.size_length, dpi[1]);
  f.left = pagePixels(o.media.left_margin, dpi[0]);
  f.right = pagePixels(o.media.right_margin, dpi[0]);
  f.top = pagePixels(o.media.top_margin, dpi[1]);
  f.bottom = pagePixels(o.media.bottom_margin, dpi[1]);
  return f;
}

Outcome printPlaced(JobRun& run, PlacedImage& page) {
  Outcome outcome = run.print().beginPage(page.width(), page.height());
  if (outcome != Outcome::Ok) return outcome;
  std::vector<uint8_t> row(static_cast<size_t>(page.width()));
  for (int y = 0; y < page.height(); ++y) {
    page.row(y, row.data());
    run.print().pushRow(row.data());
  }
  outcome = run.print().endPage();
  return outcome == Outcome::Ok ? run.finish() : outcome;
}

}  // namespace

bool printImage(pappl_job_t* job, pappl_device_t* device, void*) {
  PrintOptions options(job, 1);
  const char* document = papplJobGetFilename(job);
  if (!options.get() || !document) {
    papplJobSetMessage(job, "The job's document is gone");
    return false;
  }
  int dpi[2];
  jobResolution(job, options.get()->print_quality, dpi);
  const JobIdentity identity{papplJobGetID(job), papplPrinterGetName(papplJobGetPrinter(job)), collateOf(job)};
  // The image is the document's one page: page-ranges past it print nothing.
  if (options.get()->first_page > 1) return true;
  JobRun run(job, device, jobOptionsFor(*options.get(), identity, dpi[0]));
  const std::string unsupported = unsupportedSetting(*options.get());
  if (!unsupported.empty()) return run.settle(failure("ERROR: %s\n", unsupported.c_str())) || run.answer();
  DecodedImage decoded = decodeImageFile(document);
  if (!decoded.ok()) return run.settle(failure("ERROR: %s\n", decoded.error.c_str())) || run.answer();
  if (!run.settle(run.start())) return run.answer();
  PlacedImage page(std::move(decoded.image), frameOf(*options.get(), dpi), scalingOf(options.get()->print_scaling));
  return run.settle(printPlaced(run, page)) || run.answer();
}
