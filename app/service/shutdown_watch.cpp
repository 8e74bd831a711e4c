#include "app/service/shutdown_watch.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

using Handler = void (*)(int);

// Read by job threads and written in a signal handler: lock-free atomics
// are safe in both.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<Handler>::is_always_lock_free);

std::atomic<pappl_system_t*> gSystem{nullptr};
std::atomic<bool> gSignalled{false};
// When the shutdown was first seen, in seconds of the monotonic clock; 0
// until then.
std::atomic<long> gSeenAt{0};
static_assert(std::atomic<long>::is_always_lock_free);

long now() {
  timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
  return static_cast<long>(ts.tv_sec) + 1;  // never 0
}

// The first caller's time stays.
void noteSeen() {
  long none = 0;
  gSeenAt.compare_exchange_strong(none, now());
}
// The handlers found before ours, called after ours notes the signal.
std::atomic<Handler> gChainedTerm{nullptr}, gChainedInt{nullptr};

void onSignal(int sig) {
  const int savedErrno = errno;  // of whatever the thread was doing
  gSignalled.store(true);
  noteSeen();
  // PAPPL's handler then notes the shutdown as it always did.
  const Handler theirs = (sig == SIGTERM ? gChainedTerm : gChainedInt).load();
  if (theirs) theirs(sig);
  errno = savedErrno;
}

// The handler in place is read and kept before ours replaces it, so a
// signal at any moment reaches either that handler alone or ours, which
// already knows it. (Installing ours and reading the old one in the same
// call would leave an instant in which ours runs before it knows whom to
// call, and PAPPL would never hear of that SIGTERM.)
void chainSignal(int sig, std::atomic<Handler>& chained) {
  struct sigaction theirs = {};
  if (sigaction(sig, nullptr, &theirs) != 0) return;
  // PAPPL sets a plain handler (signal()); anything else is not called.
  const bool callable = !(theirs.sa_flags & SA_SIGINFO) && theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN;
  chained.store(callable ? theirs.sa_handler : nullptr);
  struct sigaction ours = {};
  ours.sa_handler = onSignal;
  ours.sa_mask = theirs.sa_mask;
  // As signal() does: system calls in every thread carry on rather than
  // fail with EINTR.
  ours.sa_flags = SA_RESTART;
  sigaction(sig, &ours, nullptr);
}

bool hookSignals(pappl_system_t*, void*) {
  chainShutdownSignals();
  return false;  // once
}

}  // namespace

void chainShutdownSignals() {
  chainSignal(SIGTERM, gChainedTerm);
  chainSignal(SIGINT, gChainedInt);
}

void watchForShutdown(pappl_system_t* system) {
  gSystem = system;
  papplSystemAddTimerCallback(system, 0, 0, hookSignals, nullptr);
}

bool shuttingDown() {
  pappl_system_t* system = gSystem;
  if (gSignalled.load()) return true;
  if (!system || !papplSystemIsShutdown(system)) return false;
  noteSeen();  // a Shutdown-System request: counted from its first sight
  return true;
}

bool shutdownGraceOver() { return shuttingDown() && now() - gSeenAt.load() >= kJobGraceSeconds; }
