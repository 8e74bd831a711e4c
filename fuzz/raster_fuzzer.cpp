// libFuzzer target over the filter's raster path, in-process: raster bytes in,
// through reading, page checks, scaling, screening and page file writing
// (the job's own page pipeline), nothing sent. Every page file that is
// written must decode to the page's size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/job_options.h"
#include "fuzz/fuzz_input.h"
#include "job/page_pipeline.h"
#include "job/raster_format.h"
#include "job/raster_input.h"
#include "pagefile/page_files.h"
#include "support/jbig_decode.h"

namespace {

std::string spoolDir;

void checkPageFile(const Page& page) {
  std::ifstream in(page.file, std::ios::binary);
  const std::string bie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DecodedPage d = decodeJbig(bie);
  // Rows are stored in whole bytes, so a page 13 pixels wide must decode to 16; the height must
  // match exactly.
  if (!d.ok || d.width != static_cast<unsigned long>((page.width + 7) / 8 * 8) ||
      d.height != static_cast<unsigned long>(page.height)) {
    std::fprintf(stderr, "page file of page %d (%dx%d) decodes to %s %lux%lu\n", page.number, page.width,
                 page.height, d.ok ? "a page of" : "nothing,", d.width, d.height);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/r2j-fuzz-spool-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  spoolDir = std::string(dir) + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const FuzzChoices c = fuzzChoices(data[0]);
  // RasterInput polls and reads a descriptor, so the bytes go through an in-memory file.
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  // Starts at 1 to leave out the choice byte, and carries on after a partial write.
  for (size_t done = 1; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  // Writing left the offset at the end, where the reader would find no data.
  lseek(fd, 0, SEEK_SET);

  JobOptions options;
  options.JobIdChar = "1";
  // A choice of 100 gives exactly 1.0, which takes the copy path instead of scaling.
  options.ratio = c.scalePercent / 100.0;
  options.imageDarkness_type = c.darkness;
  options.quality_type = static_cast<Resolution>(c.quality);
  {
    // The inner scope destroys the raster reader, which closes its cups stream, before the
    // descriptor itself is closed below.
    PageFiles files(spoolDir, options.JobIdChar);
    PagePipeline pipeline(options, files);
    RasterInput raster(fd);
    cups_page_header2_t h;
    std::vector<uint8_t> row;
    for (int page = 1; page <= kFuzzMaxPages && raster.readHeader(h); ++page) {
      // Widened to 64 bits because the product of two 32-bit header fields can overflow 32; tested
      // before beginPage allocates buffers.
      if (static_cast<unsigned long long>(h.cupsWidth) * h.cupsHeight > kFuzzMaxPixelsPerPage) break;
      if (checkRasterPage(h) != RasterFit::Gray8) break;
      if (!pipeline.beginPage(page, static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight))) break;
      row.resize(h.cupsBytesPerLine);
      // A stream that ends mid-page stops this loop early, and endPage fills the missing rows with
      // white.
      for (unsigned y = 0; y < h.cupsHeight && raster.readRow(row.data(), h.cupsBytesPerLine); ++y)
        pipeline.pushRow(row.data());
      const std::optional<Page> made = pipeline.endPage();
      if (made) checkPageFile(*made);
    }
  }
  close(fd);
  return 0;
}
