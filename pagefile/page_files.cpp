#include "pagefile/page_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/messages.h"
#include "pagefile/page_file_writer.h"

PageFiles::PageFiles(std::string spoolDir, std::string jobIdText)
    : spoolDir_(std::move(spoolDir)), jobId_(std::move(jobIdText)) {}

PageFiles::~PageFiles() {
  removeAll();
  if (lockFd_ >= 0) {
    // Unlinked while still held, so a process that opens the name afterwards
    // gets a new file and never shares a lock with a dead one.
    unlink((spoolDir_ + jobId_ + "-jbig.lock").c_str());
    close(lockFd_);
  }
}

bool PageFiles::lock() {
  const std::string path = spoolDir_ + jobId_ + "-jbig.lock";
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    // The holder before us may have unlinked the file between our open and
    // our lock: then the lock is on a file nobody else will find.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      lockFd_ = fd;
      return true;
    }
    close(fd);
  }
}

std::string PageFiles::temporaryName(int pageNumber) const {
  char number[16];
  std::snprintf(number, sizeof number, "-%04d", pageNumber);
  return spoolDir_ + jobId_ + "-jbigold" + number;
}

std::string PageFiles::finalName(int pageNumber) const {
  char number[16];
  std::snprintf(number, sizeof number, "-%04d", pageNumber);
  return spoolDir_ + jobId_ + "-jbig" + number;
}

void PageFiles::noteUsed(int pageNumber) { highestPage_ = std::max(highestPage_, pageNumber); }

std::optional<std::string> PageFiles::store(int pageNumber, const uint8_t* bitmap, const BmpFileHeader& fileHeader,
                                            const BmpInfoHeader& infoHeader, const BmpPalette& palette) {
  noteUsed(pageNumber);
  const std::string tempName = temporaryName(pageNumber);
  std::string endName = finalName(pageNumber);
  // A stale file under the final name must never go out as this page.
  unlink(endName.c_str());
  const int written = bmp_to_jbg(tempName.c_str(), bitmap, fileHeader, infoHeader, palette);
  if (written == 0) logf(msg::kCannotCreatePageFile, tempName.c_str());
  if (written <= 0) return std::nullopt;
  if (std::rename(tempName.c_str(), endName.c_str()) != 0) {
    const int error = errno;
    logf(msg::kRenameError);
    logf(msg::kCannotRename, tempName.c_str(), endName.c_str(), std::strerror(error));
    unlink(tempName.c_str());
    return std::nullopt;
  }
  logf(msg::kRenameOk, endName.c_str());
  return endName;
}

std::optional<std::string> PageFiles::storeBlank(int pageNumber, int width, int height) {
  noteUsed(pageNumber);
  std::string name = finalName(pageNumber);
  if (!createBlankPage(name, width, height)) return std::nullopt;
  return name;
}

void PageFiles::remove(int pageNumber) { std::remove(finalName(pageNumber).c_str()); }

void PageFiles::removeAll() {
  for (int page = 1; page <= highestPage_; ++page) {
    std::remove(temporaryName(page).c_str());
    std::remove(finalName(page).c_str());
  }
}
