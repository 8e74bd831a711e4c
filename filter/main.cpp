// raster2jbig: the CUPS filter for the printer family. CUPS starts it once
// per job with the standard filter arguments and the raster on stdin.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "filter/job_settings.h"
#include "filter/job_start.h"
#include "filter/page_loop.h"
#include "protocol/cancel_signal.h"
#include "protocol/printer_link.h"

namespace {

// The back and side channels live on fds 3 and 4. When a caller left them
// closed, /dev/null stands in, so that no file the filter opens lands there
// and libcups answers at once instead of spinning.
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

}  // namespace

int main(int argc, char** argv) {
  installCancelRoute();
  if (argc < 6) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "raster2jbig");
    return 1;
  }
  guardChannelFds();

  JobSettings settings;
  PpdFile ppd;
  if (!readJobSettings(argv, settings, ppd)) return 0;

  CupsPrinterLink link;
  printJob(settings, link, STDIN_FILENO);
  return 0;
}
