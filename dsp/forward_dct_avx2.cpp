// AVX2 forward DCT: a row of eight columns per register
// (dsp/forward_dct_simd.h). Compiled with -mavx2 (which leaves fused
// multiply-add off); only called when the CPU reports AVX2.
#include <immintrin.h>

#include "dsp/forward_dct_simd.h"
#include "dsp/forward_dct_x86.h"

namespace zelk {
namespace {

__m256 Splat(float v) { return _mm256_set1_ps(v); }

void Transpose(const __m256 (&m)[8], __m256 (&t)[8]) {
  const __m256 a0 = _mm256_unpacklo_ps(m[0], m[1]), a1 = _mm256_unpackhi_ps(m[0], m[1]);
  const __m256 a2 = _mm256_unpacklo_ps(m[2], m[3]), a3 = _mm256_unpackhi_ps(m[2], m[3]);
  const __m256 a4 = _mm256_unpacklo_ps(m[4], m[5]), a5 = _mm256_unpackhi_ps(m[4], m[5]);
  const __m256 a6 = _mm256_unpacklo_ps(m[6], m[7]), a7 = _mm256_unpackhi_ps(m[6], m[7]);
  const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
  const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
  const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
  const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
  t[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
  t[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
  t[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
  t[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
  t[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
  t[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
  t[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
  t[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

void ForwardDctAvx2(const int16_t* samples, float* out) {
  __m256 m[8], x[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * r));
    m[r] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(row));
  }
  TransformColumnsSimd(m, x, Splat);
  Transpose(x, m);
  TransformColumnsSimd(m, x, Splat);
  Transpose(x, m);
  for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out + 8 * r, m[r]);
}

}  // namespace

void ForwardDctBlocksAvx2(const int16_t (*samples)[64], int count, float (*out)[64]) {
  for (int b = 0; b < count; ++b) ForwardDctAvx2(samples[b], out[b]);
}

}  // namespace zelk
