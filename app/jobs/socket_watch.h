// Keeps a job from hanging in a write to a printer that stopped reading.
// PAPPL writes to a network printer with a blocking write(2) that it retries
// for ever; only cutting the connection ends it. While the job is inside
// such a write, a watcher thread cuts the socket when the job is cancelled
// or the write has made no progress for the stall limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "protocol/printer_link.h"

// Seconds a printer may take no data before its job fails: long enough for
// someone to load paper, short enough that the queue moves on. The
// environment's ZEBU_PRINTER_STALL_SECONDS sets another.
int stallLimitSeconds();

class SocketWatch {
 public:
  // fd: the printer's socket.
  SocketWatch(int fd, CancelWatch cancel);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Around every call that may block in a write.
  void enter();
  void leave();
  // Whether the watcher cut the connection; stalled: for want of progress.
  bool cut() const { return cut_; }
  bool stalled() const { return stalled_; }

  // Waits until the printer's end has acknowledged every byte written, the
  // job is cancelled, the printer closes its end, or nothing moved for the
  // stall limit; true when all was taken.
  bool waitUntilTaken();

 private:
  void watch();
  void cutNow(bool stalled);

  const int fd_;
  const CancelWatch cancel_;
  const std::chrono::seconds limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool writing_ = false;
  std::chrono::steady_clock::time_point since_;
  std::atomic<bool> cut_{false}, stalled_{false};
  std::thread thread_;
};
