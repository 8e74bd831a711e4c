// The job's page files: where they live, what they are called, writing each
// one under a temporary name and renaming it once complete, and removing them
// all when the job ends. Nothing else builds their paths.
//
// Page n of job 57 is written as SPOOL/57-jbigold-0001 and is then known as
// SPOOL/57-jbig-0001 (at least four digits). A lock file, SPOOL/57-jbig.lock,
// keeps a second process with the same job id away from these files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pagefile/bmp_descriptor.h"

// One bilevel page on its way into a store, row by row as it is screened.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // The next row from the top: (biWidth + 7) / 8 bytes, MSB first, set = black.
  virtual void pushRow(const uint8_t* row) = 0;
  // After the last row: the page's name, or nothing when it could not be
  // stored (the reason is logged). A sink dropped unfinished leaves nothing.
  virtual std::optional<std::string> finish() = 0;
};

// Where bilevel pages go: the job's page files, or a tool's dumps.
class PageStore {
 public:
  virtual ~PageStore() = default;
  // Starts page pageNumber, of the size the descriptor gives (biWidth x
  // biHeight pixels); every message waits for the sink's finish().
  virtual std::unique_ptr<PageSink> begin(int pageNumber, const BmpFileHeader& fileHeader,
                                          const BmpInfoHeader& infoHeader, const BmpPalette& palette) = 0;
};

class PageFiles : public PageStore {
 public:
  // spoolDir ends with '/'.
  PageFiles(std::string spoolDir, std::string jobIdText);
  // Removes every page file of the job and releases the lock.
  ~PageFiles();
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;

  // Takes the job's lock; false when another process holds it (or the lock
  // file cannot be made, with the reason in errno).
  bool lock();

  std::string temporaryName(int pageNumber) const;
  std::string finalName(int pageNumber) const;

  // The page file of pageNumber, written under the temporary name as its
  // rows come, then renamed to the final name, which finish() returns.
  // Nothing when it could not be written or renamed (the reason is logged and
  // no file is left under either name).
  std::unique_ptr<PageSink> begin(int pageNumber, const BmpFileHeader& fileHeader, const BmpInfoHeader& infoHeader,
                                  const BmpPalette& palette) override;
  // The same for a whole page at hand (rows of (biWidth + 7) / 8 bytes).
  std::optional<std::string> store(int pageNumber, const uint8_t* bitmap, const BmpFileHeader& fileHeader,
                                   const BmpInfoHeader& infoHeader, const BmpPalette& palette);
  // An all-white page of width x height pixels, written under its final name.
  std::optional<std::string> storeBlank(int pageNumber, int width, int height);

  // Removes the page file of a page that was sent for the last time.
  void remove(int pageNumber);
  // Removes the temporary and final files of every page number used so far.
  void removeAll();

 private:
  void noteUsed(int pageNumber);
  std::string spoolDir_, jobId_;
  int highestPage_ = 0;
  int lockFd_ = -1;
};
