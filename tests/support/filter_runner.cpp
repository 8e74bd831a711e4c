#include "support/filter_runner.h"

#include "protocol/wire_grammar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool isAnsweredQuery(const wire::Item& item) {
  return item.kind == wire::Item::Query && item.key != "CancelJob";
}

WireItem toWireItem(wire::Item&& item) {
  WireItem w;
  w.offset = item.offset;
  switch (item.kind) {
    case wire::Item::Setting: w.kind = WireItem::Setting; w.text = item.text(); break;
    case wire::Item::Query: w.kind = WireItem::Query; w.text = item.text(); break;
    case wire::Item::Data: w.kind = WireItem::Data; w.text = std::move(item.value); break;
  }
  return w;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The parent side of one run.
class Runner {
 public:
  Runner(const FilterJob& job, FilterResult& r) : job_(job), r_(r) {}

  void run(const std::string& filterPath);

 private:
  void readAvailable(int& fd, std::string& into, bool isWire);
  void wireGrew();
  void serveSide();
  void handleSideMessage(unsigned char cmd);
  void flushBack();
  void sendSigterm();
  void reap(int status);

  const FilterJob& job_;
  FilterResult& r_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdinW_ = -1, stdoutR_ = -1, stderrR_ = -1, backW_ = -1, side_ = -1;
  size_t stdinSent_ = 0;
  std::string sideIn_;
  std::string backPending_;
  size_t answerNext_ = 0;
  wire::Lexer lexer_{true};  // the wire so far, for its queries; stand-in filters write spaces too
  size_t fedTo_ = 0;
  size_t wireSearchedTo_ = 0;
  Clock::time_point sigtermAt_;
};

void Runner::sendSigterm() {
  if (r_.sigtermSent || reaped_) return;
  r_.sigtermSent = true;
  sigtermAt_ = Clock::now();
  kill(pid_, SIGTERM);
}

void Runner::reap(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) {
    r_.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r_.termSignal = WTERMSIG(status);
  }
  if (r_.sigtermSent) r_.msFromSigtermToExit = msBetween(sigtermAt_, Clock::now());
}

void Runner::flushBack() {
  while (backW_ >= 0 && !backPending_.empty()) {
    const ssize_t n = write(backW_, backPending_.data(), backPending_.size());
    if (n > 0) {
      backPending_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      closeFd(backW_);  // the filter closed fd 3: nobody can read the answers
      backPending_.clear();
    }
  }
}

// New wire bytes: answer new queries, check the SIGTERM text.
void Runner::wireGrew() {
  lexer_.feed(r_.wire.data() + fedTo_, r_.wire.size() - fedTo_);
  fedTo_ = r_.wire.size();
  wire::Item item;
  while (lexer_.next(&item)) {  // a malformed wire stops the answers there
    if (!isAnsweredQuery(item) || answerNext_ >= job_.answers.size()) continue;
    if (backW_ >= 0) {
      backPending_ += job_.answers[answerNext_];
      ++r_.answersWritten;
    }
    ++answerNext_;
  }
  flushBack();
  if (job_.sigtermWhenWireHas && !r_.sigtermSent) {
    const std::string& t = *job_.sigtermWhenWireHas;
    const size_t from = wireSearchedTo_ >= t.size() ? wireSearchedTo_ - t.size() + 1 : 0;
    if (!t.empty() && r_.wire.find(t, from) != std::string::npos) sendSigterm();
    wireSearchedTo_ = r_.wire.size();
  }
}

void Runner::readAvailable(int& fd, std::string& into, bool isWire) {
  const size_t before = into.size();
  char buf[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      closeFd(fd);  // end of file or error
    }
  }
  if (isWire && into.size() != before) wireGrew();
}

