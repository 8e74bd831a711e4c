// Whole-page scaling and screening: the imaging tests' oracle for the page
// pipeline, which does the same row by row. Each takes the page it is given
// and releases it, logging what the pipeline logs.
#pragma once

#include <cstdint>
#include <vector>

// The page scaled by ratio into dst (width x height bytes, white where the
// scaled image does not reach); false when dst is missing.
bool zoomGrayPage(std::vector<uint8_t> src, uint8_t* dst, int width, int height, double ratio);

// Rows of (width + 7) / 8 bytes; empty after the failure line when memory runs out.
std::vector<uint8_t> halftone(std::vector<uint8_t> gray, int width, int height, int imageDarkness_type);
