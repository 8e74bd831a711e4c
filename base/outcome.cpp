/*
 * Builds a failed Outcome from an ERROR log line, either one formatted and logged here or the last
 * one already logged, so that log and outcome give the same reason.
 */
#include "base/outcome.h"

#include "base/log.h"

namespace {

std::string reasonOf(std::string line) {
  static const std::string kPrefix = "ERROR:";
  // A line shorter than the prefix simply does not match, as compare stops at the line's end.
  if (line.compare(0, kPrefix.size(), kPrefix) == 0) line.erase(0, kPrefix.size());
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

Outcome failure(const char* errorFormat, ...) {
  va_list args;
  va_start(args, errorFormat);
  const std::string line = vformat(errorFormat, args);
  va_end(args);
  logLine(line);
  return Outcome::failed(reasonOf(line));
}

Outcome failureLogged(const char* fallback) {
  const std::string& last = lastErrorLine();
  return Outcome::failed(last.empty() ? std::string(fallback) : reasonOf(last));
}
