#include "job/paper_size.h"

#include "base/log.h"
#include "base/messages.h"

namespace {

struct SizeWindow {
  const char* name;
  int wFrom, wTo, hFrom, hTo;  // inclusive, in points
};

// The windows are deliberately uneven (A4 ends at 598, A5-R at 597): they
// match the sizes the raster producers actually emit, not the nominal ones.
constexpr SizeWindow kSizes[] = {
    {"Letter", 609, 613, 789, 795},
    {"A4", 592, 598, 839, 843},
    {"A5", 417, 423, 592, 597},
    {"A5-R", 592, 597, 417, 423},
    {"A6", 294, 299, 419, 421},
    {"B5", 510, 518, 723, 730},
    {"B6", 358, 365, 510, 518},
    {"16K", 550, 556, 761, 768},
    {"32K", 380, 386, 550, 556},
    {"Bank", 237, 245, 478, 485},
};

}  // namespace

const char* pageSizeDesize(int w, int h) {
  logf(msg::kPaperSizeTrace, w, h);
  for (const SizeWindow& z : kSizes) {
    const bool inside = w >= z.wFrom && w <= z.wTo && h >= z.hFrom && h <= z.hTo;
    // A page without a size is taken for A4, the printer's default sheet.
    const bool zeroIsA4 = (&z == &kSizes[1]) && (w == 0 || h == 0);
    if (inside || zeroIsA4) return z.name;
  }
  return "Custom";
}
