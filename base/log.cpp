#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
thread_local LogSink threadSink = nullptr;
thread_local void* threadContext = nullptr;
}  // namespace

void setThreadLogSink(LogSink sink, void* context) {
  threadSink = sink;
  threadContext = context;
}

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!threadSink) {
    std::vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  threadSink(threadContext, line.c_str());
}
