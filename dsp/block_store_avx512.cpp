// AVX-512 transforming stores: the blocks that need a transform go through
// it four at a time, one in each 128-bit lane (inverse_dct_avx512_ops.h),
// and are stored straight from the registers; three such blocks take a
// register of four with the last one twice, two take the AVX2 pair and
// one the SSE2 block. Compiled with the AVX-512 F, BW, DQ, VL and VBMI
// flags; only called when the CPU reports them.

#include <immintrin.h>

#include <bit>

#include "dsp/block_store_simd.h"
#include "dsp/block_store_x86.h"
#include "dsp/inverse_dct_avx2_ops.h"
#include "dsp/inverse_dct_avx512_ops.h"
#include "dsp/inverse_dct_sse2_ops.h"

namespace zelk {
namespace {

void ClearBlockAvx512(int16_t* block) {
  _mm512_storeu_si512(block, _mm512_setzero_si512());
  _mm512_storeu_si512(block + 32, _mm512_setzero_si512());
}

// Lane k of a register of four blocks' rows.
__m128i Lane(__m512i v, int k) {
  switch (k) {
    case 0: return _mm512_castsi512_si128(v);
    case 1: return _mm512_extracti32x4_epi32(v, 1);
    case 2: return _mm512_extracti32x4_epi32(v, 2);
    default: return _mm512_extracti32x4_epi32(v, 3);
  }
}

// The DC-only blocks go to `dc_store`; the others are transformed, in
// order, four, two or one at a time, and each group's rows r, r + 1 handed
// to `store_quad` (`lanes` of the four lanes stored), `store_pair` or
// `store_one`. Every block is cleared after.
template <class DcStore, class StoreQuad, class StorePair, class StoreOne>
void TransformAndStore(CoefficientBlocks blocks, int count, uint32_t dc_only, DcStore dc_store,
                       StoreQuad store_quad, StorePair store_pair, StoreOne store_one) {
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
  int coded[6];
  int n = 0;
  for (uint32_t rest = ~dc_only & all; rest != 0; rest &= rest - 1) coded[n++] = std::countr_zero(rest);
  // At most six blocks: one group of four (or three) at most.
  int done = 0;
  if (n >= 3) {
    const int lanes = n >= 4 ? 4 : 3;
    const int q[4] = {coded[0], coded[1], coded[2], coded[lanes - 1]};
    __m512i out[8];
    TransformSimd<Avx512Ops>(BlockQuad{{blocks[q[0]], blocks[q[1]], blocks[q[2]], blocks[q[3]]}}, out);
    for (int k = 0; k < lanes; ++k) ClearBlockAvx512(blocks[q[k]]);
    for (int r = 0; r < 8; r += 2) store_quad(q, lanes, r, out[r], out[r + 1]);
    done = lanes;
  }
  if (n - done == 2) {
    const int a = coded[done], b = coded[done + 1];
    __m256i out[8];
    TransformSimd<Avx2Ops>(BlockPair{blocks[a], blocks[b]}, out);
    ClearBlockAvx512(blocks[a]);
    ClearBlockAvx512(blocks[b]);
    for (int r = 0; r < 8; r += 2) store_pair(a, b, r, out[r], out[r + 1]);
  } else if (n - done == 1) {
    const int a = coded[done];
    __m128i out[8];
    TransformSimd<Sse2Ops>(blocks[a], out);
    ClearBlockAvx512(blocks[a]);
    for (int r = 0; r < 8; r += 2) store_one(a, r, out[r], out[r + 1]);
  }
}


__m256i ReferenceRows(const BlockPlaces& at, int a, int b, int r) {
  return _mm256_cvtepu8_epi16(
      _mm_unpacklo_epi64(LoadRow8(at.ref[a] + r * at.stride[a]), LoadRow8(at.ref[b] + r * at.stride[b])));
}

// Rows r, r + 1 of block q[k] from lane k of `packed`.
void StoreQuadRows(const BlockPlaces& at, const int (&q)[4], int lanes, int r, __m512i packed) {
  for (int k = 0; k < lanes; ++k) StoreRowPair(at.dst[q[k]] + r * at.stride[q[k]], at.stride[q[k]], Lane(packed, k));
}

void StorePairRows(const BlockPlaces& at, int a, int b, int r, __m256i packed) {
  StoreRowPair(at.dst[a] + r * at.stride[a], at.stride[a], _mm256_castsi256_si128(packed));
  StoreRowPair(at.dst[b] + r * at.stride[b], at.stride[b], _mm256_extracti128_si256(packed, 1));
}

}  // namespace

void PutTransformedBlocksAvx512(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { PutDcBlock(at.dst[b], at.stride[b], dc); },
      [&](const int (&q)[4], int lanes, int r, __m512i top, __m512i bottom) {
        StoreQuadRows(at, q, lanes, r, _mm512_packus_epi16(top, bottom));
      },
      [&](int a, int b, int r, __m256i top, __m256i bottom) {
        StorePairRows(at, a, b, r, _mm256_packus_epi16(top, bottom));
      },
      [&](int b, int r, __m128i top, __m128i bottom) { PutRowPair(at, b, r, top, bottom); });
}

// Reference samples 0..255 plus values -512..511 stay far inside 16 bits.
void AddTransformedBlocksAvx512(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at) {
  TransformAndStore(
      blocks, count, dc_only, [&](int b, int16_t dc) { AddDcBlock(at.dst[b], at.ref[b], at.stride[b], dc); },
      [&](const int (&q)[4], int lanes, int r, __m512i top, __m512i bottom) {
        for (int k = 0; k < lanes; ++k) AddRowPair(at, q[k], r, Lane(top, k), Lane(bottom, k));
      },
      [&](int a, int b, int r, __m256i top, __m256i bottom) {
        const __m256i sum_top = _mm256_add_epi16(ReferenceRows(at, a, b, r), top);
        const __m256i sum_bottom = _mm256_add_epi16(ReferenceRows(at, a, b, r + 1), bottom);
        StorePairRows(at, a, b, r, _mm256_packus_epi16(sum_top, sum_bottom));
      },
      [&](int b, int r, __m128i top, __m128i bottom) { AddRowPair(at, b, r, top, bottom); });
}

}  // namespace zelk
