#include "protocol/page_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pagefile/page_file_name.h"
#include "protocol/cancel_signal.h"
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

// Polls for the page file; false when it did not come within the bound.
// A cancel during the wait ends the job at once.
bool waitForPageFile(JobSettings& s, PrinterLink& link, const std::string& name) {
  struct stat st;
  for (int failed = 0; stat(name.c_str(), &st) != 0;) {
    std::fputs("DEBUG:[ZEBU-LP5500]main thread cannot open jbg file;continue\n", stderr);
    if (++failed >= kPageFileWaitChecks) {
      std::fprintf(stderr, "DEBUG:[ZEBU-LP5500]gave up waiting for jbg file after %d checks\n",
                   failed);
      return false;
    }
    waitForCancel(s.sleep_time * 10e-6);
    honourCancel(s, link);
  }
  std::fputs("DEBUG:[ZEBU-LP5500]main thread can open jbg file ;\n", stderr);
  return true;
}

void logDrainStatus(int status) {
  switch (status) {
    case 3: std::fputs("DEBUG:[ZEBU-LP5400] write data to stdout time out \n", stderr); break;
    case 2: std::fputs("DEBUG:[ZEBU-LP5400] write data to stdout IO Error \n", stderr); break;
    case 4: std::fputs("DEBUG:[ZEBU-LP5400] write data to stdout no response \n", stderr); break;
    default: break;
  }
}

}  // namespace

int sendPageData(JobSettings& s, PrinterLink& link, const char* path) {
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]start to send page : %s\n", path);
  File file = openPageFile(path);
  if (!file) {
    std::fprintf(stderr,
                 "DEBUG:[ZEBU-LP5200]can not open file %s, goto loopendPage and CancelJob;\n",
                 path);
    return 3;
  }
  // The whole chunk is framed in one buffer and goes out in one write: the
  // data is read in after room for the longest header, the header is put
  // right before it and the ";" right after.
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[kChunkHeadRoom + kChunkBytes + 1]);
  if (!buffer) return 3;
  unsigned char* const data = buffer.get() + kChunkHeadRoom;

  for (;;) {
    const size_t n = std::fread(data, 1, kChunkBytes, file.get());
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5400]read jbig file and readsize = %d\n",
                 static_cast<int>(n));
    if (n == 0) break;  // end of file, or a read error: what was sent stands

    // A cancel lands here, between chunks, never inside one.
    honourCancel(s, link);
    char head[kChunkHeadRoom + 1];
    const int headLen = std::snprintf(head, sizeof head, "RasterObject.Data#%ld=",
                                      static_cast<long>(n));
    unsigned char* const chunk = data - headLen;
    std::memcpy(chunk, head, static_cast<size_t>(headLen));
    data[n] = ';';
    if (!link.write(chunk, static_cast<size_t>(headLen) + n + 1)) {
      break;  // the backend is gone; the end of page reports it
    }
    logDrainStatus(link.drain());
  }
  return 0;
}

void sendOnePage(JobSettings& s, PrinterLink& link, int pageNumber) {
  writeInfo(s, "INFO: Start to send page(%d) data\n", "INFO:开始发送第%d页的数据\n", pageNumber);
  const std::string name = pageFileName(s, pageNumber, PageFileStage::Final);
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5500]sendOnePage ----filename===%s ;\n", name.c_str());

  // A page file that never came is then met as one that cannot be opened.
  waitForPageFile(s, link, name);
  sendPageHeader(s, link);
  if (sendPageData(s, link, name.c_str()) == 3) s.isCanceled = 1;
  endOfPage(s, link);
}
