// SSE2 transforming stores: one block at a time, stored straight from the
// registers. _mm_packus_epi16 saturates 16-bit values to 0..255, which is
// ClampSample for every value a store can meet.
#include <emmintrin.h>

#include "dsp/block_store_simd.h"
#include "dsp/block_store_x86.h"
#include "dsp/inverse_dct_sse2_ops.h"

namespace zelk {
namespace {

// Transforms block b unless it is DC-only, clears it, and hands each pair
// of rows of samples r, r + 1 (16-bit lanes) to `store`.
template <class DcStore, class Store>
void TransformAndStore(CoefficientBlocks blocks, int count, uint32_t dc_only, DcStore dc_store, Store store) {
  for (int b = 0; b < count; ++b) {
    if (dc_only >> b & 1) {
      dc_store(b, blocks[b][0]);
      blocks[b][0] = 0;
      continue;
    }
    __m128i out[8];
    TransformSimd<Sse2Ops>(blocks[b], out);
    ClearBlock(blocks[b]);
    for (int r = 0; r < 8; r += 2) store(b, r, out[r], out[r + 1]);
  }
}

}  // namespace

void PutTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { PutDcBlock(at.dst[b], at.stride[b], dc); },
      [&](int b, int r, __m128i top, __m128i bottom) { PutRowPair(at, b, r, top, bottom); });
}

void AddTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { AddDcBlock(at.dst[b], at.ref[b], at.stride[b], dc); },
      [&](int b, int r, __m128i top, __m128i bottom) { AddRowPair(at, b, r, top, bottom); });
}

}  // namespace zelk
