#include "app/documents/render_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

struct Registry {
  std::mutex lock;
  std::set<RenderChild*> children;
};

// Never destroyed: a job thread may still end its child while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// strerror is not safe while other threads use it.
std::string errnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The last "page N" in a line, 0 if none.
int pageMentioned(const std::string& line) {
  int page = 0;
  for (size_t at = 0; (at = line.find("age ", at)) != std::string::npos; at += 4) {
    if (at == 0 || (line[at - 1] != 'p' && line[at - 1] != 'P')) continue;
    size_t digits = at + 4;
    int n = 0;
    while (digits < line.size() && isdigit(static_cast<unsigned char>(line[digits])) && n < 1'000'000)
      n = n * 10 + (line[digits++] - '0');
    if (digits > at + 4) page = n;
  }
  return page;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r*");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A pipe end moved above stdin, stdout and stderr, so the child's dup2s
// onto 0, 1 and 2 can never overwrite one another.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = aboveStdio(fds[0]);
  fds[1] = aboveStdio(fds[1]);
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
  return false;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The child's limits, set by the child itself before it executes the
// program: it never runs a single instruction of it unfenced.
struct ChildLimit {
  int resource;
  const char* what;  // for the message when it cannot be set
  struct rlimit value;
};
constexpr int kLimitCount = 4;

// Why the child did not get as far as the program (written to the parent
// through a close-on-exec pipe, which an exec that works closes empty).
struct StartFailure {
  int step;  // 0 .. kLimitCount - 1: that limit; kLimitCount: its stdio; kLimitCount + 1: exec
  int error;
};

// How the child starts: its own process group, every signal at its default
// and none blocked (the server ignores or blocks some), its limits, /dev/null
// as input, the pipes as output, nothing else the server has open. Between
// fork and exec the child of a threaded server may only make system calls
// (another thread's locks are copied held): everything is made ready here.
struct ChildStart {
  const char* program;
  char* const* argv;
  ChildLimit limits[kLimitCount];
  int out, err, report;
  int maxFd;  // for closing descriptors where close_range cannot
};

[[noreturn]] void failStart(int report, int step) {
  const StartFailure f = {step, errno};
  ssize_t ignored = write(report, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void runChild(const ChildStart& c) {
  setpgid(0, 0);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // SIGKILL and SIGSTOP refuse: as they are
  for (int i = 0; i < kLimitCount; ++i)
    if (setrlimit(static_cast<__rlimit_resource>(c.limits[i].resource), &c.limits[i].value) != 0)
      failStart(c.report, i);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(c.out, STDOUT_FILENO) < 0 || dup2(c.err, STDERR_FILENO) < 0)
    failStart(c.report, kLimitCount);
  // Everything above stderr goes at exec (the report pipe must stay until then).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < c.maxFd; ++fd)
      if (fd != c.report) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(c.program, c.argv, environ);
  failStart(c.report, kLimitCount + 1);
}

// Forks the child; pid -1 and failure set when it did not reach the program.
pid_t startChild(const ChildStart& c, StartFailure& failure) {
  // No signal handler of the server may run in the child.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) runChild(c);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    failure = {kLimitCount + 1, forkError};
    return -1;
  }
  // The group is made by the child; made here too, so that it is there
  // however the two are scheduled (the second attempt fails harmlessly).
  setpgid(pid, pid);
  return pid;
}

// The rest of what the child reports: nothing once the program runs.
bool reachedProgram(int report, StartFailure& failure) {
  size_t got = 0;
  char* into = reinterpret_cast<char*>(&failure);
  for (;;) {
    const ssize_t n = read(report, into + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0;
    got += static_cast<size_t>(n);
    if (got == sizeof failure) return false;
  }
}

}  // namespace

RenderChild::RenderChild(std::string name, std::vector<std::string> argv, const RenderLimits& limits)
    : name_(std::move(name)), limits_(limits) {
  {
    std::lock_guard<std::mutex> g(registry().lock);
    registry().children.insert(this);
  }
  spawn(argv);
}

RenderChild::~RenderChild() {
  {
    std::lock_guard<std::mutex> g(registry().lock);
    registry().children.erase(this);
  }
  stop();
  if (errorReader_.joinable()) {
    const char wake = 1;
    ssize_t ignored = write(wake_[1], &wake, 1);
    (void)ignored;
    errorReader_.join();
  }
  closeFd(output_);
  closeFd(errors_);
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void RenderChild::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    startError_ = "Cannot start " + name_ + ": no program named";
    return;
  }
  const std::string program = findProgram(argv[0]);
  if (program.empty()) {
    startError_ = "Cannot start " + name_ + ": " + argv[0] + " is not installed";
    return;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto limit = [](uint64_t value) { return value ? rlim_t(value) : RLIM_INFINITY; };
  // Past the soft CPU limit SIGXCPU ends the child; the hard one a second
  // later is SIGKILL, for a child that catches SIGXCPU.
  const rlim_t cpu = limit(limits_.cpuSeconds);
  struct rlimit files = {};
  getrlimit(RLIMIT_NOFILE, &files);
  ChildStart start = {program.c_str(),
                      args.data(),
                      {{RLIMIT_CPU, "CPU time", {cpu, cpu == RLIM_INFINITY ? cpu : cpu + 1}},
                       {RLIMIT_AS, "memory", {limit(limits_.memoryBytes), limit(limits_.memoryBytes)}},
                       {RLIMIT_FSIZE, "file size", {limit(limits_.fileBytes), limit(limits_.fileBytes)}},
                       // a killed renderer leaves no core file behind
                       {RLIMIT_CORE, "core file", {0, 0}}},
                      -1,
                      -1,
                      -1,
                      static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))};

  int out[2], err[2], report[2];
  if (!makePipe(out)) {
    startError_ = "Cannot start " + name_ + ": " + errnoText(errno);
    return;
  }
  if (!makePipe(err) || !makePipe(wake_)) {
    startError_ = "Cannot start " + name_ + ": " + errnoText(errno);
    closeFd(out[0]), closeFd(out[1]), closeFd(err[0]), closeFd(err[1]);
    return;
  }
  if (!makePipe(report)) {
    startError_ = "Cannot start " + name_ + ": " + errnoText(errno);
    closeFd(out[0]), closeFd(out[1]), closeFd(err[0]), closeFd(err[1]), closeFd(wake_[0]), closeFd(wake_[1]);
    return;
  }
  // Pages are tens of MB: a larger pipe means fewer wake-ups (the default
  // size stays if the system refuses).
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  start.out = out[1];
  start.err = err[1];
  start.report = report[1];

  std::unique_lock<std::mutex> g(lock_);
  StartFailure failure = {};
  const pid_t pid = startChild(start, failure);
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(report[1]);
  // Returns once the child runs the program (its exec closed the report
  // pipe) or has said why it cannot.
  const bool running = pid > 0 && reachedProgram(report[0], failure);
  closeFd(report[0]);
  if (!running) {
    // A limit the system refuses (one above a hard limit the server was
    // started with, say) would leave it unfenced: then it does not run.
    if (failure.step < kLimitCount)
      startError_ = "Cannot start " + name_ + ": its " + start.limits[failure.step].what +
                    " limit could not be set: " + errnoText(failure.error);
    else if (failure.step == kLimitCount)
      startError_ = "Cannot start " + name_ + ": " + errnoText(failure.error);
    else
      startError_ = "Cannot start " + name_ + " (" + program + "): " + errnoText(failure.error);
    if (pid > 0) {
      int ignored;
      while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    closeFd(out[0]), closeFd(err[0]), closeFd(wake_[0]), closeFd(wake_[1]);
    return;
  }
  pid_ = pid;
  output_ = out[0];
  errors_ = err[0];
  fcntl(errors_, F_SETFL, O_NONBLOCK);
  try {
    errorReader_ = std::thread(&RenderChild::collectStderr, this);
  } catch (const std::system_error&) {
    g.unlock();
    stop("Cannot start " + name_ + ": no thread left to read its messages");
    return;
  }
  // Shutdown came while it was being started.
  if (stopped_) {
    g.unlock();
    stop();
  }
}

