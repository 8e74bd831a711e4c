/*
 * Runs pageSizeDesize over a table of widths and heights and checks the paper name it returns and
 * the line it traces to stderr. Sizes are in points, 612 x 792 being Letter, and a few points of
 * deviation are accepted: widths 609 and 613 are still Letter, while 608 and 614 are Custom. A
 * zero on either side gives A4 whatever the other side is, but -1 x 841 is Custom. Turned pages
 * have a name only for A5, as A5-R; 842 x 595 is Custom.
 */
#include "job/paper_size.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SizeCase {
  int w, h;
  const char* name;
};

// Every window boundary on both sides, the zero rule and landscape pages.
const SizeCase kCases[] = {
    {612, 792, "Letter"}, {609, 789, "Letter"}, {613, 795, "Letter"},
    {608, 792, "Custom"}, {614, 792, "Custom"}, {612, 788, "Custom"}, {613, 796, "Custom"},
    {595, 841, "A4"}, {594, 841, "A4"}, {592, 839, "A4"}, {598, 843, "A4"},
    {591, 841, "Custom"}, {599, 841, "Custom"}, {595, 838, "Custom"}, {595, 844, "Custom"},
    {0, 0, "A4"}, {0, 792, "A4"}, {612, 0, "A4"}, {0, -5, "A4"}, {100000, 0, "A4"},
    {420, 595, "A5"}, {417, 592, "A5"}, {423, 597, "A5"}, {420, 598, "Custom"}, {416, 595, "Custom"},
    {596, 420, "A5-R"}, {592, 417, "A5-R"}, {597, 423, "A5-R"}, {598, 420, "Custom"}, {596, 424, "Custom"},
    {299, 420, "A6"}, {294, 419, "A6"}, {297, 421, "A6"}, {300, 420, "Custom"}, {297, 418, "Custom"},
    {297, 422, "Custom"},
    {516, 729, "B5"}, {510, 723, "B5"}, {518, 730, "B5"}, {519, 729, "Custom"}, {516, 731, "Custom"},
    {363, 516, "B6"}, {358, 510, "B6"}, {365, 518, "B6"}, {357, 516, "Custom"}, {363, 519, "Custom"},
    {553, 765, "16K"}, {550, 761, "16K"}, {556, 768, "16K"}, {557, 765, "Custom"}, {553, 760, "Custom"},
    {383, 553, "32K"}, {380, 550, "32K"}, {386, 556, "32K"}, {379, 553, "Custom"}, {383, 557, "Custom"},
    {241, 482, "Bank"}, {237, 478, "Bank"}, {245, 485, "Bank"}, {246, 482, "Custom"}, {241, 477, "Custom"},
    {842, 595, "Custom"}, {792, 612, "Custom"}, {-1, 841, "Custom"},
};

TEST(PaperSize, ClassifiesByWindowTableAndTracesFirst) {
  for (const SizeCase& c : kCases) {
    testing::internal::CaptureStderr();
    const char* name = pageSizeDesize(c.w, c.h);
    // The trace must hold the sizes exactly as passed in, zero and negative ones included.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(name, nullptr) << c.w << "x" << c.h;
    EXPECT_STREQ(name, c.name) << c.w << "x" << c.h;
    EXPECT_EQ(err, "w=" + std::to_string(c.w) + " h=" + std::to_string(c.h) + "\n");
  }
}

}  // namespace
