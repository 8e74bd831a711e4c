// The inner loop of the screen: whole output bytes of one row, eight pixels
// against the row's eight thresholds each. Kept apart so both forms can be
// checked against each other on any machine.
#pragma once

#include <cstdint>

// count bytes from 8 * count gray pixels; t holds the thresholds of bit
// positions 0..7. A set bit (MSB = first pixel) means gray <= threshold.
void packBytesPortable(const uint8_t* gray, int count, const uint8_t* t, uint8_t* out);
// The same with SSE2 where the compiler targets it, otherwise the portable form.
void packBytesFast(const uint8_t* gray, int count, const uint8_t* t, uint8_t* out);