// Whether the child has ended: a zombie, its pid (the group's id) still
// reserved. False while it runs. Someone else may have reaped it (the
// server ignoring SIGCHLD does that): then it is marked reaped, how it
// ended lost, and its group, whose id may be reused, is left alone.
bool RenderChild::ended() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
  if (errno == ECHILD) reaped_ = statusLost_ = true;
  return errno != EINTR;
}

bool RenderChild::reap(bool block) {
  if (reaped_) return true;
  if (!ended() && !block) return false;
  if (reaped_) return true;
  // Whatever is left of the group goes with the leader, while its id
  // cannot have been reused.
  kill(-pid_, SIGKILL);
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  pid_t r;
  while ((r = wait4(pid_, &status_, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (r < 0) statusLost_ = true;
  cpuSeconds_ = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  reaped_ = true;
  return true;
}

void RenderChild::stop(const std::string& reason) {
  std::lock_guard<std::mutex> g(lock_);
  if (!reason.empty() && reason_.empty()) reason_ = reason;
  if (reaped_) return;
  stopped_ = true;
  if (pid_ <= 0) return;
  // SIGKILL to the whole group at once rather than SIGTERM first: the
  // output is thrown away anyway, Ghostscript has nothing to save (its
  // temporary files are unlinked as soon as they are opened), and a grace
  // period would only hold up a cancel or a shutdown.
  reap(true);
}

void RenderChild::setReason(const std::string& reason) {
  std::lock_guard<std::mutex> g(lock_);
  if (reason_.empty()) reason_ = reason;
}

std::string RenderChild::reason() const {
  std::lock_guard<std::mutex> g(lock_);
  return reason_;
}

RenderEnd RenderChild::finish() {
  if (output_ >= 0) {
    outputClosed_ = true;
    closeFd(output_);
  }
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits_.exitWaitSeconds);
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (reap(false)) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stop(name_ + " did not end within " + std::to_string(limits_.exitWaitSeconds) +
             " s after its output was closed");
        break;
      }
      std::this_thread::sleep_for(nap);
      nap = std::min(nap * 2, std::chrono::milliseconds(50));
    }
  }
  // The group is gone, so the reader sees the end of stderr; the wake-up is
  // for a process that left the group and still holds it open.
  if (errorReader_.joinable()) {
    const char wake = 1;
    ssize_t ignored = write(wake_[1], &wake, 1);
    (void)ignored;
    errorReader_.join();
  }
  return describe();
}

