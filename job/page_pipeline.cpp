#include "job/page_pipeline.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/messages.h"
#include "imaging/page_buffer.h"
#include "job/paper_size.h"
#include "pagefile/bmp_descriptor.h"
#include "pagefile/page_file_writer.h"

bool PagePipeline::beginPage(int number, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxPageSide || height > kMaxPageSide) {
    logf(msg::kUnsupportedSize, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return false;
  }
  page_ = Page{number, "", width, height, ""};

  // Points, as the raster producers round them; a 1200 x 600 dpi page has
  // twice the pixels across.
  int w = width * 72 / 600;
  const int h = height * 72 / 600;
  if (options_.quality_type == Resolution::Dpi1200x600) w /= 2;
  page_.pageSize = pageSizeDesize(w, h);
  logf(msg::kPaperSizeExtract, page_.pageSize.c_str());

  if (!tryAssign(bilevelRow_, (static_cast<size_t>(width) + 7) / 8, 0)) {
    logf(msg::kNoPageMemory, static_cast<unsigned>(width) * static_cast<unsigned>(height));
    return false;
  }
  BmpFileHeader fileHeader;
  BmpInfoHeader infoHeader;
  BmpPalette palette;
  const unsigned bytesPerLine = static_cast<unsigned>(width);  // one byte per pixel
  fillPageLoopDescriptor(bytesPerLine, static_cast<unsigned>(height), width, fileHeader, infoHeader, palette);
  sink_ = files_.begin(number, fileHeader, infoHeader, palette);
  plan_.emplace(width, height, options_.ratio);
  traceZoom(*plan_, options_.ratio);
  screen_.emplace(options_.imageDarkness_type);
  if (!plan_->isCopy()) {
    for (auto& row : window_) row.resize(static_cast<size_t>(width));
    scaled_.resize(static_cast<size_t>(width));
  }
  pushed_ = 0;
  produced_ = 0;
  return true;
}

void PagePipeline::storeRow(const uint8_t* gray, int y) {
  screen_->screenRow(gray, page_.width, y, bilevelRow_.data());
  sink_->pushRow(bilevelRow_.data());
}

const uint8_t* PagePipeline::sourceRow(int y) const {
  // A source row below the page counts as black, as the blend defines it.
  return y < page_.height ? window_[y & 1].data() : nullptr;
}

// Screens every destination row whose two source rows have arrived.
void PagePipeline::produceRows() {
  for (; produced_ < plan_->rows(); ++produced_) {
    const int low = plan_->sourceRowLow(produced_), high = plan_->sourceRowHigh(produced_);
    if (std::min(high, page_.height - 1) >= pushed_) return;
    plan_->scaleRow(produced_, sourceRow(low), sourceRow(high), scaled_.data());
    storeRow(scaled_.data(), produced_);
  }
}

void PagePipeline::pushRow(const uint8_t* row) {
  if (pushed_ >= page_.height) return;
  if (plan_->isCopy()) {
    storeRow(row, pushed_);
    ++pushed_;
    return;
  }
  std::memcpy(window_[pushed_ & 1].data(), row, static_cast<size_t>(page_.width));
  ++pushed_;
  produceRows();
}

std::optional<Page> PagePipeline::endPage(bool warnShort) {
  if (pushed_ < page_.height) {
    if (warnShort) logf(msg::kShortPage, page_.number, pushed_, page_.height);
    const std::vector<uint8_t> white(static_cast<size_t>(page_.width), 255);
    while (pushed_ < page_.height) pushRow(white.data());
  }
  // The release trace of a built screen comes before the page file's messages.
  screen_.reset();
  plan_.reset();
  std::optional<std::string> file = sink_->finish();
  sink_.reset();
  bilevelRow_ = std::vector<uint8_t>();
  if (!file) return std::nullopt;
  page_.file = std::move(*file);
  return page_;
}
