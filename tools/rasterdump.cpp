#include "tools/rasterdump.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "job/page_pipeline.h"
#include "job/raster_format.h"
#include "imaging/page_buffer.h"
#include "pagefile/bmp_descriptor.h"
#include "pagefile/page_file_writer.h"

DumpPaths DumpPaths::inFolder(const std::string& raster, const std::string& dir) {
  DumpPaths p;
  p.raster = raster;
  p.grayDump = dir + "/ras.pgm";
  p.bilevelDump = dir + "/ras.pbm";
  p.pageFilePrefix = dir + "/test";
  return p;
}

namespace {

// The harness always scales at the largest ratio, to exercise the cut-off.
constexpr double kDumpRatio = 1.5;

void printHeader(FILE* out, const cups_page_header2_t& h) {
  std::fprintf(out, "DEBUG: cupsBytesPerLine=%u\n", h.cupsBytesPerLine);
  std::fprintf(out, "DEBUG: Duplex = %d\n", static_cast<int>(h.Duplex));
  std::fprintf(out, "DEBUG: HWResolution = [ %d %d ]\n", static_cast<int>(h.HWResolution[0]),
               static_cast<int>(h.HWResolution[1]));
  std::fprintf(out, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", static_cast<int>(h.ImagingBoundingBox[0]),
               static_cast<int>(h.ImagingBoundingBox[1]), static_cast<int>(h.ImagingBoundingBox[2]),
               static_cast<int>(h.ImagingBoundingBox[3]));
  std::fprintf(out, "DEBUG: ManualFeed = %d\n", static_cast<int>(h.ManualFeed));
  std::fprintf(out, "DEBUG: MediaPosition = %d\n", static_cast<int>(h.MediaPosition));
  std::fprintf(out, "DEBUG: NumCopies = %d\n", static_cast<int>(h.NumCopies));
  std::fprintf(out, "DEBUG: Orientation = %d\n", static_cast<int>(h.Orientation));
  std::fprintf(out, "DEBUG: PageSize = [ %d %d ]\n", static_cast<int>(h.PageSize[0]), static_cast<int>(h.PageSize[1]));
  std::fprintf(out, "DEBUG: cupsWidth = %d\n", static_cast<int>(h.cupsWidth));
  std::fprintf(out, "DEBUG: cupsHeight = %d\n", static_cast<int>(h.cupsHeight));
  std::fprintf(out, "DEBUG: cupsMediaType = %d\n", static_cast<int>(h.cupsMediaType));
  std::fprintf(out, "DEBUG: cupsBitsPerColor = %d\n", static_cast<int>(h.cupsBitsPerColor));
  std::fprintf(out, "DEBUG: cupsBitsPerPixel = %d\n", static_cast<int>(h.cupsBitsPerPixel));
  std::fprintf(out, "DEBUG: cupsBytesPerLine = %d\n", static_cast<int>(h.cupsBytesPerLine));
  std::fprintf(out, "DEBUG: cupsColorOrder = %d\n", static_cast<int>(h.cupsColorOrder));
  std::fprintf(out, "DEBUG: cupsColorSpace = %d\n", static_cast<int>(h.cupsColorSpace));
  std::fprintf(out, "DEBUG: cupsCompression = %d\n", static_cast<int>(h.cupsCompression));
}

// The pipeline takes one byte per pixel, 0 black, 255 white; anything else
// would be misread or read past the row buffer, so it is refused.
bool refuse(FILE* err, int pageNumber, const cups_page_header2_t& h) {
  switch (checkRasterPage(h)) {
    case RasterFit::Gray8:
      return false;
    case RasterFit::OtherFormat:
      std::fprintf(err,
                   "rasterdump: page %d refused: %u bits per color, %u bits per pixel, %u bytes per line for %u "
                   "pixels, color space %u; only 8-bit one-channel gray (W or SW) can be dumped\n",
                   pageNumber, h.cupsBitsPerColor, h.cupsBitsPerPixel, h.cupsBytesPerLine, h.cupsWidth,
                   rasterColorSpace(h));
      return true;
    case RasterFit::BadSize:
      std::fprintf(err, "rasterdump: page %d refused: %u x %u pixels; each side must be 1 to %u\n", pageNumber,
                   h.cupsWidth, h.cupsHeight, kMaxPageSide);
      return true;
  }
  return true;
}

void writeDump(FILE* err, const std::string& path, FILE* f, const uint8_t* bytes, size_t size) {
  const bool wrote = std::fwrite(bytes, 1, size, f) == size;
  if (std::fclose(f) != 0 || !wrote) std::fprintf(err, "rasterdump: writing %s failed\n", path.c_str());
}

// The harness's end of the pipeline: each screened page as a PBM and as a
// JBIG1 file of its own naming, whose width is the page's, not padded. The
// filter never holds a bilevel page; the harness keeps one for its dump.
class DumpStore : public PageStore {
 public:
  DumpStore(const DumpPaths& paths, FILE* err) : paths_(paths), err_(err) {}
  void nextPage(int width, int height) {
    width_ = width;
    height_ = height;
  }
  std::unique_ptr<PageSink> begin(int pageNumber, const BmpFileHeader&, const BmpInfoHeader&,
                                  const BmpPalette&) override {
    return std::make_unique<DumpPage>(*this, pageNumber);
  }

