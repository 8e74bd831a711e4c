#include "app/service/shutdown_watch.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<pappl_system_t*> gSystem{nullptr};
// When the shutdown was first seen, in seconds of the monotonic clock; 0
// until then.
std::atomic<long> gSeenAt{0};

long now() {
  timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) + 1;  // never 0
}

bool look(pappl_system_t*, void*) {
  shuttingDown();
  return true;  // every second while the loop runs
}

}  // namespace

void watchForShutdown(pappl_system_t* system) {
  gSystem = system;
  papplSystemAddTimerCallback(system, 0, 1, look, nullptr);
}

bool shuttingDown() {
  pappl_system_t* system = gSystem;
  if (!system || !papplSystemIsShutdown(system)) return false;
  // The first look's time stays: the timer's, within a second of the
  // shutdown, or a job's, whichever comes first.
  long none = 0;
  gSeenAt.compare_exchange_strong(none, now());
  return true;
}

bool shutdownGraceOver() { return shuttingDown() && now() - gSeenAt.load() >= kJobGraceSeconds; }