void Runner::handleSideMessage(unsigned char cmd) {
  unsigned char reply[4] = {cmd, CUPS_SC_STATUS_NOT_IMPLEMENTED, 0, 0};
  if (cmd == CUPS_SC_CMD_DRAIN_OUTPUT) {
    ++r_.drains;
    // The filter wrote and flushed before asking, so every byte up to the
    // request is already in the pipe.
    readAvailable(stdoutR_, r_.wire, true);
    r_.drainWireOffsets.push_back(r_.wire.size());
    if (job_.sigtermAfterDrains && r_.drains == *job_.sigtermAfterDrains) sendSigterm();
    if (!job_.answerDrains) return;
    reply[1] = static_cast<unsigned char>(job_.drainStatus);
  } else {
    ++r_.otherSideRequests;
  }
  if (side_ >= 0 && send(side_, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    closeFd(side_);
  }
}

void Runner::serveSide() {
  char buf[4096];
  while (side_ >= 0) {
    const ssize_t n = recv(side_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      sideIn_.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      closeFd(side_);
    }
  }
  // Messages: command, status, data length (2 bytes, big-endian), data.
  while (sideIn_.size() >= 4) {
    const size_t len = (static_cast<unsigned char>(sideIn_[2]) << 8) |
                       static_cast<unsigned char>(sideIn_[3]);
    if (sideIn_.size() < 4 + len) break;
    const unsigned char cmd = static_cast<unsigned char>(sideIn_[0]);
    sideIn_.erase(0, 4 + len);
    handleSideMessage(cmd);
  }
}

void Runner::run(const std::string& filterPath) {
  // Everything the child needs is built before fork.
  std::vector<std::string> args{job_.queue};
  if (job_.argvOverride) {
    args.insert(args.end(), job_.argvOverride->begin(), job_.argvOverride->end());
  } else {
    if (job_.sixArgs) {
      for (const std::string* a : {&job_.jobId, &job_.user, &job_.title, &job_.copies, &job_.options})
        args.push_back(*a);
    }
    args.insert(args.end(), job_.extraArgs.begin(), job_.extraArgs.end());
  }

  std::map<std::string, std::string> env;
  const char* path = getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = getenv(pass)) env[pass] = v;
  }
  env["CHARSET"] = "utf-8";
  env["CONTENT_TYPE"] = "application/vnd.cups-raster";
  env["FINAL_CONTENT_TYPE"] = "application/vnd.cups-raster";
  env["LANG"] = "en_US.UTF-8";
  env["PRINTER"] = job_.queue;
  env["SOFTWARE"] = "CUPS/2.4.2";
  env["USER"] = "lp";
  env["DEVICE_URI"] = "socket://127.0.0.1:9100/?snmp=false";
  env[kSpoolDirVariable] = r_.spoolDir;
  std::string spoolNoSlash = r_.spoolDir;
  while (spoolNoSlash.size() > 1 && spoolNoSlash.back() == '/') spoolNoSlash.pop_back();
  env["TMPDIR"] = spoolNoSlash;
  // No scheduler: cupsCancelJob and friends fail at once and never reach a
  // real cupsd on this machine.
  env["CUPS_SERVER"] = spoolNoSlash + "/no-cupsd.sock";
  if (job_.ppd) env["PPD"] = *job_.ppd;
  for (const auto& [k, v] : job_.env) env[k] = v;

  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argvC, envC;
  for (std::string& a : args) argvC.push_back(a.data());
  argvC.push_back(nullptr);
  for (std::string& e : envStrings) envC.push_back(e.data());
  envC.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, back[2] = {-1, -1}, sc[2] = {-1, -1};
  bool ok = pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
  if (ok && job_.backChannel) ok = pipe2(back, O_CLOEXEC) == 0;
  if (ok && job_.sideChannel) ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sc) == 0;
  if (ok) pid_ = fork();
  if (!ok || pid_ < 0) {
    r_.error = std::string("pipe or fork failed: ") + std::strerror(errno);
    for (int* p : {in, out, err, back, sc}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    return;
  }
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on.
    const int sources[5] = {in[0], out[1], err[1], back[0], sc[1]};
    int high[5];
    for (int i = 0; i < 5; ++i) high[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 10) : -1;
    for (int i = 0; i < 5; ++i) {
      if (high[i] >= 0) {
        if (dup2(high[i], i) < 0) _exit(126);
      } else {
        close(i);
      }
    }
    syscall(SYS_close_range, 5u, ~0u, 0u);  // whatever the test process left open
    for (int sig = 1; sig < NSIG; ++sig) {   // ignored signals stay ignored across exec
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(filterPath.c_str(), argvC.data(), envC.data());
    _exit(127);
  }

  const Clock::time_point start = Clock::now();
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(back[0]);
  closeFd(sc[1]);
  stdinW_ = in[1];
  stdoutR_ = out[0];
  stderrR_ = err[0];
  backW_ = back[1];
  side_ = sc[0];
  for (int fd : {stdinW_, stdoutR_, stderrR_, backW_, side_}) {
    if (fd >= 0) setNonBlocking(fd);
  }

  const Clock::time_point deadline = start + std::chrono::milliseconds(job_.timeoutMs);
  std::optional<Clock::time_point> sigtermTimer;
  if (job_.sigtermAfterMs) sigtermTimer = start + std::chrono::milliseconds(*job_.sigtermAfterMs);

  while (!reaped_) {
    if (stdinW_ >= 0 && stdinSent_ == job_.raster.size() && !job_.holdStdinOpen) closeFd(stdinW_);

    std::vector<pollfd> fds;
    auto add = [&fds](int fd, short events) {
      if (fd >= 0 && events) fds.push_back(pollfd{fd, events, 0});
    };
    add(stdinW_, stdinSent_ < job_.raster.size() ? POLLOUT : 0);
    add(stdoutR_, POLLIN);
    add(stderrR_, POLLIN);
    add(side_, POLLIN);
    add(backW_, backPending_.empty() ? 0 : POLLOUT);

    const Clock::time_point now = Clock::now();
    Clock::time_point wake = deadline;
    if (sigtermTimer && !r_.sigtermSent) wake = std::min(wake, *sigtermTimer);
    // Exit is noticed by waitpid; while the pipes are open their end of file
    // wakes the loop, afterwards it looks often.
    const bool pipesOpen = stdoutR_ >= 0 || stderrR_ >= 0;
    wake = std::min(wake, now + std::chrono::milliseconds(pipesOpen ? 50 : 1));
    const int waitMs = static_cast<int>(
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    const int n = poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) {
      r_.error = std::string("poll failed: ") + std::strerror(errno);
      kill(pid_, SIGKILL);
      break;
    }

    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == stdinW_) {
        if (p.revents & (POLLERR | POLLHUP)) {
          closeFd(stdinW_);  // the filter closed its stdin
          continue;
        }
        while (stdinW_ >= 0 && stdinSent_ < job_.raster.size()) {
          const ssize_t w = write(stdinW_, job_.raster.data() + stdinSent_, job_.raster.size() - stdinSent_);
          if (w > 0) {
            stdinSent_ += static_cast<size_t>(w);
          } else if (w < 0 && errno == EINTR) {
            continue;
          } else if (w < 0 && errno == EAGAIN) {
            break;
          } else {
            closeFd(stdinW_);
          }
        }
      } else if (p.fd == stdoutR_) {
        readAvailable(stdoutR_, r_.wire, true);
      } else if (p.fd == stderrR_) {
        readAvailable(stderrR_, r_.log, false);
      } else if (p.fd == side_) {
        serveSide();
      } else if (p.fd == backW_) {
        if (p.revents & (POLLERR | POLLHUP)) {
          closeFd(backW_);
          backPending_.clear();
        } else {
          flushBack();
        }
      }
    }

    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      break;
    }
    const Clock::time_point after = Clock::now();
    if (sigtermTimer && after >= *sigtermTimer) sendSigterm();
    if (after >= deadline) {
      r_.timedOut = true;
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reap(status);
    }
  }
  if (!reaped_ && pid_ > 0) {  // only after a poll failure
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
  }

  // The filter is gone: collect what is still in the pipes.
  readAvailable(stdoutR_, r_.wire, true);
  readAvailable(stderrR_, r_.log, false);
  serveSide();
  for (int* fd : {&stdinW_, &stdoutR_, &stderrR_, &backW_, &side_}) closeFd(*fd);
}

}  // namespace