 private:
  class DumpPage final : public PageSink {
   public:
    DumpPage(const DumpStore& store, int pageNumber) : store_(store), pageNumber_(pageNumber) {
      bits_.reserve((static_cast<size_t>(store.width_) + 7) / 8 * static_cast<size_t>(store.height_));
    }
    void pushRow(const uint8_t* row) override {
      bits_.insert(bits_.end(), row, row + (static_cast<size_t>(store_.width_) + 7) / 8);
    }
    std::optional<std::string> finish() override { return store_.dump(pageNumber_, bits_.data()); }

   private:
    const DumpStore& store_;
    int pageNumber_;
    std::vector<uint8_t> bits_;
  };

  std::string dump(int pageNumber, const uint8_t* bitmap) const {
    const size_t bytes = (static_cast<size_t>(width_) + 7) / 8 * static_cast<size_t>(height_);
    if (FILE* pbm = std::fopen(paths_.bilevelDump.c_str(), "wb")) {
      std::fprintf(pbm, "%s\n%d %d\n", "P4", width_, height_);
      writeDump(err_, paths_.bilevelDump, pbm, bitmap, bytes);
    }
    BmpFileHeader fileHeader;
    BmpInfoHeader infoHeader;
    BmpPalette palette;
    fillHarnessDescriptor(static_cast<unsigned>(width_), static_cast<unsigned>(height_), fileHeader, infoHeader,
                          palette);
    std::vector<char> name(paths_.pageFilePrefix.size() + 32);
    std::snprintf(name.data(), name.size(), "%s-%04d.jbig", paths_.pageFilePrefix.c_str(), pageNumber);
    bmp_to_jbg(name.data(), bitmap, fileHeader, infoHeader, palette);
    return std::string(name.data());
  }

  const DumpPaths& paths_;
  FILE* err_;
  int width_ = 0, height_ = 0;
};

// The settings the harness runs the pipeline with: never read from a job.
JobOptions dumpOptions() {
  JobOptions options;
  options.ratio = kDumpRatio;
  options.imageDarkness_type = kCoarseScreen;
  return options;
}

// One page, its header already read and accepted, through the filter's own
// page pipeline; the gray rows are dumped as they pass. False ends the run.
bool dumpPage(cups_raster_t* ras, const cups_page_header2_t& h, int pageNumber, PagePipeline& pipeline,
              DumpStore& store, const DumpPaths& paths, FILE* out, FILE* err) {
  const int width = static_cast<int>(h.cupsWidth), height = static_cast<int>(h.cupsHeight);
  std::vector<uint8_t> row;
  if (!tryAssign(row, h.cupsBytesPerLine, 0)) {
    std::fprintf(err, "DEBUG: failed to locate mem cupsBytesPerLine=%u\n", h.cupsBytesPerLine);
    return false;
  }
  store.nextPage(width, height);
  if (!pipeline.beginPage(pageNumber, width, height)) return false;

  FILE* pgm = std::fopen(paths.grayDump.c_str(), "wb");
  if (!pgm) std::fputs("pgm file create error\n", out);
  std::fprintf(out, "image data size = %d\n", static_cast<int>(static_cast<size_t>(width) * height));
  if (pgm) std::fprintf(pgm, "%s\n%d %d\n%d\n", "P5", width, height, 255);
  // Rows a short page leaves out stay white, in the dump as on the page.
  bool pgmOk = true;
  for (int y = 0; y < height && cupsRasterReadPixels(ras, row.data(), h.cupsBytesPerLine) != 0; ++y) {
    if (pgm) pgmOk = pgmOk && std::fwrite(row.data(), 1, static_cast<size_t>(width), pgm) == static_cast<size_t>(width);
    pipeline.pushRow(row.data());
  }
  if (pgm) {
    const std::vector<uint8_t> white(static_cast<size_t>(width), 255);
    for (int y = pipeline.rowsPushed(); y < height; ++y)
      pgmOk = pgmOk && std::fwrite(white.data(), 1, white.size(), pgm) == white.size();
    if (std::fclose(pgm) != 0 || !pgmOk) std::fprintf(err, "rasterdump: writing %s failed\n", paths.grayDump.c_str());
  }
  return pipeline.endPage(false).has_value();
}

}  // namespace

DumpOutcome dumpRaster(const DumpPaths& paths, FILE* out, FILE* err) {
  DumpOutcome outcome;
  const int fd = open(paths.raster.c_str(), O_RDONLY);
  const int openError = errno;
  cups_raster_t* ras = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  if (!ras) {
    std::fprintf(err, "rasterdump: cannot open %s: %s\n", paths.raster.c_str(),
                 fd < 0 ? std::strerror(openError) : "not a CUPS raster stream");
    if (fd >= 0) close(fd);
    return outcome;
  }
  outcome.opened = true;
  std::fputs(" read data file ok\n", out);

  int pageNumber = 1;
  cups_page_header2_t header;
  outcome.complete = true;
  const JobOptions options = dumpOptions();
  DumpStore store(paths, err);
  PagePipeline pipeline(options, store);
  while (cupsRasterReadHeader2(ras, &header)) {
    printHeader(out, header);
    if (refuse(err, pageNumber, header) || !dumpPage(ras, header, pageNumber, pipeline, store, paths, out, err)) {
      outcome.complete = false;
      break;
    }
    ++pageNumber;
  }
  std::fflush(out);
  cupsRasterClose(ras);
  close(fd);
  outcome.pages = pageNumber - 1;
  return outcome;
}

int testRaster2JBIG(const DumpPaths& paths, FILE* out, FILE* err) { return dumpRaster(paths, out, err).pages; }

void testRaster2JBIG() { testRaster2JBIG(DumpPaths(), stdout, stderr); }
