// A job's (or a printer's) log lines: while a LogRoute lives, what the job
// layer logs on the calling thread goes to that PAPPL log, at its level.
#pragma once

#include <pappl/pappl.h>

class LogRoute {
 public:
  explicit LogRoute(pappl_job_t* job);
  explicit LogRoute(pappl_printer_t* printer);
  ~LogRoute();
  LogRoute(const LogRoute&) = delete;
  LogRoute& operator=(const LogRoute&) = delete;
};
