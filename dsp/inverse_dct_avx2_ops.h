// The inverse DCT's operations on AVX2 registers: two blocks at once, the
// first in the low 128 bits of every register and the second in the high
// 128 bits (inverse_dct_simd.h). Every instruction used works within 128-bit
// halves, so each half computes exactly what Sse2Ops computes for its
// block. For files compiled with -mavx2 only; inside an unnamed namespace,
// so each file keeps its own copies.
#ifndef ZELK_DSP_INVERSE_DCT_AVX2_OPS_H_
#define ZELK_DSP_INVERSE_DCT_AVX2_OPS_H_

#include <immintrin.h>

#include <cstdint>

#include "dsp/inverse_dct_simd.h"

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

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_AVX2_OPS_H_
