#!/bin/bash
# Renders the sample document tests/e2e/sample.ps into tests/e2e/sample.pdf
# (two A4 pages: text, gray steps and a ramp; lines and a photo-like area).
# The images stay losslessly compressed at full resolution, so that what is
# judged on paper is the driver's screening and not the PDF's.
# Usage: make-sample-pdf.sh [OUT.pdf]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/sample.pdf"}
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 \
   -dAutoFilterGrayImages=false -dGrayImageFilter=/FlateEncode -dDownsampleGrayImages=false \
   -sOutputFile="$out" "$here/sample.ps"
echo "wrote $out"
