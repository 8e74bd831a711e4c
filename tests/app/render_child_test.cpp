// The fenced-in renderer child: small shell programs and real Ghostscript
// run through RenderChild, each way of ending told apart, and nothing left
// behind (processes, descriptors). Every wait is bounded.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/documents/render_child.h"
#include "job/raster_input.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro and Clang through __has_feature, so both
// are asked. The macro ends up with a value of 0 or 1 in each branch, which lets a plain #if test
// it further down.
#define R2J_UNDER_ASAN 1
#elif defined(__has_feature)
#define R2J_UNDER_ASAN __has_feature(address_sanitizer)
#else
#define R2J_UNDER_ASAN 0
#endif

namespace {

using std::chrono::seconds;

// The shell is the direct child, so a script that signals $$ or uses exec makes the signal, limit
// or kill hit the very process whose end is reported, not a grandchild.
std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

// Reads fd to its end, or until stopAt is in it; gives up (failing) after 60 s.
std::string readAll(int fd, const std::string& stopAt = {}) {
  std::string got;
  // One deadline covers the whole read: output that trickles in without end runs out of time just
  // as silence does.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd, POLLIN, 0};
    // The remaining time is checked before poll() sees it, because a negative timeout would make
    // poll() wait forever.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the child's output neither ended nor went on within 60 s";
      return got;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A closed write end wakes poll() as well, and read() then returns 0; that is the normal way
    // out when no stopAt is given.
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
    // The search goes over everything read so far, so a stopAt split between two reads is still
    // found. The result may hold more text after it.
    if (!stopAt.empty() && got.find(stopAt) != std::string::npos) return got;
  }
}

// The count includes the entries . and .. and the descriptor opendir() itself uses. These are the
// same in each call, so compare two counts and don't read one as an exact number.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// Whether pid is gone (or a zombie waiting for init) within 10 s.
bool gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  do {
    // Without a readable stat line there is no such process any more, not even a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The state letter follows the command name, which is in parentheses and may itself contain
    // spaces or a closing one, hence the search from the right. In "123 (sleep) Z 1" the last
    // parenthesis is at index 10 and the state at 12.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A call that must return within 30 s; a hang fails the test program.
template <typename F>
auto within30s(F f) {
  // The detached thread shares ownership of the task, so the task outlives this frame whichever
  // side finishes first. packaged_task cannot be copied, which is why the lambda captures a
  // pointer to it.
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(f);
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(seconds(30)) != std::future_status::ready) {
    fprintf(stderr, "a call that should end at once did not end within 30 s\n");
    // Returning or throwing here would unwind the caller while the stuck thread still uses its
    // locals by reference. _Exit ends the process without running destructors or exit handlers.
    std::_Exit(1);
  }
  // An exception thrown by f in the other thread is rethrown here, in the test's own thread.
  return result.get();
}

// What an emulator such as qemu-user does not do as the kernel does; tests
// of it skip there, saying why. qemu takes an address-space limit and
// ignores it (it would bound the emulator itself), and runs posix_spawn's
// child as a copy of the process that posix_spawn does not wait for: a
// failed exec is only the child's exit status 127, and the child may not
// have its process group yet when posix_spawn returns.
bool addressSpaceLimitsApply() {
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit want = {rlim_t{1} << 30, rlim_t{1} << 30};
    struct rlimit got = {};
    _exit(setrlimit(RLIMIT_AS, &want) == 0 && getrlimit(RLIMIT_AS, &got) == 0 && got.rlim_max == want.rlim_max ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
constexpr const char* kNoAddressSpaceLimits =
    "this system ignores RLIMIT_AS (an emulator such as qemu-user): a memory limit cannot show here";

bool spawnWaitsForExec() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("/nonexistent/program"), nullptr};
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return true;
  int status = 0;
  waitpid(pid, &status, 0);
  return false;
}
constexpr const char* kSpawnDoesNotWait =
    "posix_spawn returns before its child has run exec here (an emulator such as qemu-user): a failed exec is "
    "only the child's exit status 127, and the child may not have its process group yet";

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/render_child_test_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name, const std::string& text = {}) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RenderChild, OutputGoesToThePipeAndStderrIsKept) {
  RenderChild child("Renderer", sh("printf 'page data'; echo 'a note' >&2; exit 0"));
  ASSERT_TRUE(child.started());
  EXPECT_EQ(readAll(child.output()), "page data");
  const RenderEnd end = child.finish();
  EXPECT_TRUE(end.ok()) << end.reason;
  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(end.reason, "");
  EXPECT_EQ(end.stderrTail, "a note\n");
  // finish() gives up the read end, so output has to be read before it is called.
  EXPECT_EQ(child.output(), -1);
}

