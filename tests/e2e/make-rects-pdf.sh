#!/bin/bash
# Makes the end-to-end test's measuring document: three A4 pages, each with
# one large black rectangle at its own place and 1, 2 or 3 white bars inside it, so that every
# printed page can be told apart and its ink located.
#   page 1: x 60..300 pt, y 60..300 pt from the top-left corner
#   page 2: x 300..540 pt, y 300..560 pt
#   page 3: x 60..540 pt, y 600..780 pt
# (cups_e2e_test.sh locates the ink by these rectangles; change both together)
# Usage: make-rects-pdf.sh OUT.pdf
set -euo pipefail
out=$1
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 \
   -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA \
   -sOutputFile="$out" - <<'PS'
%!PS
/page { % x ytop w h bars -> one page; ytop measured from the top edge
  /bars exch def /h exch def /w exch def /yt exch def /x exch def
  /y 842 yt sub h sub def
  0 setgray x y w h rectfill
  1 setgray
  0 1 bars 1 sub { % white vertical bars, evenly spread
    /i exch def
    x w bars 1 add div i 1 add mul add 8 sub  y h 5 div add  16  h 3 mul 5 div rectfill
  } for
  showpage
} def
60 60 240 240 1 page
300 300 240 260 2 page
60 600 480 180 3 page
PS
