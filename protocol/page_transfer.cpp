#include "protocol/page_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/command_channel.h"
#include "protocol/job_commands.h"

namespace {

constexpr size_t kChunkBytes = 4096;
// Room for the longest chunk header, "RasterObject.Data#4096=".
constexpr size_t kChunkHeadRoom = 24;
static_assert(sizeof "RasterObject.Data#4096=" - 1 <= kChunkHeadRoom);

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a page file for reading, refusing anything but a regular file: a
// directory would open and then fail on read, and a FIFO could block us.
File openPageFile(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return File(f);
}

// Polls for the page file; false when it did not come within the bound or
// the job was cancelled meanwhile.
bool waitForPageFile(PrinterLink& link, const JobOptions& options, const std::string& name) {
  struct stat st;
  for (int failed = 0; stat(name.c_str(), &st) != 0;) {
    logf(msg::kPageFileMissing);
    if (++failed >= kPageFileWaitChecks) {
      logf(msg::kPageFileWaitOver, failed);
      return false;
    }
    link.pause(options.sleep_time * 10e-6);
    if (link.canceled()) return false;
  }
  logf(msg::kPageFileThere);
  return true;
}

void logDrainStatus(int status) {
  switch (status) {
    case 3: logf(msg::kDrainTimeout); break;
    case 2: logf(msg::kDrainIoError); break;
    case 4: logf(msg::kDrainNoResponse); break;
    default: break;
  }
}

}  // namespace

Outcome sendPageData(PrinterLink& link, const std::string& path, bool& opened) {
  logf(msg::kStartSendPage, path.c_str());
  opened = false;
  File file = openPageFile(path.c_str());
  if (!file) {
    logf(msg::kCannotOpenPageFile, path.c_str());
    return Outcome::Ok;
  }
  // The whole chunk is framed in one buffer and goes out in one write: the
  // data is read in after room for the longest header, the header is put
  // right before it and the ";" right after.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunkHeadRoom + kChunkBytes + 1]);
  if (!buffer) return Outcome::Ok;
  opened = true;
  unsigned char* const data = buffer.get() + kChunkHeadRoom;

  for (;;) {
    const size_t n = std::fread(data, 1, kChunkBytes, file.get());
    logf(msg::kReadSize, static_cast<int>(n));
    if (n == 0) break;  // end of file, or a read error: what was sent stands

    if (link.canceled()) return Outcome::Canceled;
    char head[kChunkHeadRoom + 1];
    const int headLen = std::snprintf(head, sizeof head, "RasterObject.Data#%ld=", static_cast<long>(n));
    unsigned char* const chunk = data - headLen;
    std::memcpy(chunk, head, static_cast<size_t>(headLen));
    data[n] = ';';
    if (!link.write(chunk, static_cast<size_t>(headLen) + n + 1)) return Outcome::PrinterLost;
    logDrainStatus(link.drain());
  }
  return Outcome::Ok;
}

Outcome sendOnePage(PrinterLink& link, const JobOptions& options, const Page& page) {
  if (link.canceled()) return Outcome::Canceled;
  logInfo(options.appleLanguage, msg::kInfoSendingPage, page.number);
  logf(msg::kSendOnePage, page.file.c_str());

  // A page file that never came is then met as one that cannot be opened.
  waitForPageFile(link, options, page.file);
  Outcome outcome = sendPageHeader(link, options, page);
  if (outcome != Outcome::Ok) return outcome;
  bool opened = false;
  outcome = sendPageData(link, page.file, opened);
  if (outcome != Outcome::Ok) return outcome;
  outcome = endOfPage(link);
  if (outcome != Outcome::Ok) return outcome;
  if (!opened) return failure(msg::kPageNotSent, page.number, page.file.c_str());
  return Outcome::Ok;
}
