#include "protocol/printer_status.h"

#include <cctype>
#include <cstdlib>

#include "base/log.h"
#include "base/messages.h"
#include "protocol/command_channel.h"

PrinterState stateOfCode(unsigned int code) {
  if (code >= 2003 && code <= 2016) return PrinterState::Waiting;
  // 3065, 3068 and 3069 are errors the printer cannot recover from by waiting.
  if (code == 3038 || code == 3065 || code == 3068 || code == 3069) return PrinterState::Fatal;
  if (code >= 3000 && code <= 3062 && code != 3030) return PrinterState::Waiting;
  if (code >= 3064 && code <= 5012) return PrinterState::Waiting;
  if (code == 6002) return PrinterState::Waiting;
  if ((code >= 1 && code <= 4) || code == 6) return static_cast<PrinterState>(code);
  if (code == 2001 || code == 2002) return PrinterState::Busy;
  return PrinterState::Unknown;
}

std::optional<int> askPrinter(PrinterLink& link, const char* query) {
  const int status = sendCmd(link, query);
  logf(msg::kSendStatus, query, status);

  char answer[513];
  ssize_t got = link.readAnswer(answer, 512);
  logf(msg::kBytesStatus, static_cast<int>(got));
  // A first read and up to three more; whatever the last one brings is used.
  int mInc = 0;
  while (got <= 0 && mInc < 3) {
    ++mInc;
    got = link.readAnswer(answer, 512);
  }
  if (got <= 0) {
    logf(msg::kNoAnswer, query, mInc);
    return std::nullopt;
  }
  answer[got] = '\0';

  char token[5] = {};
  const char* p = answer;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  for (int i = 0; i < 4 && p[i] && !std::isspace(static_cast<unsigned char>(p[i])); ++i) token[i] = p[i];
  logf(msg::kAnswer, query, answer, token);
  return std::atoi(token);
}

std::optional<StatusAnswer> printerStatus(PrinterLink& link) {
  const std::optional<int> code = askPrinter(link, "Status?");
  if (!code) return std::nullopt;
  return StatusAnswer{*code, stateOfCode(static_cast<unsigned>(*code))};
}


StatusVerdict verdictOf(std::optional<PrinterState> answer) {
  if (!answer) return StatusVerdict::Go;  // a printer without a back channel answers nothing
  switch (*answer) {
    case PrinterState::Waiting:
    case PrinterState::Busy:
      return StatusVerdict::Wait;
    case PrinterState::Stopped:
    case PrinterState::Fatal:
      return StatusVerdict::Stop;
    case PrinterState::Ready:
    case PrinterState::Silent:
    // A code with no meaning here (a condition of newer firmware, say) lets
    // the job go: the printer takes it or says why not, where waiting on a
    // code nobody knows could last for ever. Locked and Unlocked answer
    // other queries.
    case PrinterState::Unknown:
    case PrinterState::Locked:
    case PrinterState::Unlocked:
      return StatusVerdict::Go;
  }
  return StatusVerdict::Go;
}

Readiness waitForPrinter(PrinterLink& link, const std::function<void(std::optional<StatusAnswer>)>& seen) {
  for (;;) {
    if (link.canceled()) return Readiness::Canceled;
    const std::optional<StatusAnswer> answer = printerStatus(link);
    if (link.lost()) return Readiness::Lost;
    if (seen) seen(answer);
    switch (verdictOf(answer ? std::optional<PrinterState>(answer->state) : std::nullopt)) {
      case StatusVerdict::Go:
        return Readiness::Ready;
      case StatusVerdict::Stop:
        return Readiness::Stopped;
      case StatusVerdict::Wait:
        link.pause(3);
        break;
    }
  }
}

int cmdInteraction(PrinterLink& link, const char* command) { return askPrinter(link, command).value_or(6); }

int decodeStatusCode(unsigned int code) { return static_cast<int>(stateOfCode(code)); }

Outcome checkStatus(PrinterLink& link) {
  switch (waitForPrinter(link, nullptr)) {
    case Readiness::Ready:
      return Outcome::Ok;
    case Readiness::Stopped:
      return failure(msg::kPrinterStopped);
    case Readiness::Canceled:
      return Outcome::Canceled;
    case Readiness::Lost:
      return Outcome::PrinterLost;
  }
  return Outcome::PrinterLost;
}

namespace {

// Repeats the query, 3 s apart, until the printer answers with the wanted
// code (true) or has stayed silent five times or the job is cancelled
// (false); other answers do not count.
bool queryUntil(PrinterLink& link, const char* query, int wanted) {
  for (int silent = 0; silent < 5 && !link.canceled();) {
    const int code = cmdInteraction(link, query);
    if (code == wanted) return true;
    if (code == 6) ++silent;
    link.pause(3);
  }
  return false;
}

}  // namespace

Outcome lockPrinter(PrinterLink& link, int& Flag_Lock) {
  if (!queryUntil(link, "LockPrinter?", 2))
    return link.canceled() ? Outcome::Canceled : failure(msg::kPrinterSilent, "LockPrinter?");
  Flag_Lock = 1;
  return Outcome::Ok;
}

Outcome unLockPrinter(PrinterLink& link, int& Flag_Lock) {
  if (queryUntil(link, "UnLockPrinter?", 3)) Flag_Lock = 0;
  return link.canceled() ? Outcome::Canceled : Outcome::Ok;
}
