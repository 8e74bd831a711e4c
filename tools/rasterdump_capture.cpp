/*
 * Copies standard input to a file chunk by chunk; the inner loop reports only target failures,
 * while the path overload opens, closes and prints the errors.
 */
#include "tools/rasterdump_capture.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class FileTarget : public CaptureTarget {
 public:
  explicit FileTarget(FILE* f) : f_(f) {}
  bool write(const char* bytes, size_t len) override { return std::fwrite(bytes, 1, len, f_) == len; }
  bool flush() override { return std::fflush(f_) == 0; }

 private:
  // Not owned; the path overload of saveRaster closes it.
  FILE* f_;
};

}  // namespace

bool saveRaster(FILE* in, CaptureTarget& target) {
  std::vector<char> buffer(kCaptureChunk);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // Zero means end of input or a read error, so the caller must check ferror itself.
    if (n == 0) return true;
    // Flushed at once, so a capture cut short by a cancelled job keeps what came.
    if (!target.write(buffer.data(), n) || !target.flush()) return false;
  }
}

void saveRaster(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fputs("create raster temp file error\n", stdout);
    return;
  }
  FileTarget target(f);
  bool ok = saveRaster(stdin, target);
  // Saved before fclose can overwrite errno; a close failure replaces it only if the copy
  // succeeded, keeping the first cause.
  int savedErrno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) std::fprintf(stderr, "rasterdump: writing %s failed: %s\n", path.c_str(), std::strerror(savedErrno));
  if (std::ferror(stdin)) std::fputs("rasterdump: reading standard input failed\n", stderr);
}

void saveRaster() { saveRaster(kCapturePath); }
