// The road to the printer: standard output for commands and data, the CUPS
// side channel for drains and the back channel for the printer's answers.
#pragma once

#include <cstddef>
#include <sys/types.h>

class PrinterLink {
 public:
  virtual ~PrinterLink() = default;
  // Writes all bytes (retrying short writes and EINTR); false when the
  // backend is gone.
  virtual bool write(const void* data, size_t len) = 0;
  // Asks the backend to drain its output; returns the CUPS side-channel status.
  virtual int drain() = 0;
  // One read of the printer's answer, up to len bytes, waiting at most 1 s;
  // the byte count, or 0 or less when nothing came.
  virtual ssize_t readAnswer(char* buf, size_t len) = 0;
  // The pause between two queries; returns early when the job is cancelled.
  virtual void pause(unsigned seconds) = 0;
};

// The link CUPS gives a filter: fd 1, the side channel on fd 4 and the back
// channel on fd 3, through libcups.
class CupsPrinterLink : public PrinterLink {
 public:
  bool write(const void* data, size_t len) override;
  int drain() override;
  ssize_t readAnswer(char* buf, size_t len) override;
  void pause(unsigned seconds) override;
};
