#include "support/libjbig_oracle.h"

#include "pagefile/page_file_writer.h"

extern "C" {
#include <jbig.h>
}

namespace {

void append(unsigned char* start, size_t len, void* out) {
  static_cast<std::vector<uint8_t>*>(out)->insert(static_cast<std::vector<uint8_t>*>(out)->end(), start, start + len);
}

}  // namespace

std::vector<uint8_t> libjbigPageFile(const uint8_t* bitmap, uint32_t width, uint32_t height, uint32_t stripeRows) {
  // libjbig clears the bits past the last pixel in place: it gets a copy.
  std::vector<uint8_t> plane(bitmap, bitmap + (width + 7ull) / 8 * height);
  unsigned char* planes[1] = {plane.data()};
  std::vector<uint8_t> out;
  jbg_enc_state s;
  jbg_enc_init(&s, width, height, 1, planes, append, &out);
  jbg_enc_layers(&s, 0);
  jbg_enc_options(&s, JBG_ILEAVE | JBG_SMID, JBG_TPDON | JBG_TPBON | JBG_DPON, stripeRows, 8, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
  return out;
}

std::vector<uint8_t> libjbigPageFile(const uint8_t* bitmap, uint32_t width, uint32_t height) {
  return libjbigPageFile(bitmap, width, height, static_cast<uint32_t>(stripeRows(height)));
}
