/*
 * command() reports PrinterLost only when the write itself failed; a drain that times out or is
 * refused still counts as Ok.
 */
#include "protocol/command_channel.h"

#include <cstring>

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
