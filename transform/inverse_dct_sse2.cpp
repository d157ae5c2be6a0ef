// SSE2 inverse DCT: one block per call, eight columns per register.
#include <emmintrin.h>

#include "transform/block_store_simd.h"
#include "transform/inverse_dct_simd.h"
#include "transform/inverse_dct_x86.h"

namespace zelk {
namespace {

// The register operations TransformSimd and InverseDctSimd are instantiated with. A V holds eight
// 16-bit lanes or four 32-bit ones, depending on the operation.
struct Sse2Ops {
  using V = __m128i;
  static V Load(int16_t* block, int r) { return _mm_loadu_si128(reinterpret_cast<const V*>(block + 8 * r)); }
  static void Store(int16_t* block, int r, V v) { _mm_storeu_si128(reinterpret_cast<V*>(block + 8 * r), v); }
  // Each equal byte sets one mask bit, so 0xFFFF means that all 16 bytes are zero.
  static bool IsZero(V v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  // An aligned load, unlike Load: `w` must lie on a 16-byte boundary or the instruction faults.
  static V Weights(const int16_t* w) { return _mm_load_si128(reinterpret_cast<const V*>(w)); }
  static V Set16(int16_t c) { return _mm_set1_epi16(c); }
  static V Set32(int32_t c) { return _mm_set1_epi32(c); }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  template <int n>
  static V Sra32(V a) { return _mm_srai_epi32(a, n); }
  static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
  template <int imm>
  static V Spread(V a) { return _mm_shuffle_epi32(a, imm); }
  // Turns x0..x7 into x0 x4 x1 x5 x2 x6 x3 x7, the adjacent pairs that the row weight tables
  // multiply.
  static V InterleaveHalves(V a) { return _mm_unpacklo_epi16(a, _mm_unpackhi_epi64(a, a)); }
  // Reverses the four 32-bit lanes: 0 1 2 3 becomes 3 2 1 0.
  static V ReverseQuads(V a) { return _mm_shuffle_epi32(a, 0x1B); }
  // Keeps the product's upper 16 bits, which suits Q16 constants: 1000 times kIdctT1 (13036) gives
  // 198.
  static V MulHi(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epi16(a, b); }
  template <int n>
  static V Sra16(V a) { return _mm_srai_epi16(a, n); }
};

// Transforms block b unless it is DC-only, clears it, and hands each pair
// of rows of samples r, r + 1 (16-bit lanes) to `store`.
template <class DcStore, class Store>
void TransformAndStore(CoefficientBlocks blocks, int count, uint32_t dc_only, DcStore dc_store, Store store) {
  for (int b = 0; b < count; ++b) {
    // Bit b of the mask stands for block b, so `count` may be at most 32.
    if (dc_only >> b & 1) {
      dc_store(b, blocks[b][0]);
      // Clearing entry 0 is enough only because a block flagged DC-only has zeros everywhere else.
      blocks[b][0] = 0;
      continue;
    }
    __m128i out[8];
    TransformSimd<Sse2Ops>(blocks[b], out);
    // The result is already in `out`, so the block can be zeroed before the rows are stored.
    ClearBlock(blocks[b]);
    for (int r = 0; r < 8; r += 2) store(b, r, out[r], out[r + 1]);
  }
}

}  // namespace

void PutTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { PutDcBlock(at.dst[b], at.stride[b], dc); },
      [&](int b, int r, __m128i top, __m128i bottom) {
        // Packing clamps to 0..255 (-5 becomes 0, 300 becomes 255) and puts the top row in the low
        // eight bytes, the bottom row in the high eight.
        StoreRowPair(at.dst[b] + r * at.stride[b], at.stride[b], _mm_packus_epi16(top, bottom));
      });
}

void AddTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { AddDcBlock(at.dst[b], at.ref[b], at.stride[b], dc); },
      [&](int b, int r, __m128i top, __m128i bottom) {
        const ptrdiff_t stride = at.stride[b];
        const uint8_t* ref = at.ref[b] + r * stride;
        // The reference is added in 16-bit lanes before packing, so the clamp applies to the sum
        // and not to the residual. Reference and destination share one stride.
        StoreRowPair(at.dst[b] + r * stride, stride,
                     _mm_packus_epi16(AddRow(ref, top), AddRow(ref + stride, bottom)));
      });
}

void InverseDctSse2(int16_t* block) { InverseDctSimd<Sse2Ops>(block); }

void InverseDctBlocksSse2(int16_t* blocks, int count) {
  // Blocks lie back to back, 64 coefficients each.
  for (int i = 0; i < count; ++i) InverseDctSimd<Sse2Ops>(blocks + 64 * i);
}

}  // namespace zelk
