#!/usr/bin/env bash
# Remakes the fuzzer's seeds in fuzz/corpus/: a small PDF (made here by
# Ghostscript from a little PostScript) rasterised by Ghostscript's CUPS
# raster device, as the spooler's filters would, on tiny pages, then
# re-encoded by libcups as a compressed ("RaS2") stream, the form CUPS' own
# raster filters write. Each seed is one choice byte (see fuzz_input.h)
# followed by the raster stream.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/page.ps" <<'PS'
%!PS
/Helvetica findfont 9 scalefont setfont
1 1 3 { /n exch def
  << /PageSize [36 28] >> setpagedevice
  0 1 35 { dup 36 div setgray 0 moveto 0 28 rlineto 1 0 rlineto 0 -28 rlineto closepath fill } for
  0 setgray 2 10 moveto (p) show n 3 string cvs show
  1 1 34 26 rectstroke
  showpage } for
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/pages.pdf" "$work/page.ps"

cat > "$work/compress.c" <<'C'
#include <cups/raster.h>
#include <stdlib.h>
int main(void) {
  cups_raster_t *in = cupsRasterOpen(0, CUPS_RASTER_READ), *out = cupsRasterOpen(1, CUPS_RASTER_WRITE_COMPRESSED);
  cups_page_header2_t h;
  while (cupsRasterReadHeader2(in, &h)) {
    unsigned char *row = malloc(h.cupsBytesPerLine);
    cupsRasterWriteHeader2(out, &h);
    for (unsigned y = 0; y < h.cupsHeight && cupsRasterReadPixels(in, row, h.cupsBytesPerLine); y++)
      cupsRasterWritePixels(out, row, h.cupsBytesPerLine);
    free(row);
  }
  cupsRasterClose(in);
  cupsRasterClose(out);
  return 0;
}
C
cc -o "$work/compress" "$work/compress.c" -lcupsimage -lcups

# name, choice byte (octal), resolution, colour space, bits, first/last page
make_seed() {
  local name=$1 choice=$2 res=$3 space=$4 bits=$5 first=$6 last=$7
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r"$res" -dcupsColorSpace="$space" \
    -dcupsBitsPerColor="$bits" -dFirstPage="$first" -dLastPage="$last" -o "$work/$name.ras" "$work/pages.pdf" >/dev/null
  { printf "\\$choice"; "$work/compress" < "$work/$name.ras"; } > "corpus/$name"
}
mkdir -p corpus
make_seed gray-sw-1page          005 150      18 8 1 1   # scale 100 %, darkness 0
make_seed gray-sw-3pages         030 100      18 8 1 3   # scale 70 %, darkness 2
make_seed gray-w-1200x600        147 200x100  0  8 2 2   # scale 90 %, darkness 1, 1200 x 600
make_seed gray-sw-dark-large     134 100      18 8 3 3   # scale 150 %, darkness 5
make_seed gray-k-refused         005 72       3  8 1 1   # inverted gray: refused
make_seed mono-1bit-refused      005 72       18 1 1 1   # one bit per pixel: refused
make_seed gray-16bit-refused     005 72       18 16 1 1  # 16 bits: refused
make_seed rgb-refused            005 72       1  8 1 1   # RGB: refused
ls -l corpus