void RenderChild::collectStderr() {
  struct pollfd fds[2] = {{errors_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      const ssize_t n = read(errors_, buffer, sizeof buffer);
      if (n > 0) {
        noteStderr(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) break;
    }
    if (fds[1].revents) {
      ssize_t n;
      while ((n = read(errors_, buffer, sizeof buffer)) > 0) noteStderr(buffer, static_cast<size_t>(n));
      break;
    }
  }
  std::lock_guard<std::mutex> g(errorLock_);
  if (!partialLine_.empty()) noteLine(trimmed(partialLine_));
}


void RenderChild::noteStderr(const char* data, size_t length) {
  std::lock_guard<std::mutex> g(errorLock_);
  tail_.append(data, length);
  if (tail_.size() > limits_.stderrBytes) tail_.erase(0, tail_.size() - limits_.stderrBytes);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n') {
      // A line longer than this is not one a person would read anyway.
      if (partialLine_.size() < 300) partialLine_.push_back(data[i]);
      continue;
    }
    noteLine(trimmed(partialLine_));
    partialLine_.clear();
  }
}

// Remembers the first line that reports an error and the page last
// mentioned before it (Ghostscript's cups device says "Processing page N").
void RenderChild::noteLine(const std::string& line) {
  if (errorLine_.empty() && (line.find("Error") != std::string::npos || line.find("error:") != std::string::npos)) {
    errorLine_ = line;
    errorPage_ = lastPage_;
  }
  if (const int page = pageMentioned(line)) lastPage_ = page;
}

