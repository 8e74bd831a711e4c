// Page file names: spool directory, job id, "-jbigold" while being written
// or "-jbig" once complete, then the page number with at least four digits.
#pragma once

#include <string>

#include "filter/job_settings.h"

enum class PageFileStage { Temporary, Final };

std::string pageFileName(const JobSettings& s, int pageNumber, PageFileStage stage);

// Removes the temporary and final files of pages 1 .. s.pageFilesMade.
void removePageFiles(const JobSettings& s);
