#include "protocol/printer_link.h"

#include <cerrno>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <unistd.h>

#include "protocol/cancel_signal.h"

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
  char reply[512];
  int length = sizeof reply;
  return cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, reply, &length, 1.0);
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

void CupsPrinterLink::pause(unsigned seconds) { waitForCancel(seconds); }