std::string RenderChild::stderrTail() const {
  std::lock_guard<std::mutex> g(errorLock_);
  return tail_;
}

RenderEnd RenderChild::describe() const {
  RenderEnd end;
  std::string errorLine;
  int errorPage = 0;
  {
    std::lock_guard<std::mutex> g(errorLock_);
    end.stderrTail = tail_;
    errorLine = errorLine_;
    errorPage = errorPage_;
  }
  if (pid_ <= 0) {
    end.how = RenderEnd::How::NotStarted;
    end.reason = startError_;
    return end;
  }
  std::lock_guard<std::mutex> g(lock_);
  end.cpuSeconds = cpuSeconds_;
  const std::string onPage = errorPage > 0 ? " on page " + std::to_string(errorPage) : "";
  if (statusLost_) {
    end.how = stopped_ ? RenderEnd::How::Stopped : RenderEnd::How::Completed;
    if (stopped_) end.reason = reason_.empty() ? name_ + " was stopped" : reason_;
    return end;
  }
  if (WIFEXITED(status_)) {
    end.exitStatus = WEXITSTATUS(status_);
    if (end.exitStatus == 0) {
      end.how = RenderEnd::How::Completed;
      return end;
    }
    end.how = RenderEnd::How::Failed;
    const std::string& said = errorLine.empty() ? end.stderrTail : errorLine;
    if (said.find("VMerror") != std::string::npos || said.find("annot allocate") != std::string::npos ||
        said.find("out of memory") != std::string::npos || said.find("bad_alloc") != std::string::npos)
      end.reason = name_ + " ran out of memory" + onPage + " (it may use at most " + mebibytes(limits_.memoryBytes) + ")";
    else if (!errorLine.empty())
      end.reason = name_ + " failed" + onPage + ": " + errorLine;
    else
      end.reason = name_ + " failed" + onPage + " (exit status " + std::to_string(end.exitStatus) + ")";
    return end;
  }
  end.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  const bool cpuUsedUp = end.signal == SIGXCPU || (end.signal == SIGKILL && !stopped_ && limits_.cpuSeconds &&
                                                    cpuSeconds_ >= limits_.cpuSeconds);
  if (cpuUsedUp) {
    end.how = RenderEnd::How::CpuLimit;
    end.reason = name_ + " used more than " + std::to_string(limits_.cpuSeconds) + " s of CPU time" + onPage +
                 " and was stopped";
  } else if (end.signal == SIGXFSZ) {
    end.how = RenderEnd::How::FileLimit;
    end.reason = name_ + " wrote a file larger than " + mebibytes(limits_.fileBytes) + onPage + " and was stopped";
  } else if (stopped_ && end.signal == SIGKILL) {
    end.how = RenderEnd::How::Stopped;
    end.reason = reason_.empty() ? name_ + " was stopped" : reason_;
  } else if (end.signal == SIGPIPE && outputClosed_) {
    end.how = RenderEnd::How::Stopped;
    end.reason = reason_.empty() ? name_ + " was stopped: its output was no longer read" : reason_;
  } else {
    end.how = RenderEnd::How::Crashed;
    end.reason = name_ + (end.signal == SIGKILL ? " was killed" : " crashed") + onPage + " (" + signalName(end.signal) + ")";
    if (!errorLine.empty()) end.reason += ": " + errorLine;
  }
  return end;
}

void stopAllRenderChildren(const std::string& reason) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  for (RenderChild* child : r.children) child->stop(reason);
}

size_t renderChildCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.children.size();
}
