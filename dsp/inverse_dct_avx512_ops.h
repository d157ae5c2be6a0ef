// The inverse DCT's operations on AVX-512 registers: four blocks at once,
// one in each 128-bit lane of every register (inverse_dct_simd.h). Every
// instruction used works within 128-bit lanes, so each lane computes
// exactly what Sse2Ops computes for its block. For files compiled with the
// AVX-512 flags only; inside an unnamed namespace, so each file keeps its
// own copies.
#ifndef ZELK_DSP_INVERSE_DCT_AVX512_OPS_H_
#define ZELK_DSP_INVERSE_DCT_AVX512_OPS_H_

#include <immintrin.h>

#include <cstdint>

#include "dsp/inverse_dct_simd.h"

namespace zelk {
namespace {

struct BlockQuad {
  int16_t* block[4];
};

struct Avx512Ops {
  using V = __m512i;
  static V Load(BlockQuad b, int r) {
    auto row = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.block[k] + 8 * r)); };
    const __m512i low = _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(row(0)), row(1), 1));
    return _mm512_inserti64x4(low, _mm256_inserti128_si256(_mm256_castsi128_si256(row(2)), row(3), 1), 1);
  }
  static void Store(BlockQuad b, int r, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.block[0] + 8 * r), _mm512_castsi512_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.block[1] + 8 * r), _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.block[2] + 8 * r), _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.block[3] + 8 * r), _mm512_extracti32x4_epi32(v, 3));
  }
  static bool IsZero(V v) { return _mm512_test_epi64_mask(v, v) == 0; }
  static V Or(V a, V b) { return _mm512_or_si512(a, b); }
  static V Weights(const int16_t* w) {
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(w)));
  }
  static V Set16(int16_t c) { return _mm512_set1_epi16(c); }
  static V Set32(int32_t c) { return _mm512_set1_epi32(c); }
  static V Madd(V a, V b) { return _mm512_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
  template <int n>
  static V Sra32(V a) { return _mm512_srai_epi32(a, n); }
  static V Pack32(V a, V b) { return _mm512_packs_epi32(a, b); }
  template <int imm>
  static V Spread(V a) { return _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(imm)); }
  static V InterleaveHalves(V a) { return _mm512_unpacklo_epi16(a, _mm512_unpackhi_epi64(a, a)); }
  static V ReverseQuads(V a) { return _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(0x1B)); }
  static V MulHi(V a, V b) { return _mm512_mulhi_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm512_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm512_subs_epi16(a, b); }
  template <int n>
  static V Sra16(V a) { return _mm512_srai_epi16(a, n); }
};

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_AVX512_OPS_H_
