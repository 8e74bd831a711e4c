// The page files' coded bytes as JBIG-KIT's libjbig makes them, with the
// page files' parameters: the oracle the project's own coder is held to.
#pragma once

#include <cstdint>
#include <vector>

// The BIE of a page of width x height pixels (rows of (width + 7) / 8 bytes,
// MSB first, set = black; bits past the last pixel are ignored).
std::vector<uint8_t> libjbigPageFile(const uint8_t* bitmap, uint32_t width, uint32_t height);
// The same, with stripes of stripeRows rows rather than the page files' rule.
std::vector<uint8_t> libjbigPageFile(const uint8_t* bitmap, uint32_t width, uint32_t height, uint32_t stripeRows);