TEST(RenderChild, EachWayOfEndingHasItsOwnReason) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    RenderLimits limits;
    RenderEnd::How how;
    std::string reasonHas;
    int signal;  // the signal that ended it, 0 when it exited
  };
  RenderLimits oneSecond, oneMiBFiles, smallMemory, shortWait;
  oneSecond.cpuSeconds = 1;
  shortWait.exitWaitSeconds = 1;
  oneMiBFiles.fileBytes = 1 << 20;
  smallMemory.memoryBytes = 64 << 20;
  const Case cases[] = {
      {"success", "exit 0", {}, RenderEnd::How::Completed, "", 0},
      {"an error on the second page",
       "printf 'INFO: Processing page 1...\\nINFO: Processing page 2...\\nError: /undefined in foo\\nOperand stack:\\n' >&2;"
       " exit 1",
       {}, RenderEnd::How::Failed, "Renderer failed on page 2: Error: /undefined in foo", 0},
      {"a bare exit status", "exit 3", {}, RenderEnd::How::Failed, "Renderer failed (exit status 3)", 0},
      {"a crash", "kill -SEGV $$", {}, RenderEnd::How::Crashed, "Renderer crashed (SIGSEGV)", SIGSEGV},
      // The kernel's own signal for a used-up CPU limit, which no one else
      // sends (the CPU time rusage reports may read below the limit).
      {"an endless loop", "while :; do :; done", oneSecond, RenderEnd::How::CpuLimit,
       "Renderer used more than 1 s of CPU time and was stopped", SIGXCPU},
      {"a file too large", "exec head -c 3000000 /dev/zero > " + dir.path() + "/big", oneMiBFiles,
       RenderEnd::How::FileLimit, "Renderer wrote a file larger than 1 MiB", SIGXFSZ},
      {"lingering once its output is closed", "exec >&-; exec sleep 1000", shortWait, RenderEnd::How::Stopped,
       "Renderer did not end within 1 s after its output was closed", SIGKILL},
      {"memory beyond its address space", "exec awk 'BEGIN { s = \"x\"; while (1) s = s s }'", smallMemory,
       RenderEnd::How::Failed, "Renderer ran out of memory (it may use at most 64 MiB)", 0},
  };
  const bool memoryLimits = addressSpaceLimitsApply();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.limits.memoryBytes != RenderLimits().memoryBytes && !memoryLimits) {
      printf("skipped \"%s\": %s\n", c.name, kNoAddressSpaceLimits);
      continue;
    }
    RenderChild child("Renderer", sh(c.script), c.limits);
    ASSERT_TRUE(child.started());
    readAll(child.output());
    const RenderEnd end = within30s([&] { return child.finish(); });
    EXPECT_EQ(static_cast<int>(end.how), static_cast<int>(c.how)) << end.reason << "\n" << end.stderrTail;
    EXPECT_NE(end.reason.find(c.reasonHas), std::string::npos) << end.reason;
    EXPECT_EQ(end.signal, c.signal) << end.reason;
  }
}

// Lowers the hard limit of this (forked) process and gives up the right
// to raise it again (root's CAP_SYS_RESOURCE), as a service started with a
// tighter limit would be: the renderer's own limit is then refused.
void lowerHardLimit(int resource, rlim_t value) {
  // The soft limit is lowered along with the hard one, since a soft limit above the hard one is
  // refused with EINVAL.
  const struct rlimit low = {value, value};
  // Status 3 differs from the 0 and 1 of the death test's own verdict, so a failed preparation can
  // be told from a wrong result. _exit() skips the exit handlers inherited from the test program.
  if (setrlimit(resource, &low) != 0) _exit(3);
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface splits its 64 bits over two 32-bit structs, so the
  // kernel reads and writes both elements.
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) _exit(3);
  // The kernel looks at the effective set when a hard limit is to be raised. CAP_SYS_RESOURCE is
  // number 24, so this clears bit 24 of element 0.
  data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
  if (syscall(SYS_capset, &header, data) != 0) _exit(3);
}

