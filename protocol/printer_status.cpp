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

std::optional<PrinterState> printerState(PrinterLink& link) {
  const std::optional<int> code = askPrinter(link, "Status?");
  if (!code) return std::nullopt;
  return stateOfCode(static_cast<unsigned>(*code));
}

Readiness waitForPrinter(PrinterLink& link, const std::function<void(std::optional<PrinterState>)>& seen) {
  for (;;) {
    if (link.canceled()) return Readiness::Canceled;
    const std::optional<PrinterState> state = printerState(link);
    if (link.lost()) return Readiness::Lost;
    if (seen) seen(state);
    if (!state) return Readiness::Ready;
    switch (*state) {
      case PrinterState::Stopped:
      case PrinterState::Fatal:
        return Readiness::Stopped;
      case PrinterState::Waiting:
      case PrinterState::Busy:
        link.pause(3);
        break;
      default:
        return Readiness::Ready;
    }
  }
}
