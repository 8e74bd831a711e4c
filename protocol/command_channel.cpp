#include "protocol/command_channel.h"

#include <cstring>

#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/printer_status.h"

int sendCmd(PrinterLink& link, const char* command) {
  logf(msg::kSendCmd, command);
  if (!link.write(command, std::strlen(command))) return kPrinterGone;
  return link.drain();
}

Outcome command(PrinterLink& link, const char* text) {
  if (link.canceled()) return Outcome::Canceled;
  return sendCmd(link, text) == kPrinterGone ? Outcome::PrinterLost : Outcome::Ok;
}

int cmdInteraction(PrinterLink& link, const char* command) { return askPrinter(link, command).value_or(6); }

int decodeStatusCode(unsigned int code) { return static_cast<int>(stateOfCode(code)); }

Outcome checkStatus(PrinterLink& link) {
  for (;;) {
    if (link.canceled()) return Outcome::Canceled;
    const int category = decodeStatusCode(static_cast<unsigned>(cmdInteraction(link, "Status?")));
    if (category == 1) return Outcome::Ok;
    if (category == 4 || category == 7) return failure(msg::kPrinterStopped);
    if (category == 6) return failure(msg::kPrinterSilent, "Status?");
    link.pause(3);
  }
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

void cancelAtPrinter(PrinterLink& link, const std::string& appleLanguage) {
  logInfo(appleLanguage, msg::kInfoCancelled);
  sendCmd(link, "CancelJob?");
}
