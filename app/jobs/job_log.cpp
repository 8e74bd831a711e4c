#include "app/jobs/job_log.h"

#include "base/log.h"

namespace {

pappl_loglevel_t papplLevel(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return PAPPL_LOGLEVEL_ERROR;
    case LogLevel::Warning: return PAPPL_LOGLEVEL_WARN;
    case LogLevel::Info: return PAPPL_LOGLEVEL_INFO;
    case LogLevel::Debug: break;
  }
  return PAPPL_LOGLEVEL_DEBUG;
}

void toJobLog(void* job, LogLevel level, const char* text) {
  papplLogJob(static_cast<pappl_job_t*>(job), papplLevel(level), "%s", text);
}

void toPrinterLog(void* printer, LogLevel level, const char* text) {
  papplLogPrinter(static_cast<pappl_printer_t*>(printer), papplLevel(level), "%s", text);
}

}  // namespace

LogRoute::LogRoute(pappl_job_t* job) { setThreadLogSink(toJobLog, job); }
LogRoute::LogRoute(pappl_printer_t* printer) { setThreadLogSink(toPrinterLog, printer); }
LogRoute::~LogRoute() { setThreadLogSink(nullptr, nullptr); }
