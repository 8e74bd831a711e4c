#include "base/log.h"

#include <cstdio>
#include <cstring>

namespace {
thread_local LogSink threadSink = nullptr;
thread_local void* threadContext = nullptr;
thread_local std::string threadLastError;

// CUPS' message prefixes; a line without one is a trace.
struct Prefix {
  const char* text;
  LogLevel level;
};
constexpr Prefix kPrefixes[] = {{"ERROR:", LogLevel::Error},
                                {"WARNING:", LogLevel::Warning},
                                {"INFO:", LogLevel::Info},
                                {"DEBUG:", LogLevel::Debug}};

void deliver(const std::string& line) {
  LogLevel level = LogLevel::Debug;
  size_t skip = 0;
  for (const Prefix& p : kPrefixes) {
    if (line.compare(0, std::strlen(p.text), p.text) == 0) {
      level = p.level;
      skip = std::strlen(p.text);
      break;
    }
  }
  if (level == LogLevel::Error) threadLastError = line;
  if (!threadSink) {
    std::fputs(line.c_str(), stderr);
    return;
  }
  std::string text = line.substr(skip);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  threadSink(threadContext, level, text.c_str());
}

}  // namespace

void setThreadLogSink(LogSink sink, void* context) {
  threadSink = sink;
  threadContext = context;
  threadLastError.clear();
}

const std::string& lastErrorLine() { return threadLastError; }

std::string vformat(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  return line;
}

void logLine(const std::string& line) { deliver(line); }

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = vformat(format, args);
  va_end(args);
  deliver(line);
}
