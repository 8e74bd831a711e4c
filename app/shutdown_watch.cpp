#include "app/shutdown_watch.h"

#include <signal.h>

#include <atomic>


namespace {

std::atomic<pappl_system_t*> gSystem{nullptr};
volatile sig_atomic_t gSignalled = 0;
struct sigaction gPapplTerm, gPapplInt;

void onSignal(int sig) {
  gSignalled = 1;
  // PAPPL's handler then notes the shutdown as it always did.
  const struct sigaction& theirs = sig == SIGTERM ? gPapplTerm : gPapplInt;
  if (theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN) theirs.sa_handler(sig);
}

bool hookSignals(pappl_system_t*, void*) {
  struct sigaction ours = {};
  ours.sa_handler = onSignal;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGTERM, &ours, &gPapplTerm);
  sigaction(SIGINT, &ours, &gPapplInt);
  return false;  // once
}

}  // namespace

void watchForShutdown(pappl_system_t* system) {
  gSystem = system;
  papplSystemAddTimerCallback(system, 0, 0, hookSignals, nullptr);
}

bool shuttingDown() {
  pappl_system_t* system = gSystem;
  return gSignalled || (system && papplSystemIsShutdown(system));
}
