#include "protocol/command_channel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"

int sendCmd(PrinterLink& link, const char* command) {
  logf(msg::kSendCmd, command);
  if (!link.write(command, std::strlen(command))) return kPrinterGone;
  return link.drain();
}

Outcome command(PrinterLink& link, const char* text) {
  if (link.canceled()) return Outcome::Canceled;
  return sendCmd(link, text) == kPrinterGone ? Outcome::PrinterLost : Outcome::Ok;
}

int cmdInteraction(PrinterLink& link, const char* command) {
  const int status = sendCmd(link, command);
  logf(msg::kSendStatus, command, status);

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
    logf(msg::kNoAnswer, command, mInc);
    return 6;
  }
  answer[got] = '\0';

  char token[5] = {};
  const char* p = answer;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  for (int i = 0; i < 4 && p[i] && !std::isspace(static_cast<unsigned char>(p[i])); ++i) token[i] = p[i];
  logf(msg::kAnswer, command, answer, token);
  return std::atoi(token);
}

int decodeStatusCode(unsigned int code) {
  if (code >= 2003 && code <= 2016) return 5;
  // 3065, 3068 and 3069 are errors the printer cannot recover from by waiting.
  if (code == 3038 || code == 3065 || code == 3068 || code == 3069) return 7;
  if (code >= 3000 && code <= 3062 && code != 3030) return 5;
  if (code >= 3064 && code <= 5012) return 5;
  if (code == 6002) return 5;
  if ((code >= 1 && code <= 4) || code == 6) return static_cast<int>(code);
  if (code == 2001 || code == 2002) return 9;
  return 0;
}

Outcome checkStatus(PrinterLink& link) {
  for (;;) {
    if (link.canceled()) return Outcome::Canceled;
    const int category = decodeStatusCode(static_cast<unsigned>(cmdInteraction(link, "Status?")));
    if (category == 1) return Outcome::Ok;
    if (category == 4 || category == 6 || category == 7) return Outcome::Canceled;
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
  if (!queryUntil(link, "LockPrinter?", 2)) return Outcome::Canceled;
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
