/*
 * Holds the coarse matrix and the gamma levels, and bends the stored fine table: makeGammaLut
 * turns a gamma into a 256-entry curve, in which buildThresholdTable looks up each threshold.
 */
#include "imaging/threshold_tables.h"

#include <cmath>

const uint8_t COARSE_TAry_4[16] = {
    56,  168, 104, 40,   //
    120, 200, 248, 184,  //
    152, 216, 232, 136,  //
    8,   72,  88,  24,   //
};

const float darknessGamma[6] = {0.0f, 4.0f, 2.0f, 1.65f, 1.35f, 1.0f};

std::array<uint8_t, 256> makeGammaLut(float curGammaVal) {
  std::array<uint8_t, 256> lut{};
  for (int i = 0; i < 256; ++i) {
    const float q = static_cast<float>(i) / 255.0f;
    const float p = static_cast<float>(std::pow(static_cast<double>(q), static_cast<double>(curGammaVal)));
    const float scaled = p * 255.0f;
    const double rounded = static_cast<double>(scaled) + 0.5;
    // At gamma 2, entry 128 scales to about 64.25; adding 0.5 and truncating gives 64.
    lut[i] = static_cast<uint8_t>(static_cast<int>(rounded));
  }
  return lut;
}

namespace {
// Pixels with gray <= threshold print black, so the cap of 254 keeps white (255) blank.
uint8_t clampThreshold(uint8_t v) { return v < 1 ? 1 : (v > 254 ? 254 : v); }
}  // namespace

std::vector<uint8_t> buildThresholdTable(const std::array<uint8_t, 256>& gammaLut) {
  std::vector<uint8_t> table(kFineTableSide * kFineTableSide, 0);
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = clampThreshold(gammaLut[clampThreshold(FINE_TAry_128[i])]);
  return table;
}
