// Outcome of decoding one coefficient block.
#ifndef ZELK_COEFFICIENTS_BLOCK_RESULT_H_
#define ZELK_COEFFICIENTS_BLOCK_RESULT_H_

#include <cstdint>

namespace zelk {

enum class BlockResult : uint8_t {
  kDecoded,
  kRunPastRange,         // a zero run passes the coded range
  kLevelAtLastPosition,  // kind A1: a level at the last addressable position
  kLevelTooLarge,        // kinds A3/A0: level code above 682
};

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_BLOCK_RESULT_H_
