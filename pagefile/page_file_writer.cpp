#include "pagefile/page_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <jbig.h>
}

#include "base/log.h"
#include "base/messages.h"

namespace {

// Owns one libjbig encoder state for the length of one page.
class JbigEncoder {
 public:
  JbigEncoder(unsigned long width, unsigned long height, unsigned char** planes, FILE* out) {
    jbg_enc_init(&state_, width, height, 1, planes, output_bie, out);
  }
  ~JbigEncoder() { jbg_enc_free(&state_); }
  JbigEncoder(const JbigEncoder&) = delete;
  JbigEncoder& operator=(const JbigEncoder&) = delete;
  jbg_enc_state* get() { return &state_; }

 private:
  jbg_enc_state state_;
};

// Creates path afresh for writing: a stale file or symlink there is removed
// first, and O_EXCL|O_NOFOLLOW make sure we never write through a link that
// someone slips in meanwhile.
FILE* createPageFile(const char* path) {
  unlink(path);  // if it cannot go (a directory, say), the exclusive create fails
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(path);
  }
  return file;
}

int failWrite(const char* path, int error) {
  unlink(path);
  logf(msg::kCannotWritePageFile, path, std::strerror(error));
  return -1;
}

}  // namespace

void output_bie(unsigned char* start, size_t len, void* file) {
  FILE* out = static_cast<FILE*>(file);
  if (!std::ferror(out)) std::fwrite(start, 1, len, out);
}

unsigned long stripeRows(unsigned long height) {
  unsigned long rows = height / 35;
  if (rows > 128) rows = 128;
  if (rows < 2) rows = 2;
  return rows;
}

int bmp_to_jbg(const char* path, const uint8_t* bitmap, const BmpFileHeader& /*fileHeader*/,
               const BmpInfoHeader& infoHeader, const BmpPalette& /*palette*/) {
  const int64_t width = infoHeader.biWidth;
  const uint64_t height = infoHeader.biHeight;
  // The BIH holds both as 32-bit numbers, and an empty page has no stripes.
  if (width < 1 || width > 0xFFFFFFFF || height < 1 || height > 0xFFFFFFFF) {
    logf(msg::kPageFileBadSize, path, static_cast<long long>(width), static_cast<unsigned long long>(height));
    return -1;
  }

  FILE* file = createPageFile(path);
  if (!file) return 0;

  int writeError = 0;
  {
    // libjbig reads the plane without changing it; it only wants a non-const pointer.
    unsigned char* planes[1] = {const_cast<unsigned char*>(bitmap)};
    JbigEncoder encoder(static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                        planes, file);
    jbg_enc_layers(encoder.get(), 0);
    // After jbg_enc_layers, which sets L0 by its own rule.
    jbg_enc_options(encoder.get(), JBG_ILEAVE | JBG_SMID, JBG_TPDON | JBG_TPBON | JBG_DPON,
                    stripeRows(static_cast<unsigned long>(height)), 8, 0);
    errno = 0;
    jbg_enc_out(encoder.get());
    if (std::ferror(file)) writeError = errno ? errno : EIO;
  }
  if (std::fclose(file) != 0 && !writeError) writeError = errno ? errno : EIO;
  if (writeError) return failWrite(path, writeError);
  return 1;
}

bool createBlankPage(const std::string& path, int width, int height) {
  const int rowBytes = width > 0 ? (width + 7) / 8 : 0;
  const int rows = height;
  std::unique_ptr<uint8_t[]> page;
  if (rowBytes > 0 && rows > 0)
    page.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes) * static_cast<size_t>(rows)]());
  if (!page) {
    // A leftover file under this name would be sent as this page.
    unlink(path.c_str());
    logf(msg::kBlankPageFailed, path.c_str(), width, rows);
    return false;
  }

  BmpFileHeader fileHeader;
  BmpInfoHeader infoHeader;
  BmpPalette palette;
  infoHeader.biWidth = static_cast<int64_t>(rowBytes) * 8;
  infoHeader.biHeight = static_cast<uint64_t>(rows);
  palette.entry[0] = 0xFFFFFF;
  palette.entry[1] = 0;

  logf(msg::kBlankPage, path.c_str());
  return bmp_to_jbg(path.c_str(), page.get(), fileHeader, infoHeader, palette) == 1;
}

namespace {

void fillCommon(BmpFileHeader& fileHeader, BmpInfoHeader& infoHeader, BmpPalette& palette) {
  fileHeader.bfType = 19778;  // "BM"
  fileHeader.bfReserved1 = 0;
  fileHeader.bfReserved2 = 0;
  fileHeader.bfOffBits = 62;  // 14-byte file header, 40-byte info header, two palette entries
  infoHeader.biSize = 40;
  infoHeader.biPlanes = 1;
  infoHeader.biBitCount = 1;
  infoHeader.biCompression = 0;
  infoHeader.biXPelsPerMeter = 0;
  infoHeader.biYPelsPerMeter = 0;
  infoHeader.biClrUsed = 0;
  infoHeader.biClrImportant = 0;
  palette.entry[0] = 0xFFFFFF;
  palette.entry[1] = 0;
}

}  // namespace

void fillPageLoopDescriptor(unsigned cupsBytesPerLine, unsigned cupsHeight, int pageWidth,
                            BmpFileHeader& fileHeader, BmpInfoHeader& infoHeader,
                            BmpPalette& palette) {
  fillCommon(fileHeader, infoHeader, palette);
  // 32-bit unsigned arithmetic, as the raster header's fields are.
  const uint32_t imageBytes = ((cupsBytesPerLine + 7u) / 8u) * cupsHeight;
  fileHeader.bfSize = static_cast<uint32_t>(imageBytes + 62u);
  infoHeader.biSizeImage = imageBytes;
  infoHeader.biWidth = static_cast<int64_t>((pageWidth + 7) / 8) * 8;
  infoHeader.biHeight = cupsHeight;
}

void fillHarnessDescriptor(unsigned cupsWidth, unsigned cupsHeight, BmpFileHeader& fileHeader,
                           BmpInfoHeader& infoHeader, BmpPalette& palette) {
  fillCommon(fileHeader, infoHeader, palette);
  const uint32_t imageBytes = ((cupsWidth + 7u) / 8u) * cupsHeight;
  fileHeader.bfSize = static_cast<uint32_t>(imageBytes + 62u);
  infoHeader.biSizeImage = imageBytes;
  infoHeader.biWidth = cupsWidth;
  infoHeader.biHeight = cupsHeight;
}