// The limits are the child's before the program starts, not set on it a
// moment later: a program whose image alone is larger than its memory limit
// is never run; without that limit it runs, and finds every other limit
// in force at its first instruction. Each case is tried many times: a
// limit set after the start is missed only now and then.
TEST(RenderChild, TheProgramNeverRunsWithoutItsLimits) {
  struct Case {
    const char* name;
    uint64_t memoryBytes;
    bool runs;
  };
  const Case cases[] = {
      {"no memory limit", 0, true},
      {"a memory limit below its image (512 MiB)", uint64_t{256} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.memoryBytes && !addressSpaceLimitsApply()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << kNoAddressSpaceLimits << "\n";
      continue;
    }
    RenderLimits limits;
    limits.memoryBytes = c.memoryBytes;
    int wrong = 0;
    std::string lastSaid;
    for (int attempt = 0; attempt < 25; ++attempt) {
      RenderChild child("Renderer", {R2J_BIG_IMAGE}, limits);
      const std::string said = child.started() ? readAll(child.output()) : "";
      const RenderEnd end = within30s([&] { return child.finish(); });
      const bool right = c.runs ? end.ok() && said == "cpu=900 as=-1 fsize=1073741824 core=0 ran\n"
                                : !end.ok() && said.empty();
      if (!right) ++wrong, lastSaid = said + "[" + end.reason + "]";
    }
    EXPECT_EQ(wrong, 0) << "of 25 starts; the last wrong one said " << lastSaid;
  }
}

TEST(RenderChild, ALimitThatCannotBeSetKeepsTheChildFromRunning) {
  // The child is stopped at once, as a process group.
  if (!spawnWaitsForExec()) GTEST_SKIP() << kSpawnDoesNotWait;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int resource;
    rlim_t hard;
    const char* reason;
  };
  // Each below what RenderLimits asks for by default.
  const Case cases[] = {
      {RLIMIT_CPU, 100, "Cannot start Renderer: its CPU time limit could not be set: Operation not permitted"},
      {RLIMIT_AS, rlim_t{512} << 20, "Cannot start Renderer: its memory limit could not be set: Operation not permitted"},
      {RLIMIT_FSIZE, rlim_t{512} << 20,
       "Cannot start Renderer: its file size limit could not be set: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
#if R2J_UNDER_ASAN
    // AddressSanitizer's shadow memory alone is far beyond any such limit
    // on the test process itself.
    if (c.resource == RLIMIT_AS) continue;
#endif
    if (c.resource == RLIMIT_AS && !addressSpaceLimitsApply()) {
      printf("skipped the memory limit: %s\n", kNoAddressSpaceLimits);
      continue;
    }
    // Exits 0 when the child did not start, said why, and left no process.
    EXPECT_EXIT(
        {
          lowerHardLimit(c.resource, c.hard);
          RenderChild child("Renderer", {"sleep", "1000"});
          const RenderEnd end = child.finish();
          fprintf(stderr, "[%s]\n", end.reason.c_str());
          const bool noChildLeft = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
          _exit(!child.started() && end.how == RenderEnd::How::NotStarted && noChildLeft ? 0 : 1);
        },
        testing::ExitedWithCode(0), std::string("\\[") + c.reason + "\\]");
  }
}