std::string WireItem::key() const {
  if (kind != Setting) return "";
  return text.substr(0, text.find('='));
}

std::string WireItem::value() const {
  if (kind != Setting) return "";
  const size_t eq = text.find('=');
  return text.substr(eq + 1, text.size() - eq - 2);
}

std::vector<WireItem> parseWire(const std::string& wire, std::string* error, size_t* errorOffset) {
  std::vector<wire::Item> parsed;
  wire::Fault fault;
  const bool ok = wire::lex(wire, &parsed, &fault);
  std::vector<WireItem> items;
  items.reserve(parsed.size());
  for (wire::Item& item : parsed) items.push_back(toWireItem(std::move(item)));
  if (error) *error = ok ? "" : "byte " + std::to_string(fault.item) + ": " + fault.why;
  if (errorOffset) *errorOffset = ok ? 0 : fault.item;
  return items;
}

std::vector<std::string> pagesData(const std::vector<WireItem>& items) {
  std::vector<wire::Item> parsed;
  parsed.reserve(items.size());
  for (const WireItem& w : items) {
    wire::Item item;
    item.offset = w.offset;
    if (w.kind == WireItem::Data) {
      item.kind = wire::Item::Data;
      item.value = w.text;
    } else if (w.kind == WireItem::Query) {
      item.kind = wire::Item::Query;
      item.key = w.text.substr(0, w.text.size() - 1);
    } else {
      item.key = w.key();
      item.value = w.value();
    }
    parsed.push_back(std::move(item));
  }
  return wire::pagesIn(parsed);
}

FilterResult runFilter(const FilterJob& job, const std::string& filterPath) {
  FilterResult r;
  namespace fs = std::filesystem;
  bool ownSpool = false;
  if (auto it = job.env.find(kSpoolDirVariable); it != job.env.end()) {
    r.spoolDir = it->second;
  } else {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "r2j-spool-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      r.error = std::string("mkdtemp failed: ") + std::strerror(errno);
      return r;
    }
    r.spoolDir = tmpl + "/";
    ownSpool = true;
  }

  // A write to a pipe the filter has closed must not kill the test: block
  // SIGPIPE in this thread for the run and swallow one it raises.
  sigset_t pipeSet, oldMask, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  sigpending(&pending);
  const bool pipeWasPending = sigismember(&pending, SIGPIPE);

  Runner(job, r).run(filterPath);

  sigpending(&pending);
  if (!pipeWasPending && sigismember(&pending, SIGPIPE)) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(r.spoolDir, ec)) {
    r.leftFiles.push_back(entry.path().filename().string());
  }
  std::sort(r.leftFiles.begin(), r.leftFiles.end());
  if (ownSpool && !job.keepSpoolDir) fs::remove_all(r.spoolDir, ec);
  return r;
}
