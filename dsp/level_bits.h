// Bits of the format's Rice codes and level codes, for the encoder's costs
// and its kernels.
#ifndef ZELK_DSP_LEVEL_BITS_H_
#define ZELK_DSP_LEVEL_BITS_H_

#include <cstdint>

namespace zelk {

// Bits of a Rice code with parameter k.
constexpr int RiceBits(uint32_t m, int k) { return static_cast<int>(m >> k) + 1 + k; }

// Bits of level L's code (L > 0: value v = 2L, L < 0: v = -2L - 1): "0 b"
// for v 1 and 2, else "1" and a Rice code (k = 2) of v - 3. Without
// branches: v = 2L, or ~2L for L < 0; the long code's bits are added only
// where v > 2.
constexpr int LevelBits(int level) {
  const uint32_t v = static_cast<uint32_t>(level) << 1 ^ static_cast<uint32_t>(level >> 31);
  return 2 + (v > 2) * (RiceBits(v - 3, 2) - 1);
}

}  // namespace zelk

#endif  // ZELK_DSP_LEVEL_BITS_H_
