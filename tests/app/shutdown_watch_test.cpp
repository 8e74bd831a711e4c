// The shutdown watch put in front of PAPPL's SIGTERM and SIGINT handlers:
// no signal is lost to PAPPL while the watch is being installed, and the
// watch changes nothing else about how the signals are handled.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/service/shutdown_watch.h"

namespace {

using std::chrono::steady_clock;

// Two stand-ins for PAPPL's handler, installed in turn: a signal that the
// watch passes to the stand-in of an earlier round, or to none, is caught.
std::atomic<int> gCalls[2];
void standInA(int) { gCalls[0].fetch_add(1); }
void standInB(int) { gCalls[1].fetch_add(1); }
int handled() { return gCalls[0] + gCalls[1]; }

void install(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // what PAPPL's signal() gives
  sigaction(sig, &action, nullptr);
}

// Sends SIGTERM to the process without pause from its own thread, which
// blocks it: each lands in the test's thread, where one is nearly always
// pending as it returns from a system call, such as the one that installs
// the watch.
class SignalStorm {
 public:
  SignalStorm() : thread_([this] { run(); }) {}
  ~SignalStorm() {
    state_ = kQuit;
    thread_.join();
  }
  // Returns once signals are being sent.
  void start() {
    state_ = kStorm;
    const int until = sent_ + 2;
    while (sent_ < until) std::this_thread::yield();
  }
  // Returns once the signals sent have been handled.
  void pause() {
    state_ = kPaused;
    const int ticket = ++pauses_;
    while (pausedAt_ != ticket) std::this_thread::yield();
  }
  int sent() const { return sent_; }

 private:
  enum { kPaused, kStorm, kQuit };
  void run() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    while (state_ != kQuit) {
      if (state_ == kStorm) {
        kill(getpid(), SIGTERM);
        ++sent_;
        continue;
      }
      const int ticket = pauses_;
      if (pausedAt_ == ticket) {
        std::this_thread::yield();
        continue;
      }
      // The last one sent has been handled once it is no longer pending:
      // the test's thread, which took it, ran its handler before going on.
      sigset_t pending;
      do {
        sigpending(&pending);
      } while (sigismember(&pending, SIGTERM));
      pausedAt_ = ticket;
    }
  }
  std::atomic<int> state_{kPaused}, sent_{0}, pauses_{0}, pausedAt_{0};
  std::thread thread_;
};

TEST(ShutdownWatch, EverySigtermWhileTheWatchIsInstalledReachesPappl) {
  SignalStorm storm;
  const int kRounds = 200;
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int current = round % 2, other = 1 - current;
    install(SIGTERM, current ? standInB : standInA);
    const int otherBefore = gCalls[other], currentBefore = gCalls[current];
    storm.start();
    chainShutdownSignals();
    storm.pause();
    wrong += gCalls[other] - otherBefore;
    ASSERT_GT(gCalls[current], currentBefore);
  }
  EXPECT_EQ(wrong, 0) << "a SIGTERM went to the handler of an earlier installation";
  EXPECT_TRUE(shuttingDown());
  // Nor is any lost: one at a time, each reaches the handler.
  for (int i = 0; i < 100; ++i) {
    const int before = handled();
    kill(getpid(), SIGTERM);
    EXPECT_EQ(handled(), before + 1);
  }
}

TEST(ShutdownWatch, TheWatchedSignalsStillRestartSystemCallsAndReachTheirHandler) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    install(sig, standInA);
    chainShutdownSignals();
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    EXPECT_NE(now.sa_handler, standInA);
    // A read or write in another thread goes on instead of failing with EINTR.
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
    const int before = gCalls[0];
    raise(sig);
    EXPECT_EQ(gCalls[0], before + 1);
  }
  EXPECT_TRUE(shuttingDown());
}

}  // namespace
