// The one way out for diagnostic lines. A CUPS filter's log is its standard
// error, where CUPS reads each line's prefix as its level; the printer
// application sends a job's lines to its own log with that level.
#pragma once

#include <cstdarg>
#include <string>

enum class LogLevel { Debug, Info, Warning, Error };

// A line's level and its text, without the level's prefix or newline.
using LogSink = void (*)(void* context, LogLevel level, const char* text);

// Lines logged on the calling thread go to sink; nullptr restores standard error.
void setThreadLogSink(LogSink sink, void* context);

void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs a line already formatted.
void logLine(const std::string& line);
// printf into a string.
std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The last "ERROR:" line logged on the calling thread ("" when none); a new
// sink forgets it.
const std::string& lastErrorLine();
