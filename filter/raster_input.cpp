#include "filter/raster_input.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "protocol/cancel_signal.h"

RasterInput::RasterInput(int fd) : fd_(fd), ras_(cupsRasterOpenIO(&RasterInput::readInput, this, CUPS_RASTER_READ)) {}

RasterInput::~RasterInput() {
  if (ras_) cupsRasterClose(ras_);
}

bool RasterInput::readHeader(cups_page_header2_t& header) {
  return ras_ && cupsRasterReadHeader2(ras_, &header) != 0;
}

bool RasterInput::readRow(unsigned char* row, unsigned len) {
  return ras_ && cupsRasterReadPixels(ras_, row, len) != 0;
}

// libcups retries interrupted reads by itself, so the read waits on the
// cancel pipe too and reports the end of the stream once SIGTERM is in.
ssize_t RasterInput::readInput(void* ctx, unsigned char* buffer, size_t length) {
  RasterInput* input = static_cast<RasterInput*>(ctx);
  const int fd = input->fd_;
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {cancelWakeFd(), POLLIN, 0}};
  for (;;) {
    if (cancelRequested()) return -1;
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (cancelRequested()) return -1;
    if (fds[0].revents == 0) continue;
    ssize_t n = read(fd, buffer, length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) input->atEnd_ = true;
    return n;
  }
}
