#include "job/raster_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <poll.h>
#include <unistd.h>


RasterInput::RasterInput(int fd, CancelWatch cancel, int idleSeconds)
    : fd_(fd), cancel_(cancel), idleSeconds_(idleSeconds), ras_(cupsRasterOpenIO(&RasterInput::readInput, this, CUPS_RASTER_READ)) {}

RasterInput::~RasterInput() {
  if (ras_) cupsRasterClose(ras_);
}

bool RasterInput::readHeader(cups_page_header2_t& header) {
  return ras_ && cupsRasterReadHeader2(ras_, &header) != 0;
}

bool RasterInput::readRow(unsigned char* row, unsigned len) {
  return ras_ && cupsRasterReadPixels(ras_, row, len) != 0;
}

namespace {
// Large enough that a 600 dpi row costs a few percent of a read(2), small
// enough to stay in the L2 cache while its rows are copied out.
constexpr size_t kReadAheadBytes = 128 * 1024;
}  // namespace

// Serves libcups from the read-ahead block; a request at least as large as
// the block goes straight into libcups' buffer once the block is used up.
ssize_t RasterInput::readInput(void* ctx, unsigned char* buffer, size_t length) {
  RasterInput* input = static_cast<RasterInput*>(ctx);
  if (input->canceled()) return -1;
  if (input->aheadStart_ == input->aheadEnd_) {
    if (!input->ahead_) input->ahead_.reset(new (std::nothrow) unsigned char[kReadAheadBytes]);
    if (!input->ahead_ || length >= kReadAheadBytes) return input->readSome(buffer, length);
    const ssize_t n = input->readSome(input->ahead_.get(), kReadAheadBytes);
    if (n <= 0) return n;
    input->aheadStart_ = 0;
    input->aheadEnd_ = static_cast<size_t>(n);
  }
  const size_t n = std::min(length, input->aheadEnd_ - input->aheadStart_);
  std::memcpy(buffer, input->ahead_.get() + input->aheadStart_, n);
  input->aheadStart_ += n;
  return static_cast<ssize_t>(n);
}

// libcups retries interrupted reads by itself, so the read waits on the
// cancel pipe too and reports the end of the stream once SIGTERM is in.
ssize_t RasterInput::readSome(unsigned char* buffer, size_t length) {
  struct pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_.wakeFd, POLLIN, 0}};
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    if (canceled()) return -1;
    if (idleSeconds_ > 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(idleSeconds_)) {
      idledOut_ = true;
      return -1;
    }
    // Without a wake descriptor the cancel is looked at between short waits;
    // so is the idle bound.
    const bool wakes = fds[1].fd >= 0;
    const bool shortWaits = (!wakes && cancel_.requested) || idleSeconds_ > 0;
    int ready = poll(fds, wakes ? 2 : 1, shortWaits ? kCancelPollMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (canceled()) return -1;
    if (ready == 0 || fds[0].revents == 0) continue;
    ssize_t n = read(fd_, buffer, length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) atEnd_ = true;
    return n;
  }
}
