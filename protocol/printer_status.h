// What the printer says about itself: a query and its answer over the back
// channel, the states its response codes stand for, and the wait before a
// job. The filter's query layer (command_channel.h) and the printer
// application both build on it.
#pragma once

#include <functional>
#include <optional>

#include "protocol/printer_link.h"

// The states, numbered as the query layer's status categories.
enum class PrinterState {
  Unknown = 0,   // a code with no meaning here
  Ready = 1,
  Locked = 2,    // the answer to LockPrinter?
  Unlocked = 3,  // the answer to UnLockPrinter?
  Stopped = 4,   // stopped until someone sees to it
  Waiting = 5,   // a condition the printer waits out or the user clears (warming up, paper out, ...)
  Silent = 6,    // the code the query layer stands in for a missing answer
  Fatal = 7,     // an error the printer cannot recover from by itself
  Busy = 9,      // printing
};

// The state a response code stands for.
PrinterState stateOfCode(unsigned int code);

// Sends a query and reads the printer's response code (the first token of
// the answer, at most 4 characters, as atoi reads it); nothing when no
// answer came after four reads.
std::optional<int> askPrinter(PrinterLink& link, const char* query);

// The printer's state from Status?; nothing when it did not answer.
std::optional<PrinterState> printerState(PrinterLink& link);

// How the wait before a job ended.
enum class Readiness {
  Ready,       // ready, or it did not answer: a printer without a back channel looks so
  Stopped,     // it reports an error it does not recover from by waiting
  Canceled,    // the job was cancelled while waiting
  Lost,        // the connection broke
};

// Before a job: asks Status? until the printer can take the job, waiting
// 3 s between queries while it is busy or reports a condition it waits out.
// seen hears every answer (nothing for no answer) as it comes.
Readiness waitForPrinter(PrinterLink& link, const std::function<void(std::optional<PrinterState>)>& seen);
