// AVX-512 forward DCT: two blocks at once, a row of each in the halves of
// a register (dsp/forward_dct_simd.h). Compiled with the AVX-512 flags and,
// as the whole library, without contracting a multiply and an add into one
// (which those flags would allow); only called when the CPU reports them.

#include <immintrin.h>

#include "dsp/forward_dct_simd.h"
#include "dsp/forward_dct_x86.h"

namespace zelk {
namespace {

__m512 Splat(float v) { return _mm512_set1_ps(v); }

// Each half's 8x8 transpose, as the AVX2 one: unpacks and shuffles within
// 128-bit lanes, then the lanes regrouped within each half.
void Transpose(const __m512 (&m)[8], __m512 (&t)[8]) {
  const __m512 a0 = _mm512_unpacklo_ps(m[0], m[1]), a1 = _mm512_unpackhi_ps(m[0], m[1]);
  const __m512 a2 = _mm512_unpacklo_ps(m[2], m[3]), a3 = _mm512_unpackhi_ps(m[2], m[3]);
  const __m512 a4 = _mm512_unpacklo_ps(m[4], m[5]), a5 = _mm512_unpackhi_ps(m[4], m[5]);
  const __m512 a6 = _mm512_unpacklo_ps(m[6], m[7]), a7 = _mm512_unpackhi_ps(m[6], m[7]);
  const __m512 b0 = _mm512_shuffle_ps(a0, a2, 0x44), b1 = _mm512_shuffle_ps(a0, a2, 0xEE);
  const __m512 b2 = _mm512_shuffle_ps(a1, a3, 0x44), b3 = _mm512_shuffle_ps(a1, a3, 0xEE);
  const __m512 b4 = _mm512_shuffle_ps(a4, a6, 0x44), b5 = _mm512_shuffle_ps(a4, a6, 0xEE);
  const __m512 b6 = _mm512_shuffle_ps(a5, a7, 0x44), b7 = _mm512_shuffle_ps(a5, a7, 0xEE);
  // Low lanes of each half from both, then the high lanes.
  const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  t[0] = _mm512_permutex2var_ps(b0, low, b4);
  t[1] = _mm512_permutex2var_ps(b1, low, b5);
  t[2] = _mm512_permutex2var_ps(b2, low, b6);
  t[3] = _mm512_permutex2var_ps(b3, low, b7);
  t[4] = _mm512_permutex2var_ps(b0, high, b4);
  t[5] = _mm512_permutex2var_ps(b1, high, b5);
  t[6] = _mm512_permutex2var_ps(b2, high, b6);
  t[7] = _mm512_permutex2var_ps(b3, high, b7);
}

void ForwardDctPair(const int16_t* first, const int16_t* second, float* out_first, float* out_second) {
  __m512 m[8], x[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * r));
    m[r] = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1)));
  }
  TransformColumnsSimd(m, x, Splat);
  Transpose(x, m);
  TransformColumnsSimd(m, x, Splat);
  Transpose(x, m);
  for (int r = 0; r < 8; ++r) {
    _mm256_storeu_ps(out_first + 8 * r, _mm512_castps512_ps256(m[r]));
    _mm256_storeu_ps(out_second + 8 * r, _mm512_extractf32x8_ps(m[r], 1));
  }
}

}  // namespace

void ForwardDctBlocksAvx512(const int16_t (*samples)[64], int count, float (*out)[64]) {
  int b = 0;
  for (; b + 2 <= count; b += 2) ForwardDctPair(samples[b], samples[b + 1], out[b], out[b + 1]);
  if (b < count) ForwardDctBlocksAvx2(samples + b, count - b, out + b);
}

}  // namespace zelk
