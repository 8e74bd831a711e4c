#include "protocol/printer_link.h"

#include <cerrno>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/log.h"
#include "base/messages.h"

namespace {
constexpr int kBackChannelFd = 3;
}

bool CupsPrinterLink::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;  // a chunk once begun is finished
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

int CupsPrinterLink::drain() {
  // Run by hand or behind a pipe, fd 4 may be anything: a side channel that
  // never answers would cost a second per command and chunk.
  if (silentDrains_ >= kSilentDrainLimit) return CUPS_SC_STATUS_NOT_IMPLEMENTED;
  char reply[512];
  int length = sizeof reply;
  const int status = cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, reply, &length, 1.0);
  silentDrains_ = status == CUPS_SC_STATUS_TIMEOUT ? silentDrains_ + 1 : 0;
  if (silentDrains_ == kSilentDrainLimit) logf(msg::kSideChannelAbsent, kSilentDrainLimit);
  return status;
}

ssize_t CupsPrinterLink::readAnswer(char* buf, size_t len) {
  // libcups spins on a closed back channel and blocks on a silent blocking
  // one; start-up puts /dev/null on a missing fd 3, and the read end is made
  // non-blocking so the time-out holds.
  int flags = fcntl(kBackChannelFd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK)) fcntl(kBackChannelFd, F_SETFL, flags | O_NONBLOCK);
  return cupsBackChannelRead(buf, len, 1.0);
}

void CupsPrinterLink::pause(double seconds) {
  if (canceled()) return;
  const int ms = seconds > 0 ? static_cast<int>(seconds * 1000 + 0.5) : 0;
  if (cancel_.wakeFd < 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  struct pollfd p = {cancel_.wakeFd, POLLIN, 0};
  while (poll(&p, 1, ms) < 0 && errno == EINTR && !canceled()) {
  }
}
