// A renderer (Ghostscript) run as a child process whose stdout the caller
// reads through a pipe, fenced in: its own process group, stdin from
// /dev/null, limits on CPU time, memory and file size, its stderr kept
// (bounded) so a failure can be told to the user, and a stop that ends the
// whole group at once. Every running child is listed so that the server
// can end them all when it shuts down.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Ghostscript rendering a page at 1200 x 600 dpi, A4, 8-bit gray, measured
// here (gs 10.0): 0.1 - 1 s of CPU for a text page, 4 s for a page-sized
// image, 19 s for 200 000 strokes, 21 s for 400 overlapping transparent
// fills; never more than 64 MB of address space (it renders in bands) and
// a band list of up to 33 MB in a temporary file it unlinks at once. The
// limits leave room for long real documents while a runaway program still
// ends in bounded time and space.
struct RenderLimits {
  // The first three are the kernel's limits (setrlimit), 0 for none.
  // For the whole document (RLIMIT_CPU): some 40 of the slowest pages
  // measured, thousands of text pages. A program that loops without output
  // is meant to be caught sooner, by the reader's idle time-out.
  unsigned cpuSeconds = 900;
  // RLIMIT_AS: 16 times the measured peak.
  uint64_t memoryBytes = uint64_t{1} << 30;
  // RLIMIT_FSIZE: any one file the child writes (its band list), about 15
  // uncompressed pages; pipes are not counted.
  uint64_t fileBytes = uint64_t{1} << 30;
  // How much of the end of stderr is kept.
  size_t stderrBytes = 4096;
  // How long finish() waits for the child to exit on its own.
  unsigned exitWaitSeconds = 10;
};

struct RenderEnd {
  enum class How {
    Completed,   // exit status 0 (or unknown: a process ignoring SIGCHLD loses it)
    Failed,      // another exit status
    CpuLimit,    // used up its CPU time
    FileLimit,   // wrote a file larger than allowed
    Crashed,     // ended by any other signal not sent by stop()
    Stopped,     // stop() (a cancel, an idle time-out, shutdown)
    NotStarted,  // could not be started at all
  };
  How how = How::NotStarted;
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
  double cpuSeconds = 0;
  // One sentence for the job's message; empty when Completed.
  std::string reason;
  // The end of what the child wrote to stderr.
  std::string stderrTail;
  bool ok() const { return how == How::Completed; }
};

class RenderChild {
 public:
  // Starts argv[0] (looked up on PATH when it has no slash) with argv.
  // name is how messages call it ("Ghostscript").
  RenderChild(std::string name, std::vector<std::string> argv, const RenderLimits& limits = {});
  // Stops the child if it still runs, reaps it and closes its pipes.
  ~RenderChild();
  RenderChild(const RenderChild&) = delete;
  RenderChild& operator=(const RenderChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The read end of the child's stdout; owned here, open until finish() or
  // destruction. -1 when the child could not be started.
  int output() const { return output_; }

  // Kills the whole process group at once with SIGKILL and reaps the child.
  // The output pipe stays open (a reader sees its end), so another thread
  // may call this while the job's thread reads. reason, when given and no
  // reason is set yet, becomes the end's reason. Any thread; idempotent.
  void stop(const std::string& reason = {});
  // Why the child was, or is about to be, stopped, for the end's reason
  // (e.g. "Ghostscript produced no output for 60 s"); the first one set stays.
  void setReason(const std::string& reason);
  std::string reason() const;

  // Closes the output (a child still writing gets SIGPIPE), waits up to
  // exitWaitSeconds for the child to exit, stops it past that, and tells
  // how it ended. For the thread that owns the object; may be called again.
  RenderEnd finish();
  // What is kept of stderr so far.
  std::string stderrTail() const;

 private:
  void spawn(const std::vector<std::string>& argv);
  // Under lock_: whether the child has ended, and reaping it if it has
  // (block: ending it and waiting for it).
  bool ended();
  bool reap(bool block);
  void collectStderr();
  void noteStderr(const char* data, size_t length);
  void noteLine(const std::string& line);
  RenderEnd describe() const;

  const std::string name_;
  const RenderLimits limits_;
  pid_t pid_ = -1;
  int output_ = -1;
  bool outputClosed_ = false;
  std::string startError_;

  mutable std::mutex lock_;
  bool reaped_ = false, stopped_ = false, statusLost_ = false;
  int status_ = 0;
  double cpuSeconds_ = 0;
  std::string reason_;

  // stderr, read by its own thread so the child never blocks on it.
  int errors_ = -1, wake_[2] = {-1, -1};
  std::thread errorReader_;
  mutable std::mutex errorLock_;
  std::string tail_, partialLine_, errorLine_;
  int lastPage_ = 0, errorPage_ = 0;
};

// Stops every running RenderChild (at server shutdown). Thread-safe.
void stopAllRenderChildren(const std::string& reason = "The printer application is shutting down");
// How many RenderChild objects are alive.
size_t renderChildCount();
