// Start-up: the filter's arguments, the job's options, the PPD's marked
// choices and the environment become the job's options.
#pragma once

#include <optional>
#include <string>

#include "base/job_options.h"

struct FilterStart {
  JobOptions options;
  std::string spoolDir = "/var/spool/cups/tmp/";  // where the page files go, ending in '/'
  const char* rasterFile = nullptr;             // argv[6]; standard input when null
};

// Reads the six standard filter arguments (and the optional seventh, the
// file). Returns the exit status when the job must end before anything is
// sent to the printer (the reason is logged), nothing to go on.
std::optional<int> readJobOptions(int argc, char** argv, FilterStart& start);