TEST(RenderChild, StopEndsAChildBlockedOnAFullPipeAtOnce) {
  RenderChild child("Renderer", {"yes", "a long line of output to fill the pipe"});
  ASSERT_TRUE(child.started());
  // Unread, the pipe fills and yes blocks in write().
  struct pollfd p = {child.output(), POLLIN, 0};
  // Readable output proves that yes is running and writing, so the stop below meets a live writer
  // and not a program still starting up.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  within30s([&] {
    child.stop("The job was canceled");
    return 0;
  });
  EXPECT_TRUE(gone(child.pid()));
  // finish() is still called after stop(): it hands back the recorded end, with the text given to
  // stop() as the reason.
  const RenderEnd end = child.finish();
  EXPECT_EQ(end.how, RenderEnd::How::Stopped);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.reason, "The job was canceled");
}

TEST(RenderChild, AnotherThreadStopsTheChildWhileTheJobReads) {
  RenderChild child("Renderer", sh("exec yes"));
  ASSERT_TRUE(child.started());
  // Holds the watchdog back until some output has been read, so that total is above 0 and the stop
  // falls in the middle of reading.
  std::atomic<bool> reading{false};
  std::thread watchdog([&] {
    while (!reading) std::this_thread::yield();
    // The reason is set before the stop, so the reader that sees the output end finds it in place.
    // stop() without an argument then keeps it.
    child.setReason("Renderer produced no page for 60 s");
    child.stop();
  });
  // The reader sees the output end, as the job's raster reader would.
  char buffer[4096];
  size_t total = 0;
  // yes writes without end and poll() would keep succeeding, so this deadline is what ends the
  // loop if the stop has no effect.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  for (;;) {
    struct pollfd p = {child.output(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const ssize_t n = read(child.output(), buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    reading = true;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  watchdog.join();
  EXPECT_GT(total, 0u);
  const RenderEnd end = child.finish();
  EXPECT_EQ(end.how, RenderEnd::How::Stopped);
  EXPECT_EQ(end.reason, "Renderer produced no page for 60 s");
  // A later stop does not change the first reason.
  child.stop("something else");
  EXPECT_EQ(child.reason(), "Renderer produced no page for 60 s");
}

TEST(RenderChild, StderrKeepsItsEndWithinItsBound) {
  for (size_t bound : {size_t{100}, size_t{4096}}) {
    SCOPED_TRACE(bound);
    RenderLimits limits;
    limits.stderrBytes = bound;
    // 200 KB of stderr: more than a pipe holds, so it must be read as it comes.
    RenderChild child("Renderer",
                      sh("echo 'Error: the first error' >&2; head -c 200000 /dev/zero | tr '\\0' x >&2;"
                         " echo >&2; echo 'last words' >&2; exit 1"),
                      limits);
    readAll(child.output());
    const RenderEnd end = within30s([&] { return child.finish(); });
    EXPECT_EQ(end.how, RenderEnd::How::Failed);
    EXPECT_EQ(end.stderrTail.size(), bound);
    // The newline in front is the one the bare echo writes after the row of x. With a bound of
    // 100, the tail is 88 x followed by these 12 characters.
    const std::string last = "\nlast words\n";
    EXPECT_EQ(end.stderrTail.substr(end.stderrTail.size() - last.size()), last);
    // The error line is kept apart from the tail, which no longer holds it.
    EXPECT_EQ(end.reason, "Renderer failed: Error: the first error");
  }
}

TEST(RenderChild, TheWholeProcessGroupEndsWithIt) {
  // Stopped while the group runs, and ended on its own leaving a process behind.
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "left behind");
    // The background sleep gives up all three standard descriptors. Otherwise it would hold the
    // output pipe open after the shell exits, and the output would not end.
    RenderChild child("Renderer", sh(std::string("sleep 1000 </dev/null >/dev/null 2>&1 & echo $!;") +
                                     (stop ? " exec sleep 1000" : " exit 0")));
    // Stops at the newline after the process id: in the stopped case the shell turns into a sleep
    // that keeps stdout open, so there is no end to wait for yet.
    const std::string line = readAll(child.output(), "\n");
    const pid_t grandchild = static_cast<pid_t>(std::stol(line));
    ASSERT_GT(grandchild, 1);
    // The child leads its own process group, whose id is its pid; this is what lets one signal
    // reach the grandchild too.
    EXPECT_EQ(getpgid(grandchild), child.pid());
    if (stop) within30s([&] {
        child.stop();
        return 0;
      });
    // When the shell has exited by itself, finish() is the call that ends the rest of the group,
    // and the process left behind does not turn the result into a failure.
    const RenderEnd end = within30s([&] { return child.finish(); });
    EXPECT_EQ(end.how, stop ? RenderEnd::How::Stopped : RenderEnd::How::Completed);
    EXPECT_TRUE(gone(grandchild));
  }
}

TEST(RenderChild, TheChildGetsNoneOfOurDescriptorsAndNoneAreLeftOpen) {
  // A child started without closing inherited descriptors would show this one in the listing
  // below.
  const int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(stray, 0);
  // Counted with stray already open, so it cancels out in the comparison at the end.
  const int before = openDescriptors();
  {
    // ls's own directory is the 3.
    RenderChild child("Renderer", {"ls", "/proc/self/fd"});
    EXPECT_EQ(readAll(child.output()), "0\n1\n2\n3\n");
    EXPECT_TRUE(child.finish().ok());
  }
  {
    // Neither stopped nor finished, so its destructor has to end the process and close its
    // descriptors. The two beside it cover a failed start and an ordinary end.
    RenderChild running("Renderer", {"sleep", "1000"});
    RenderChild missing("Renderer", {"no-such-renderer"});
    RenderChild finished("Renderer", sh("exit 0"));
    finished.finish();
  }
  EXPECT_EQ(openDescriptors(), before);
  close(stray);
}

TEST(RenderChild, AProgramThatCannotStartSaysWhy) {
  TempDir dir;
  const std::string notProgram = dir.file("not-a-program", "text");
  struct Case {
    std::vector<std::string> argv;
    std::string reasonHas;
    bool failsInExec;  // found, but the kernel refuses to run it
  };
  const Case cases[] = {
      {{"no-such-renderer"}, "Cannot start Renderer: no-such-renderer is not installed", false},
      {{notProgram}, "Permission denied", true},
      {{}, "no program", false},
  };
  const bool execFailuresShow = spawnWaitsForExec();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reasonHas);
    if (c.failsInExec && !execFailuresShow) {
      printf("skipped \"%s\": %s\n", c.reasonHas.c_str(), kSpawnDoesNotWait);
      continue;
    }
    RenderChild child("Renderer", c.argv);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.output(), -1);
    const RenderEnd end = child.finish();
    EXPECT_EQ(end.how, RenderEnd::How::NotStarted);
    EXPECT_NE(end.reason.find(c.reasonHas), std::string::npos) << end.reason;
  }
}

