// Scales a gray page by the job's ratio into a page of the same size: the
// image sits at the top-left, white fills the rest, overflow is cut off.
#pragma once

#include <cstdint>
#include <vector>

// Everything that depends only on the page size and the ratio, computed once
// per page: source positions, neighbours and blend weights per column and row.
class ZoomPlan {
 public:
  ZoomPlan(int width, int height, double ratio);

  bool isCopy() const { return ratio_ == 1.0; }
  // The whole scaled image, before it is limited to the page.
  int dstWidth() const { return dstWidth_; }
  int dstHeight() const { return dstHeight_; }
  // The part of it that lands on the page.
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Source rows y0 = floor(y / ratio) and y1 = ceil(y / ratio) of destination
  // row y < rows(); y1 may lie below the page.
  int sourceRowLow(int y) const { return yLow_[y]; }
  int sourceRowHigh(int y) const { return yHigh_[y]; }

  // Destination row y into out (width() bytes: the produced columns, then
  // 255). rowLow/rowHigh are source rows y0/y1, nullptr when outside the page.
  // The plan keeps the last two source rows blended across, so that rows
  // shared by neighbouring destination rows are blended once: while a source
  // row is passed under the same pointer its bytes must not change. Not for
  // concurrent use.
  void scaleRow(int y, const uint8_t* rowLow, const uint8_t* rowHigh, uint8_t* out) const;

 private:
  // Columns [from, to) of one source row (nullptr = outside the page) blended
  // along x into out[from, to); from is a multiple of 8.
  void blendAcross(const uint8_t* sourceRow, double* out, int from, int to) const;
  // Columns [from, to) of destination row y from the across-blends of its rows y0 and y1.
  void blendDown(int y, const double* low, const double* high, uint8_t* out, int from, int to) const;
  // The cached across-blend of a source row; fresh: claimed for it, still to be filled.
  double* blended(int row, const uint8_t* bytes, int keep, bool& fresh) const;

  int width_, height_;
  double ratio_;
  int dstWidth_, dstHeight_;
  int columns_, rows_;
  // Per column: the lower source column x0 (the upper one is x0 + 1) and the
  // two weights. A whole position weighs x0 by 1 and x0 + 1 by 0.
  std::vector<int> xLow_;
  std::vector<double> wxLow_, wxHigh_;
  int insideColumns_ = 0;  // leading columns whose x0 + 1 lies on the page
  // Leading blocks of 8 columns whose samples x0 and x0 + 1 all lie in the 16
  // source bytes from blockBase_: one load and one byte shuffle (shuffle_, 16
  // per block: the x0 bytes, then the x0 + 1 bytes) fetch them.
  int shuffledBlocks_ = 0;
  std::vector<int> blockBase_;
  std::vector<uint8_t> shuffle_;
  bool avx2_ = false;
  std::vector<int> yLow_, yHigh_;
  std::vector<double> wyLow_, wyHigh_;

  struct BlendedRow {
    int row = -1;
    const uint8_t* bytes = nullptr;
    std::vector<double> values;
  };
  mutable BlendedRow cache_[2];
};

// The copy-path or scaling-path trace line.
void traceZoom(const ZoomPlan& plan, double ratio);

// Whole page: src is taken and released; dst (width x height) is the caller's.
// dst == nullptr: the failure line, dst untouched, and false: the page cannot
// be printed.
