#include "support/jbig_decode.h"

extern "C" {
#include <jbig.h>
}

DecodedPage decodeJbig(const std::string& bie) {
  DecodedPage page;
  struct jbg_dec_state d;
  jbg_dec_init(&d);
  size_t used = 0;
  int rc = jbg_dec_in(&d, reinterpret_cast<unsigned char*>(const_cast<char*>(bie.data())), bie.size(), &used);
  // As strict as the printer stand-in: bytes after the end of the image are
  // a fault, not padding.
  if (rc == JBG_EOK && used == bie.size()) {
    page.ok = true;
    page.width = jbg_dec_getwidth(&d);
    page.height = jbg_dec_getheight(&d);
    const unsigned char* image = jbg_dec_getimage(&d, 0);
    page.bits.assign(image, image + jbg_dec_getsize(&d));
  }
  jbg_dec_free(&d);
  return page;
}
