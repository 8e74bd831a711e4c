// libFuzzer target over the filter's raster path, in-process: raster bytes in,
// through reading, page checks, scaling, screening and page file writing
// (the page loop's own makePageFile), nothing sent. Every page file that is
// written must decode to the page's size.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "filter/job_settings.h"
#include "filter/page_loop.h"
#include "filter/raster_input.h"
#include "fuzz/fuzz_input.h"
#include "pagefile/page_file_name.h"
#include "support/jbig_decode.h"

namespace {

class SilentLink : public PrinterLink {
 public:
  bool write(const void*, size_t) override { return true; }
  int drain() override { return 1; }
  ssize_t readAnswer(char*, size_t) override { return -1; }
  void pause(unsigned) override {}
};

std::string spoolDir;

void checkPageFile(const JobSettings& s, const cups_page_header2_t& h, int page) {
  std::ifstream in(pageFileName(s, page, PageFileStage::Final), std::ios::binary);
  const std::string bie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DecodedPage d = decodeJbig(bie);
  if (!d.ok || d.width != (h.cupsWidth + 7) / 8 * 8 || d.height != h.cupsHeight) {
    std::fprintf(stderr, "page file of page %d (%ux%u) decodes to %s %lux%lu\n", page, h.cupsWidth, h.cupsHeight,
                 d.ok ? "a page of" : "nothing,", d.width, d.height);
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
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 1; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);

  JobSettings s;
  s.PrinterName = "fuzzq";
  s.JobId = 1;
  s.JobIdChar = "1";
  s.spoolDir = spoolDir;
  s.ratio = c.scalePercent / 100.0;
  s.imageDarkness_type = c.darkness;
  s.quality_type = c.quality;
  SilentLink link;
  {
    RasterInput raster(fd);
    cups_page_header2_t h;
    for (int page = 1; page <= kFuzzMaxPages && raster.readHeader(h); ++page) {
      if (static_cast<unsigned long long>(h.cupsWidth) * h.cupsHeight > kFuzzMaxPixelsPerPage) break;
      const PageOutcome outcome = makePageFile(s, link, raster, h, page);
      if (outcome == PageOutcome::Stop) break;
      if (outcome == PageOutcome::Ready) checkPageFile(s, h, page);
    }
  }
  removePageFiles(s);
  close(fd);
  return 0;
}
