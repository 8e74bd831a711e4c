// The road to the printer: commands and data out, drains that pace them,
// the printer's answers back, and whether the job has been cancelled.
#pragma once

#include <cstddef>
#include <sys/types.h>

class PrinterLink {
 public:
  virtual ~PrinterLink() = default;
  // Writes all bytes (retrying short writes); false when the printer is gone.
  virtual bool write(const void* data, size_t len) = 0;
  // Asks for the output to be drained; returns a CUPS side-channel status.
  virtual int drain() = 0;
  // One read of the printer's answer, up to len bytes, waiting at most 1 s;
  // the byte count, or 0 or less when nothing came.
  virtual ssize_t readAnswer(char* buf, size_t len) = 0;
  // Waits up to the given time; returns early when the job is cancelled.
  virtual void pause(double seconds) = 0;
  // Whether the job has been cancelled from outside (the spooler, a client).
  virtual bool canceled() = 0;
  // Whether the connection to the printer is known to be gone.
  virtual bool lost() const { return false; }
};

// What tells a job that it was cancelled: a question about its context (a
// CUPS filter's SIGTERM flag, a printer application's job), and a descriptor
// that becomes readable at the same moment, where there is one. Without one,
// waits look at the question every kCancelPollMs.
struct CancelWatch {
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;
  int wakeFd = -1;
  bool operator()() const { return requested && requested(context); }
};
inline constexpr int kCancelPollMs = 100;

// The link CUPS gives a filter: fd 1, the side channel on fd 4 and the back
// channel on fd 3, through libcups.
class CupsPrinterLink : public PrinterLink {
 public:
  explicit CupsPrinterLink(CancelWatch cancel) : cancel_(cancel) {}
  bool write(const void* data, size_t len) override;
  int drain() override;
  ssize_t readAnswer(char* buf, size_t len) override;
  void pause(double seconds) override;
  bool canceled() override { return cancel_(); }

  // Drains in a row that time out before the side channel is taken for absent.
  static constexpr int kSilentDrainLimit = 5;

 private:
  CancelWatch cancel_;
  int silentDrains_ = 0;
};
