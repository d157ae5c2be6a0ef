// AVX2 inverse DCT: two blocks at once, the first in the low 128 bits of
// every register and the second in the high 128 bits. Every instruction used
// works within 128-bit halves, so each half computes exactly what the SSE2
// version computes for its block. Compiled with -mavx2; only called when the
// CPU reports AVX2.
#include <immintrin.h>

#include <bit>

#include "dsp/block_store_simd.h"
#include "dsp/inverse_dct_simd.h"
#include "dsp/inverse_dct_sse2_ops.h"
#include "dsp/inverse_dct_x86.h"

namespace zelk {
namespace {

struct BlockPair {
  int16_t* first;
  int16_t* second;
};

struct Avx2Ops {
  using V = __m256i;
  static V Load(BlockPair b, int r) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b.second + 8 * r),
                               reinterpret_cast<const __m128i*>(b.first + 8 * r));
  }
  static void Store(BlockPair b, int r, V v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(b.second + 8 * r),
                         reinterpret_cast<__m128i*>(b.first + 8 * r), v);
  }
  static bool IsZero(V v) { return _mm256_testz_si256(v, v) != 0; }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Weights(const int16_t* w) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(w)));
  }
  static V Set16(int16_t c) { return _mm256_set1_epi16(c); }
  static V Set32(int32_t c) { return _mm256_set1_epi32(c); }
  static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  template <int n>
  static V Sra32(V a) { return _mm256_srai_epi32(a, n); }
  static V Pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
  template <int imm>
  static V Spread(V a) { return _mm256_shuffle_epi32(a, imm); }
  static V InterleaveHalves(V a) { return _mm256_unpacklo_epi16(a, _mm256_unpackhi_epi64(a, a)); }
  static V ReverseQuads(V a) { return _mm256_shuffle_epi32(a, 0x1B); }
  static V MulHi(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epi16(a, b); }
  template <int n>
  static V Sra16(V a) { return _mm256_srai_epi16(a, n); }
};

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

void InverseDctBlocksAvx2(int16_t* blocks, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) InverseDctSimd<Avx2Ops>(BlockPair{blocks + 64 * i, blocks + 64 * (i + 1)});
  if (i < count) InverseDctSse2(blocks + 64 * i);
}

}  // namespace zelk
