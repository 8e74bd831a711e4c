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
#include <vector>

#include "base/log.h"
#include "base/messages.h"

namespace {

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

// The BIH holds both as 32-bit numbers, and an empty page has no stripes.
bool codable(int64_t width, uint64_t height) {
  return width >= 1 && width <= 0xFFFFFFFF && height >= 1 && height <= 0xFFFFFFFF;
}

}  // namespace

// The open page file as the coder's sink; it remembers the first failure.
class PageFileWriter::File final : public ByteSink {
 public:
  explicit File(FILE* file) : file_(file) {}
  ~File() {
    if (file_) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void write(const uint8_t* bytes, size_t size) override {
    output_bie(bytes, size, file_);
    if (!error_ && std::ferror(file_)) error_ = errno ? errno : EIO;
  }
  // Closes the file: 0, or the errno of the first write or close that failed.
  int close() {
    if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
    file_ = nullptr;
    return error_;
  }

 private:
  FILE* file_;
  int error_ = 0;
};

PageFileWriter::PageFileWriter(const char* path, int64_t width, uint64_t height)
    : path_(path), width_(width), height_(height) {
  if (!codable(width, height)) return;
  if (FILE* file = createPageFile(path)) {
    file_ = std::make_unique<File>(file);
    const uint32_t rows = static_cast<uint32_t>(height);
    encoder_ = std::make_unique<JbigEncoder>(static_cast<uint32_t>(width), rows,
                                             static_cast<uint32_t>(stripeRows(rows)), *file_);
  }
}

PageFileWriter::~PageFileWriter() {
  if (file_) {
    file_.reset();
    unlink(path_.c_str());
  }
}

void PageFileWriter::pushRow(const uint8_t* row) {
  if (encoder_) encoder_->pushRow(row);
}

int PageFileWriter::finish() {
  if (!codable(width_, height_)) {
    logf(msg::kPageFileBadSize, path_.c_str(), static_cast<long long>(width_), static_cast<unsigned long long>(height_));
    return -1;
  }
  if (!file_) return 0;
  if (!encoder_->complete()) {
    const std::vector<uint8_t> white((static_cast<size_t>(width_) + 7) / 8, 0);
    while (!encoder_->complete()) encoder_->pushRow(white.data());
  }
  encoder_.reset();
  const int error = file_->close();
  file_.reset();
  if (error) {
    unlink(path_.c_str());
    logf(msg::kCannotWritePageFile, path_.c_str(), std::strerror(error));
    return -1;
  }
  return 1;
}

void output_bie(const unsigned char* start, size_t len, void* file) {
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
  PageFileWriter writer(path, infoHeader.biWidth, infoHeader.biHeight);
  if (writer.writing()) {
    const size_t rowBytes = (static_cast<size_t>(infoHeader.biWidth) + 7) / 8;
    for (uint64_t y = 0; y < infoHeader.biHeight; ++y) writer.pushRow(bitmap + y * rowBytes);
  }
  return writer.finish();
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