TEST(RenderChild, ShutdownStopsEveryChild) {
  const size_t already = renderChildCount();
  RenderChild first("Renderer", {"sleep", "1000"}), second("Renderer", {"sleep", "1000"});
  EXPECT_EQ(renderChildCount(), already + 2);
  within30s([] {
    stopAllRenderChildren();
    return 0;
  });
  for (RenderChild* child : {&first, &second}) {
    const RenderEnd end = child->finish();
    EXPECT_EQ(end.how, RenderEnd::How::Stopped);
    EXPECT_EQ(end.reason, "The printer application is shutting down");
  }
}

TEST(RenderChild, AServerThatIgnoresSIGCHLDStillEndsItsChildren) {
  // The kernel then reaps children itself: how they ended is lost, but
  // neither finish() nor stop() may hang or signal a stranger's group.
  signal(SIGCHLD, SIG_IGN);
  {
    RenderChild done("Renderer", sh("printf x; exit 0"));
    EXPECT_EQ(readAll(done.output()), "x");
    EXPECT_EQ(within30s([&] { return done.finish(); }).how, RenderEnd::How::Completed);
    RenderChild running("Renderer", {"sleep", "1000"});
    // Taken while the child still runs, so the check below has the number whatever pid() gives
    // after the stop.
    const pid_t pid = running.pid();
    within30s([&] {
      running.stop("canceled");
      return 0;
    });
    EXPECT_TRUE(gone(pid));
    const RenderEnd end = running.finish();
    EXPECT_EQ(end.how, RenderEnd::How::Stopped);
    EXPECT_EQ(end.reason, "canceled");
  }
  // The setting belongs to the whole process, and later tests need real exit statuses from their
  // children.
  signal(SIGCHLD, SIG_DFL);
}

