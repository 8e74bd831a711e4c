// What the printer says about itself: a query and its answer over the back
// channel, the states its response codes stand for, the one table that
// sorts them into what a job does, and the waits built on it: the wait
// before a job (both front ends) and the query layer's checkStatus,
// lockPrinter and unLockPrinter.
#pragma once

#include <functional>
#include <optional>

#include "base/outcome.h"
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

// What a job does on the printer's answer to Status? (nothing: no answer).
enum class StatusVerdict {
  Go,    // the printer can take the job
  Wait,  // ask again in a while
  Stop,  // an error nobody clears by waiting: the job fails
};
StatusVerdict verdictOf(std::optional<PrinterState> answer);

// Sends a query and reads the printer's response code (the first token of
// the answer, at most 4 characters, as atoi reads it); nothing when no
// answer came after four reads.
std::optional<int> askPrinter(PrinterLink& link, const char* query);

// The printer's answer to Status?: its response code and the state the
// code stands for.
struct StatusAnswer {
  int code;
  PrinterState state;
};
// Nothing when it did not answer.
std::optional<StatusAnswer> printerStatus(PrinterLink& link);

// How the wait before a job ended.
enum class Readiness {
  Ready,       // verdict Go
  Stopped,     // verdict Stop
  Canceled,    // the job was cancelled while waiting
  Lost,        // the connection broke
};

// Before a job: asks Status? until the verdict is not Wait, 3 s between
// queries. seen hears every answer (nothing for no answer) as it comes.
Readiness waitForPrinter(PrinterLink& link, const std::function<void(std::optional<StatusAnswer>)>& seen);

// The query layer, by the numbers: askPrinter's response code, or 6 when no
// answer came.
int cmdInteraction(PrinterLink& link, const char* command);
// The status category of a response code: the number of its PrinterState.
int decodeStatusCode(unsigned int code);

// waitForPrinter as an Outcome: Ok when ready, a failure when the printer
// stopped.
Outcome checkStatus(PrinterLink& link);
// Locks the printer (Flag_Lock = 1); five unanswered queries fail the job.
Outcome lockPrinter(PrinterLink& link, int& Flag_Lock);
// Unlocks it (Flag_Lock = 0); gives up quietly after five unanswered queries.
Outcome unLockPrinter(PrinterLink& link, int& Flag_Lock);
