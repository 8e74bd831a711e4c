/*
 * Builds page file names and deletes files by those same names.
 */
#include "pagefile/page_file_name.h"

#include <cstdio>

std::string pageFileName(const JobSettings& s, int pageNumber, PageFileStage stage) {
  const char* suffix = stage == PageFileStage::Temporary ? "-jbigold" : "-jbig";
  char number[16];
  // Page 7 becomes "-0007", page 12345 "-12345".
  std::snprintf(number, sizeof number, "-%04d", pageNumber);
  return s.spoolDir + (s.JobIdChar ? s.JobIdChar : "") + suffix + number;
}

void removePageFiles(const JobSettings& s) {
  for (int page = 1; page <= s.pageFilesMade; ++page) {
    // A file that is already gone only makes remove fail, which is ignored.
    std::remove(pageFileName(s, page, PageFileStage::Temporary).c_str());
    std::remove(pageFileName(s, page, PageFileStage::Final).c_str());
  }
}
