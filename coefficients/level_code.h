// The level code shared by every block syntax.
#ifndef ZELK_COEFFICIENTS_LEVEL_CODE_H_
#define ZELK_COEFFICIENTS_LEVEL_CODE_H_

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/cached_bit_reader.h"

namespace zelk {

// Code value v >= 1: "0 b" gives 1 + b, "1" then a Rice code (k = 2) of value
// r gives r + 3. Returned unsigned: a long Rice code wraps in 32 bits.
inline uint32_t ReadLevelCode(BitReader& reader) {
  if (ReadBit(reader) == 0) return 1 + ReadBit(reader);
  return ReadRiceCode(2, reader) + 3;
}

// The same code from a cache: "0 b" in one look. A level code takes at
// least two bits.
template <CachedBitReader Reader>
inline uint32_t ReadLevelCode(Reader& reader) {
  Need(reader, 2);
  const uint32_t top = PeekBits(reader, 2);
  if (top < 2) {
    SkipBits(reader, 2);
    return 1 + top;
  }
  SkipBits(reader, 1);
  return ReadRiceCode(2, reader) + 3;
}

// Level of code value v: v / 2 for even v, -(v + 1) / 2 for odd v, so
// 1, 2, 3, 4 give -1, +1, -2, +2. Computed in 64 bits so every 32-bit v maps.
// Without a branch, since the sign is as good as random: (v + 1) / 2 is the
// magnitude for both parities, negated by the odd bit.
inline int64_t LevelOfCode(uint32_t v) {
  const int64_t magnitude = static_cast<int64_t>((static_cast<uint64_t>(v) + 1) >> 1);
  const int64_t negate = -static_cast<int64_t>(v & 1);
  return (magnitude ^ negate) - negate;
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_LEVEL_CODE_H_
