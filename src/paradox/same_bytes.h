#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace paradox {

// How many leading bytes of a and b are equal: whole chunks by memcmp, then byte by byte. For a
// record or a page of which only a few bytes changed, where a byte loop over the whole of it costs
// more than a few calls of the library's compare.
inline std::size_t SameLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  while (i + kChunk <= n && std::memcmp(a + i, b + i, kChunk) == 0) i += kChunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace paradox
