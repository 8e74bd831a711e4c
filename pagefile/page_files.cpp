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

namespace {

// A page file under its temporary name while its rows come in.
class PageFileSink final : public PageSink {
 public:
  PageFileSink(std::string tempName, std::string endName, const BmpInfoHeader& infoHeader)
      : tempName_(std::move(tempName)),
        endName_(std::move(endName)),
        writer_(tempName_.c_str(), infoHeader.biWidth, infoHeader.biHeight) {}

  void pushRow(const uint8_t* row) override { writer_.pushRow(row); }

  std::optional<std::string> finish() override {
    const int written = writer_.finish();
    if (written == 0) logf(msg::kCannotCreatePageFile, tempName_.c_str());
    if (written <= 0) return std::nullopt;
    if (std::rename(tempName_.c_str(), endName_.c_str()) != 0) {
      const int error = errno;
      logf(msg::kRenameError);
      logf(msg::kCannotRename, tempName_.c_str(), endName_.c_str(), std::strerror(error));
      unlink(tempName_.c_str());
      return std::nullopt;
    }
    logf(msg::kRenameOk, endName_.c_str());
    return endName_;
  }

 private:
  std::string tempName_, endName_;
  PageFileWriter writer_;
};

}  // namespace

std::unique_ptr<PageSink> PageFiles::begin(int pageNumber, const BmpFileHeader& /*fileHeader*/,
                                           const BmpInfoHeader& infoHeader, const BmpPalette& /*palette*/) {
  noteUsed(pageNumber);
  std::string endName = finalName(pageNumber);
  // A stale file under the final name must never go out as this page.
  unlink(endName.c_str());
  return std::make_unique<PageFileSink>(temporaryName(pageNumber), std::move(endName), infoHeader);
}

std::optional<std::string> PageFiles::store(int pageNumber, const uint8_t* bitmap, const BmpFileHeader& fileHeader,
                                            const BmpInfoHeader& infoHeader, const BmpPalette& palette) {
  std::unique_ptr<PageSink> page = begin(pageNumber, fileHeader, infoHeader, palette);
  if (infoHeader.biWidth > 0 && infoHeader.biHeight <= 0xFFFFFFFF) {
    const size_t rowBytes = (static_cast<size_t>(infoHeader.biWidth) + 7) / 8;
    for (uint64_t y = 0; y < infoHeader.biHeight; ++y) page->pushRow(bitmap + y * rowBytes);
  }
  return page->finish();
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
