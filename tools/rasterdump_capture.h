// Captures a raster stream from standard input into a file, to feed the dump
// harness later.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline const char* const kCapturePath = "/var/spool/cups/tmp/ras.prn";

// Bytes read per step.
constexpr size_t kCaptureChunk = 40000;

// Where captured bytes go: one write per step, each followed by a flush.
class CaptureTarget {
 public:
  virtual ~CaptureTarget() = default;
  virtual bool write(const char* bytes, size_t len) = 0;
  virtual bool flush() = 0;
};

// Copies in to its end into target, in reads of up to kCaptureChunk bytes.
// False if the target failed.
bool saveRaster(FILE* in, CaptureTarget& target);

// Standard input into the file at path ("wb"). Prints "create raster temp
// file error" and reads nothing if the file cannot be created.
void saveRaster(const std::string& path);

// Standard input into the fixed capture file.
void saveRaster();
