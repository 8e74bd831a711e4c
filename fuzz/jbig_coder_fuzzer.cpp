// libFuzzer target, differential: a bilevel page in, coded by the project's
// page coder and by libjbig with the page files' parameters; the bytes must
// be the same. The first bytes choose the page's size and stripe height,
// the rest are its rows (repeated to fill the page), so that the fuzzer
// finds typical runs, template moves and carries by itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pagefile/jbig_encoder.h"
#include "pagefile/page_file_writer.h"
#include "support/libjbig_oracle.h"

namespace {

struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Up to 1024 x 512 pixels; stripes by the page files' rule, or of 2 to 65 rows.
  const uint32_t width = 1 + ((data[0] | data[1] << 8) & 0x3FF);
  const uint32_t height = 1 + ((data[2] | data[3] << 8) & 0x1FF);
  const uint32_t stripeRows = data[4] & 0x80 ? 2 + (data[4] & 0x3F) : static_cast<uint32_t>(::stripeRows(height));
  const uint8_t* rows = data + 5;
  const size_t given = size - 5;

  const size_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> page(rowBytes * height, 0);
  if (given > 0)
    for (size_t i = 0; i < page.size(); ++i) page[i] = rows[i % given];

  VectorSink ours;
  {
    JbigEncoder encoder(width, height, stripeRows, ours);
    for (uint32_t y = 0; y < height; ++y) encoder.pushRow(page.data() + y * rowBytes);
  }
  const std::vector<uint8_t> theirs = libjbigPageFile(page.data(), width, height, stripeRows);
  if (ours.bytes != theirs) {
    size_t at = 0;
    while (at < ours.bytes.size() && at < theirs.size() && ours.bytes[at] == theirs[at]) ++at;
    std::fprintf(stderr, "%ux%u page in stripes of %u: the coders differ at byte %zu (%zu and %zu bytes)\n", width,
                 height, stripeRows, at, ours.bytes.size(), theirs.size());
    std::abort();
  }
  return 0;
}
