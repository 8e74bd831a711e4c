#include "app/service/spool_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

bool digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
  return n > 0;
}

// A job's key: PRINTER.JOB as the application names its page files, or
// JOB alone as the filter does.
bool isJobKey(const char* p, size_t n) {
  const char* dot = static_cast<const char*>(std::memchr(p, '.', n));
  if (!dot) return digits(p, n);
  return digits(p, static_cast<size_t>(dot - p)) && digits(dot + 1, n - static_cast<size_t>(dot - p) - 1);
}

// KEY-jbig-NNNN, KEY-jbigold-NNNN (four digits or more) and KEY-jbig.lock.
bool isPageFile(const char* name, bool& isLock) {
  const char* dash = std::strchr(name, '-');
  if (!dash || !isJobKey(name, static_cast<size_t>(dash - name))) return false;
  const char* rest = dash + 1;
  isLock = std::strcmp(rest, "jbig.lock") == 0;
  if (isLock) return true;
  for (const char* prefix : {"jbigold-", "jbig-"}) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(rest, prefix, n) == 0) return std::strlen(rest + n) >= 4 && digits(rest + n, std::strlen(rest + n));
  }
  return false;
}

// PAPPL's job files: pPRINTERjJOB-NAME.EXT, five and nine digits.
bool isJobFile(const char* name) {
  return name[0] == 'p' && digits(name + 1, 5) && name[6] == 'j' && digits(name + 7, 9) && name[16] == '-';
}

// A lock nobody holds: taking it proves its job is gone.
bool lockIsFree(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

}  // namespace

std::string jobFilePrefix(int printerId, int jobId) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "p%05dj%09d", printerId, jobId);
  return prefix;
}

int removeSpoolOrphans(const std::string& dir, const std::set<std::string>& keepJobs) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  const int dirFd = dirfd(d);
  std::vector<std::string> orphans;
  std::set<std::string> liveJobs;  // whose lock is held: their page files stay
  while (dirent* e = readdir(d)) {
    bool isLock = false;
    if (std::strlen(e->d_name) > 16 && isJobFile(e->d_name)) {
      if (!keepJobs.count(std::string(e->d_name, 16))) orphans.push_back(e->d_name);
    } else if (isPageFile(e->d_name, isLock)) {
      if (isLock && !lockIsFree(dirFd, e->d_name))
        liveJobs.insert(std::string(e->d_name, std::strchr(e->d_name, '-')));
      else
        orphans.push_back(e->d_name);
    }
  }
  int removed = 0;
  for (const std::string& name : orphans) {
    const size_t dash = name.find('-');
    if (name[0] != 'p' && liveJobs.count(name.substr(0, dash))) continue;
    if (unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

std::set<std::string> keptJobs(pappl_system_t* system) {
  std::set<std::string> kept;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        papplPrinterIterateActiveJobs(
            printer,
            [](pappl_job_t* job, void* data) {
              static_cast<std::set<std::string>*>(data)->insert(
                  jobFilePrefix(papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)));
            },
            data, 1, 0);
      },
      &kept);
  return kept;
}
