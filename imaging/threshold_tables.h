// The stored screens and the tone curve that bends them per darkness level.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// 4 x 4 clustered dot, row-major; the dot grows from the centre as gray falls.
extern const uint8_t COARSE_TAry_4[16];

// 128 x 128, row-major: 16 x 16 tiles of an 8 x 8 two-dot cell (fine_tables.cpp).
extern const uint8_t FINE_TAry_128[128 * 128];
// FINE_TAry_128 through the gamma 1.65 curve, so level 3 needs no build.
extern const uint8_t FINE_TAry_Normal_128[128 * 128];

constexpr int kFineTableSide = 128;

// Gamma per darkness level 0..5; 0 selects the 4 x 4 matrix.
extern const float darknessGamma[6];

// The tone curve at one gamma, in the exact float/double mix the printer's
// tables were tuned with.
std::array<uint8_t, 256> makeGammaLut(float curGammaVal);

// FINE_TAry_128 clamped to 1..254, through gammaLut, clamped again.
std::vector<uint8_t> buildThresholdTable(const std::array<uint8_t, 256>& gammaLut);
