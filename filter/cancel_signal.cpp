#include "filter/cancel_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The only state shared with the signal handler.
volatile sig_atomic_t termRequested = 0;
int wakePipe[2] = {-1, -1};

void onTerm(int) {
  const int savedErrno = errno;
  termRequested = 1;
  if (wakePipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(wakePipe[1], &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

}  // namespace

void installCancelRoute() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = onTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns so the cancel is seen
  sigaction(SIGTERM, &sa, nullptr);
  // A backend that went away must show up as a failed write, not a silent death.
  signal(SIGPIPE, SIG_IGN);
}

bool cancelRequested() { return termRequested != 0; }

int cancelWakeFd() { return wakePipe[0]; }
