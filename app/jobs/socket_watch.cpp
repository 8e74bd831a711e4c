#include "app/jobs/socket_watch.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int stallLimitSeconds() {
  const char* text = std::getenv("ZEBU_PRINTER_STALL_SECONDS");
  const long value = text && *text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 && value <= 86400 ? static_cast<int>(value) : 300;
}

SocketWatch::SocketWatch(int fd, CancelWatch cancel)
    : fd_(fd), cancel_(cancel), limit_(stallLimitSeconds()), thread_([this] { watch(); }) {}

SocketWatch::~SocketWatch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SocketWatch::enter() {
  std::lock_guard<std::mutex> hold(lock_);
  writing_ = true;
  since_ = std::chrono::steady_clock::now();
}

void SocketWatch::leave() {
  std::lock_guard<std::mutex> hold(lock_);
  writing_ = false;
}

void SocketWatch::cutNow(bool stalled) {
  if (cut_.exchange(true)) return;
  stalled_ = stalled;
  // The blocked write returns at once with an error; the connection is gone.
  shutdown(fd_, SHUT_RDWR);
}

void SocketWatch::watch() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    wake_.wait_for(hold, std::chrono::milliseconds(kCancelPollMs));
    if (stop_ || !writing_ || cut_) continue;
    if (cancel_())
      cutNow(false);
    else if (std::chrono::steady_clock::now() - since_ > limit_)
      cutNow(true);
  }
}

bool SocketWatch::waitUntilTaken() {
  int left = 0, last = -1;
  auto moved = std::chrono::steady_clock::now();
  while (!cut_ && ioctl(fd_, SIOCOUTQ, &left) == 0 && left > 0) {
    if (cancel_()) return false;
    // A printer that closed or reset its end takes nothing more.
    pollfd end = {fd_, POLLRDHUP, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if ((poll(&end, 1, 0) > 0 && (end.revents & (POLLERR | POLLHUP | POLLRDHUP))) ||
        (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0))
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (left != last) {
      last = left;
      moved = now;
    } else if (now - moved > limit_) {
      cutNow(true);
      return false;
    }
    usleep(kCancelPollMs * 1000);
  }
  return !cut_;
}
