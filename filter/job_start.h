// Start-up: the arguments, the job's options and the PPD's marked choices
// become the job settings.
#pragma once

#include "filter/job_settings.h"

typedef struct ppd_file_s ppd_file_t;

// Owns the job's PPD, which must stay open as long as the settings point into it.
class PpdFile {
 public:
  PpdFile() = default;
  PpdFile(const PpdFile&) = delete;
  PpdFile& operator=(const PpdFile&) = delete;
  ~PpdFile();
  ppd_file_t* get() const { return ppd_; }
  void open(const char* path);

 private:
  ppd_file_t* ppd_ = nullptr;
};

// Fills the settings from the six standard filter arguments. Returns false when the job must end at once, before
// anything is sent to the printer (the reason is already logged).
bool readJobSettings(char** argv, JobSettings& s, PpdFile& ppd);
