#include "protocol/command_channel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cups/cups.h>

#include "pagefile/page_file_name.h"
#include "protocol/cancel_signal.h"

namespace {

const char* languageOf(const JobSettings& s) {
  const char* l = s.appleLanguage;
  if (!l) return nullptr;
  if (std::strncmp(l, "en", 2) == 0) return "en";
  if (std::strncmp(l, "zh", 2) == 0) return "zh";
  return nullptr;
}

// Writes a command and drains; false when the backend is gone.
bool writeCommand(PrinterLink& link, const char* command, int* status) {
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200] sned cmd = %s\n", command);
  if (!link.write(command, std::strlen(command))) return false;
  *status = link.drain();
  return true;
}

// The backend went away: nothing more can reach the printer, so the job ends
// here, without leaving the user's pages in the spool directory.
[[noreturn]] void backendLost(JobSettings& s) {
  std::fputs("ERROR: Lost the connection to the printer; ending the job\n", stderr);
  removePageFiles(s);
  std::exit(0);
}

}  // namespace

void writeInfo(const JobSettings& s, const char* english, const char* chinese) {
  const char* l = languageOf(s);
  if (!l) return;
  std::fputs(l[0] == 'e' ? english : chinese, stderr);
}

void writeInfo(const JobSettings& s, const char* english, const char* chinese, int number) {
  const char* l = languageOf(s);
  if (!l) return;
  std::fprintf(stderr, l[0] == 'e' ? english : chinese, number);
}

int sendCmd(JobSettings& s, PrinterLink& link, const char* command) {
  honourCancel(s, link);
  int status = 0;
  if (!writeCommand(link, command, &status)) backendLost(s);
  return status;
}

int cmdInteraction(JobSettings& s, PrinterLink& link, const char* command) {
  int status = sendCmd(s, link, command);
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]send command:%s ,and send status = %d\n", command, status);

  char answer[513];
  ssize_t got = link.readAnswer(answer, 512);
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]bytes_status= %d\n", static_cast<int>(got));
  // A first read and up to three more; whatever the last one brings is used.
  int mInc = 0;
  while (got <= 0 && mInc < 3) {
    ++mInc;
    got = link.readAnswer(answer, 512);
  }
  if (got <= 0) {
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]send cmd = %s, mInc=%d;return 0;\n", command, mInc);
    return 6;
  }
  answer[got] = '\0';

  char token[5] = {};
  const char* p = answer;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  for (int i = 0; i < 4 && p[i] && !std::isspace(static_cast<unsigned char>(p[i])); ++i) token[i] = p[i];
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]send cmd=%s ,original response =%s,responseCode=%s\n", command,
               answer, token);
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

void checkStatus(JobSettings& s, PrinterLink& link) {
  for (;;) {
    int category = decodeStatusCode(static_cast<unsigned>(cmdInteraction(s, link, "Status?")));
    if (category == 1) return;
    if (category == 4 || category == 6 || category == 7) cancelJob(s, link);
    link.pause(3);
    honourCancel(s, link);
  }
}

namespace {

// Repeats the query, 3 s apart, until the printer answers with the wanted
// code (true) or has stayed silent five times (false); other answers do not count.
bool queryUntil(JobSettings& s, PrinterLink& link, const char* query, int wanted) {
  int silent = 0;
  while (silent < 5) {
    int code = cmdInteraction(s, link, query);
    if (code == wanted) return true;
    if (code == 6) ++silent;
    link.pause(3);
    honourCancel(s, link);
  }
  return false;
}

}  // namespace

void lockPrinter(JobSettings& s, PrinterLink& link) {
  if (!queryUntil(s, link, "LockPrinter?", 2)) cancelJob(s, link);
  s.Flag_Lock = 1;
}

void unLockPrinter(JobSettings& s, PrinterLink& link) {
  if (queryUntil(s, link, "UnLockPrinter?", 3)) s.Flag_Lock = 0;
}

void cancelJob(JobSettings& s, PrinterLink& link) {
  writeInfo(s, "INFO:Job Cancelled\n", "INFO:任务已取消\n");
  int status = 0;
  writeCommand(link, "CancelJob?", &status);  // a lost backend does not stop the cancel
  int result = cupsCancelJob(s.PrinterName, s.JobId);
  std::fprintf(stderr, "[ZEBU-LP5200]cupsCancelJob int = %d\n", result);
  std::fprintf(stderr, "[ZEBU-LP5200]cupsCancelJoblasterror = %s\n", cupsLastErrorString());
  removePageFiles(s);
  std::exit(0);
}

void honourCancel(JobSettings& s, PrinterLink& link) {
  if (cancelRequested()) cancelJob(s, link);
}
