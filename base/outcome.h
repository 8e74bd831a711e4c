// How a step of a job ended. Only the job's top acts on anything but Ok: it
// tells the printer and the user, removes the page files and ends the job.
#pragma once

#include <string>

class Outcome {
 public:
  enum Kind {
    Ok,           // go on; after the last step, the job is complete
    Canceled,     // the user (through the spooler or a client) cancelled the job
    Failed,       // the job cannot be printed; reason() says why
    PrinterLost,  // the connection to the printer is gone
  };

  Outcome(Kind kind = Ok) : kind_(kind) {}  // NOLINT: `return Outcome::Ok;` reads best
  // A failure with its reason, a sentence the user can read.
  static Outcome failed(std::string reason) {
    Outcome o(Failed);
    o.reason_ = std::move(reason);
    return o;
  }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  friend bool operator==(const Outcome& a, const Outcome& b) { return a.kind_ == b.kind_; }
  friend bool operator!=(const Outcome& a, const Outcome& b) { return a.kind_ != b.kind_; }

 private:
  Kind kind_;
  std::string reason_;
};

// Logs an "ERROR: ..." line and returns the failure it describes: the reason
// is the line without its prefix and newline.
Outcome failure(const char* errorFormat, ...) __attribute__((format(printf, 1, 2)));

// The failure whose ERROR line the layers below logged last on this thread,
// or one with the fallback reason when none was logged.
Outcome failureLogged(const char* fallback);