// ------------------------------------------------------------ real Ghostscript

bool haveGhostscript() { return system("gs --version >/dev/null 2>&1") == 0; }

// As the application runs it, at a low resolution to be quick.
std::vector<std::string> ghostscript(const std::string& document) {
  // Sending PostScript's own stdout to stderr keeps messages out of the raster data, which has
  // %stdout to itself. At 100 dpi, 298 by 420 points come to about 414 by 583 pixels.
  return {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sstdout=%stderr", "-sDEVICE=cups",
          "-dcupsColorSpace=18", "-dcupsBitsPerColor=8", "-r100", "-dDEVICEWIDTHPOINTS=298",
          "-dDEVICEHEIGHTPOINTS=420", "-dFIXEDMEDIA", "-sOutputFile=%stdout", "-f", document};
}

TEST(RenderChild, GhostscriptInAnEndlessLoopIsEndedByItsCpuLimit) {
  if (!haveGhostscript()) GTEST_SKIP() << "no gs";
  TempDir dir;
  RenderLimits limits;
  limits.cpuSeconds = 1;
  RenderChild gs("Ghostscript", ghostscript(dir.file("loop.ps", "%!PS\n{ 1 pop } loop\n")), limits);
  // The loop comes before any showpage, so no raster is written and the output just ends when the
  // process is stopped.
  EXPECT_EQ(readAll(gs.output()), "");
  const RenderEnd end = within30s([&] { return gs.finish(); });
  EXPECT_EQ(end.how, RenderEnd::How::CpuLimit) << end.reason;
  EXPECT_EQ(end.reason, "Ghostscript used more than 1 s of CPU time and was stopped");
}

TEST(RenderChild, GhostscriptFailingOnItsSecondPageSaysWhereAndWhy) {
  if (!haveGhostscript()) GTEST_SKIP() << "no gs";
  TempDir dir;
  // foo is undefined and comes after the first showpage, so one page is complete before the error.
  RenderChild gs("Ghostscript", ghostscript(dir.file("bad.ps", "%!PS\n0 setgray 0 0 100 100 rectfill showpage\n"
                                                               "0 0 moveto foo\nshowpage\n")));
  // The first page arrives whole through the job layer's raster reader.
  {
    // The reader lives in its own block, so it is gone before finish() gives up the descriptor it
    // reads from.
    RasterInput raster(gs.output());
    cups_page_header2_t header;
    ASSERT_TRUE(raster.readHeader(header));
    EXPECT_EQ(header.HWResolution[0], 100u);
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) ASSERT_TRUE(raster.readRow(row.data(), header.cupsBytesPerLine));
    // The failing page leaves no header behind: the stream ends after the last row of page 1.
    EXPECT_FALSE(raster.readHeader(header));
  }
  const RenderEnd end = within30s([&] { return gs.finish(); });
  EXPECT_EQ(end.how, RenderEnd::How::Failed);
  EXPECT_EQ(end.exitStatus, 1);
  EXPECT_EQ(end.reason, "Ghostscript failed on page 2: Error: /undefined in foo");
  EXPECT_NE(end.stderrTail.find("Unrecoverable error"), std::string::npos);
}

TEST(RenderChild, GhostscriptBeyondItsMemoryLimitSaysSo) {
  if (!haveGhostscript()) GTEST_SKIP() << "no gs";
  if (!addressSpaceLimitsApply()) GTEST_SKIP() << kNoAddressSpaceLimits;
  TempDir dir;
  RenderLimits limits;
  limits.memoryBytes = 192 << 20;
  RenderChild gs("Ghostscript",
                 ghostscript(dir.file("greedy.ps", "%!PS\n[ 0 1 100 { pop 10000000 string } for ] pop showpage\n")),
                 limits);
  readAll(gs.output());
  const RenderEnd end = within30s([&] { return gs.finish(); });
  EXPECT_EQ(end.how, RenderEnd::How::Failed);
  EXPECT_EQ(end.reason, "Ghostscript ran out of memory on page 1 (it may use at most 192 MiB)");
}

}  // namespace
