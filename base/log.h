// The one way out for diagnostic lines. A CUPS filter's log is its standard
// error; the printer application sends a job's lines to its own log.
#pragma once

using LogSink = void (*)(void* context, const char* line);

// Lines logged on the calling thread go to sink; nullptr restores standard error.
void setThreadLogSink(LogSink sink, void* context);

void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
