// AVX2 forward DCT: a row of eight columns per register
// (dsp/forward_dct_simd.h). Compiled with -mavx2 (which leaves fused
// multiply-add off); only called when the CPU reports AVX2.
#include <immintrin.h>

#include "dsp/forward_dct_simd.h"
#include "dsp/forward_dct_x86.h"
#include "dsp/transpose_avx2.h"

namespace zelk {
namespace {

__m256 Splat(float v) { return _mm256_set1_ps(v); }

void ForwardDctAvx2(const int16_t* samples, float* out) {
  __m256 m[8], x[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * r));
    m[r] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(row));
  }
  TransformColumnsSimd(m, x, Splat);
  Transpose8x8(x, m);
  TransformColumnsSimd(m, x, Splat);
  Transpose8x8(x, m);
  for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out + 8 * r, m[r]);
}

}  // namespace

void ForwardDctBlocksAvx2(const int16_t (*samples)[64], int count, float (*out)[64]) {
  for (int b = 0; b < count; ++b) ForwardDctAvx2(samples[b], out[b]);
}

}  // namespace zelk
