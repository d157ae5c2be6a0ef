// The inverse DCT's operations on SSE2 registers, eight columns of one
// block each (inverse_dct_simd.h), for the SSE2 file and for the single
// blocks of the AVX2 file. Inside an unnamed namespace, so each file keeps
// its own copies.
#ifndef ZELK_DSP_INVERSE_DCT_SSE2_OPS_H_
#define ZELK_DSP_INVERSE_DCT_SSE2_OPS_H_

#include <emmintrin.h>

#include <cstdint>

#include "dsp/inverse_dct_simd.h"

namespace zelk {
namespace {

struct Sse2Ops {
  using V = __m128i;
  static V Load(int16_t* block, int r) { return _mm_loadu_si128(reinterpret_cast<const V*>(block + 8 * r)); }
  static void Store(int16_t* block, int r, V v) { _mm_storeu_si128(reinterpret_cast<V*>(block + 8 * r), v); }
  static bool IsZero(V v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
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
  static V InterleaveHalves(V a) { return _mm_unpacklo_epi16(a, _mm_unpackhi_epi64(a, a)); }
  static V ReverseQuads(V a) { return _mm_shuffle_epi32(a, 0x1B); }
  static V MulHi(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epi16(a, b); }
  template <int n>
  static V Sra16(V a) { return _mm_srai_epi16(a, n); }
};

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_SSE2_OPS_H_
