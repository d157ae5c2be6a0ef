/*
 * Plain transforming stores: each coefficient block is inverse transformed in place, written to
 * its plane as clamped samples, alone or added to reference samples, and then zeroed.
 */
#include "dsp/block_store.h"

#include <algorithm>

#include "dsp/clamp.h"
#include "dsp/inverse_dct.h"

namespace zelk {

void PutBlock(uint8_t* dst, ptrdiff_t stride, const int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += stride, block += 8) {
    for (int c = 0; c < 8; ++c) dst[c] = ClampSample(block[c]);
  }
}

void AddBlock(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += stride, ref += stride, block += 8) {
    // The sum is formed as int, so it cannot wrap before the clamp; 250 + 20 gives 270, stored as
    // 255.
    for (int c = 0; c < 8; ++c) dst[c] = ClampSample(ref[c] + block[c]);
  }
}

void PutTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t, const BlockPlaces& at) {
  for (int b = 0; b < count; ++b) {
    InverseDct(blocks[b]);
    PutBlock(at.dst[b], at.stride[b], blocks[b]);
    // InverseDct left samples here, which the next run would otherwise take for coefficients.
    std::fill_n(blocks[b], 64, int16_t{0});
  }
}

void AddTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t, const BlockPlaces& at) {
  for (int b = 0; b < count; ++b) {
    InverseDct(blocks[b]);
    AddBlock(at.dst[b], at.ref[b], at.stride[b], blocks[b]);
    std::fill_n(blocks[b], 64, int16_t{0});
  }
}

}  // namespace zelk
