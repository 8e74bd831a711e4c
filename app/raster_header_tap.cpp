#include "app/raster_header_tap.h"

#include <dlfcn.h>

namespace {
thread_local cups_page_header2_t tLast;
thread_local bool tHave = false;

using ReadHeader = unsigned (*)(cups_raster_t*, cups_page_header2_t*);

ReadHeader realReadHeader() {
  static const ReadHeader real = reinterpret_cast<ReadHeader>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
  return real;
}
}  // namespace

const cups_page_header2_t* lastRasterHeaderRead() { return tHave ? &tLast : nullptr; }

// Every caller in the process, PAPPL included, reads headers through here.
extern "C" unsigned cupsRasterReadHeader2(cups_raster_t* r, cups_page_header2_t* h) {
  const ReadHeader real = realReadHeader();
  if (!real) return 0;
  const unsigned ok = real(r, h);
  tHave = ok != 0;
  if (tHave) tLast = *h;
  return ok;
}
