// AVX2 transforming stores: the blocks that need a transform go through it
// two at a time (inverse_dct_avx2_ops.h) and are stored straight from the
// registers. Compiled with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include <bit>

#include "dsp/block_store_simd.h"
#include "dsp/block_store_x86.h"
#include "dsp/inverse_dct_avx2_ops.h"
#include "dsp/inverse_dct_sse2_ops.h"

namespace zelk {
namespace {

void ClearBlockAvx2(int16_t* block) {
  for (int i = 0; i < 64; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), _mm256_setzero_si256());
  }
}

// The DC-only blocks go to `dc_store`; the others are transformed in pairs,
// in order, and each pair's rows r, r + 1 (first block in the low halves)
// handed to `store`; an odd block out is transformed alone in 128 bits and
// its rows handed to `store_one`. Every block is cleared after.
template <class DcStore, class Store, class StoreOne>
void TransformPairsAndStore(CoefficientBlocks blocks, int count, uint32_t dc_only, DcStore dc_store,
                            Store store, StoreOne store_one) {
  const uint32_t all = (1u << count) - 1;
  // Flat areas give whole macroblocks of DC-only blocks: a loop of fixed
  // length for them, whose branches the predictor learns.
  if ((dc_only & all) == all) {
    for (int b = 0; b < count; ++b) {
      dc_store(b, blocks[b][0]);
      blocks[b][0] = 0;
    }
    return;
  }
  for (uint32_t dc = dc_only & all; dc != 0; dc &= dc - 1) {
    const int b = std::countr_zero(dc);
    dc_store(b, blocks[b][0]);
    blocks[b][0] = 0;
  }
  for (uint32_t rest = ~dc_only & all; rest != 0;) {
    const int a = std::countr_zero(rest);
    rest &= rest - 1;
    if (rest == 0) {
      __m128i out[8];
      TransformSimd<Sse2Ops>(blocks[a], out);
      ClearBlockAvx2(blocks[a]);
      for (int r = 0; r < 8; r += 2) store_one(a, r, out[r], out[r + 1]);
      return;
    }
    const int b = std::countr_zero(rest);
    rest &= rest - 1;
    __m256i out[8];
    TransformSimd<Avx2Ops>(BlockPair{blocks[a], blocks[b]}, out);
    ClearBlockAvx2(blocks[a]);
    ClearBlockAvx2(blocks[b]);
    for (int r = 0; r < 8; r += 2) store(a, b, r, out[r], out[r + 1]);
  }
}

// Rows of clamped samples: rows r, r + 1 of block a in the low half of
// `packed`, of block b in the high half.
void StorePairRows(const BlockPlaces& at, int a, int b, int r, __m256i packed) {
  StoreRowPair(at.dst[a] + r * at.stride[a], at.stride[a], _mm256_castsi256_si128(packed));
  StoreRowPair(at.dst[b] + r * at.stride[b], at.stride[b], _mm256_extracti128_si256(packed, 1));
}

// Reference row r of blocks a and b as 16-bit lanes, a's in the low half.
__m256i ReferenceRows(const BlockPlaces& at, int a, int b, int r) {
  return _mm256_cvtepu8_epi16(
      _mm_unpacklo_epi64(LoadRow8(at.ref[a] + r * at.stride[a]), LoadRow8(at.ref[b] + r * at.stride[b])));
}

}  // namespace

void PutTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformPairsAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { PutDcBlock(at.dst[b], at.stride[b], dc); },
      [&](int a, int b, int r, __m256i top, __m256i bottom) {
        StorePairRows(at, a, b, r, _mm256_packus_epi16(top, bottom));
      },
      [&](int b, int r, __m128i top, __m128i bottom) { PutRowPair(at, b, r, top, bottom); });
}

// Reference samples 0..255 plus values -512..511 stay far inside 16 bits.
void AddTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformPairsAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { AddDcBlock(at.dst[b], at.ref[b], at.stride[b], dc); },
      [&](int a, int b, int r, __m256i top, __m256i bottom) {
        const __m256i sum_top = _mm256_add_epi16(ReferenceRows(at, a, b, r), top);
        const __m256i sum_bottom = _mm256_add_epi16(ReferenceRows(at, a, b, r + 1), bottom);
        StorePairRows(at, a, b, r, _mm256_packus_epi16(sum_top, sum_bottom));
      },
      [&](int b, int r, __m128i top, __m128i bottom) { AddRowPair(at, b, r, top, bottom); });
}

}  // namespace zelk
