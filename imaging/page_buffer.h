// Page buffers are large; one that cannot be had is reported, not thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

inline bool tryAssign(std::vector<uint8_t>& v, size_t n, uint8_t fill) {
  try {
    v.assign(n, fill);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
