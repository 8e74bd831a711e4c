#!/bin/bash
# Prints through zebu-printer-app into printer-standin with ipptool: PWG
# raster, PDF and JPEG, and checks on the wire what the stand-in decoded:
# page count, paper size and resolution, sides with the blank back page,
# collated copies made once (by the job layer, not also by PAPPL),
# darkness, screen and scale (the job's and the printer's default); the
# spool directory is empty afterwards.
# Usage: app_print_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
# Three A4 pages, each with its rectangle (the end-to-end test's measuring document).
sample=$APP_DIR/rects.pdf
bash "$(dirname "$0")/make-rects-pdf.sh" "$sample" || app_die "cannot make $sample"

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
# The documents: the sample as 600 dpi 8-bit gray PWG raster (three A4
# pages), and its first page as a gray JPEG.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
  -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -sOutputFile=sample.pwg "$sample" 2>/dev/null || app_die "gs pwgraster failed"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r100 -dFirstPage=1 -dLastPage=1 -sOutputFile=sample.jpg "$sample" ||
  app_die "gs jpeggray failed"
# A page of 50 % gray, where darkness and screen show.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
  -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile=gray.pwg -c "0.5 setgray 0 0 595 842 rectfill showpage" 2>/dev/null ||
  app_die "gs gray page failed"

app_start_server
app_start_standin printer --out "$APP_DIR/out"
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
log=$APP_DIR/printer.log

print_job() { app_print_read lp "$log" "$@"; }
pages() { app_pages; }
field() { app_page_field "$@"; }
header_has() { grep -q "^job [0-9]* header .*$1" <<<"$JOB_LINES"; }

print_job "$APP_DIR/sample.pwg" image/pwg-raster
check [ "$(pages)" = 3 ] "PWG raster: three pages"
check header_has "Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;" "PWG raster: the default job header"
check [ "$(field media 1)" = na_a4_210x297mm ] "PWG raster: A4 named on the wire"
check [ "$(field width 1)" -ge 4950 ] "PWG raster: the page is 600 dpi A4 wide ($(field width 1))"
default_ink=$(field ink 1)

print_job "$APP_DIR/sample.pwg" image/pwg-raster "keyword sides two-sided-long-edge" "integer copies 2"
check header_has "Sides=TwoSidedLongEdge;Copies=1;" "two-sided long edge, the copies made by resending"
check [ "$(pages)" = 8 ] "two copies of three pages and a blank back: 8 pages, not more ($(pages))"
check [ "$(field black 4)" = 0 ] "page 4 is the blank back of the last sheet"
check [ "$(field black 5)" = "$(field black 1)" ] "the second copy starts again at page 1"

print_job "$APP_DIR/sample.pwg" image/pwg-raster "keyword sides two-sided-short-edge" "enum print-quality 3"
check header_has "Sides=TwoSidedShortEdge;" "two-sided short edge"

print_job "$APP_DIR/gray.pwg" image/pwg-raster
default_black=$(field black 1)
print_job "$APP_DIR/gray.pwg" image/pwg-raster "integer print-darkness 100"
dark=$(field black 1)
print_job "$APP_DIR/gray.pwg" image/pwg-raster "integer print-darkness -100"
light=$(field black 1)
check [ "$light" -lt "$default_black" ] "print-darkness -100 prints lighter than the default ($light < $default_black)"
check [ "$dark" -gt "$default_black" ] "print-darkness 100 prints darker than the default ($dark > $default_black)"

print_job "$APP_DIR/gray.pwg" image/pwg-raster "keyword zebu-screen coarse"
coarse=$(field black 1)
check [ "$coarse" != "$default_black" ] "the coarse screen prints differently ($coarse, $default_black)"

print_job "$APP_DIR/sample.pwg" image/pwg-raster "integer zebu-scale 50"
check [ "$(field ink 1)" != "$default_ink" ] "scale 50 %: the ink moves ($(field ink 1), was $default_ink)"
check [ "$(field width 1)" -ge 4950 ] "scale 50 %: the sheet stays A4"
scaled_ink=$(field ink 1)
# The printer's own default, for a job that names none.
app_ipp lp Set-Printer-Attributes "GROUP printer-attributes-tag ATTR integer zebu-scale-default 50" >/dev/null ||
  app_die "cannot set zebu-scale-default"
print_job "$APP_DIR/sample.pwg" image/pwg-raster
check [ "$(field ink 1)" = "$scaled_ink" ] "the printer's zebu-scale-default 50 scales a job without zebu-scale ($(field ink 1))"
app_ipp lp Set-Printer-Attributes "GROUP printer-attributes-tag ATTR integer zebu-scale-default 100" >/dev/null

print_job "$sample" application/pdf
check [ "$(pages)" = 3 ] "PDF: three pages"
check header_has "Resolution=600x600;" "PDF: 600 x 600 dpi by default"
check [ "$(field media 2)" = na_a4_210x297mm ] "PDF: A4"

print_job "$sample" application/pdf "resolution printer-resolution 1200x600dpi" "collection media-col { MEMBER keyword media-type cardstock }"
check header_has "Resolution=1200x600;MediaType=card;" "PDF at 1200 x 600 dpi on card"
check [ "$(field width 1)" -ge 9900 ] "PDF at 1200 x 600 dpi: twice the pixels across ($(field width 1))"

print_job "$APP_DIR/sample.jpg" image/jpeg "keyword media iso_a5_148x210mm" "integer copies 2"
check [ "$(pages)" = 2 ] "JPEG, two copies: two pages, not four ($(pages))"
check [ "$(field media 1)" = na_a5_148x210mm ] "JPEG on A5"
check header_has "Resolution=600x600;" "JPEG: 600 x 600 dpi by default"

check app_no_page_files "no page file is left in the spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
