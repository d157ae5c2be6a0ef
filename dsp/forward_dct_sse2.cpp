// SSE2 forward DCT: a block as two halves of four columns
// (dsp/forward_dct_simd.h).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "dsp/forward_dct_simd.h"
#include "dsp/forward_dct_x86.h"

namespace zelk {
namespace {

__m128 Splat(float v) { return _mm_set1_ps(v); }

// Eight int16 samples as two vectors of four floats (exact).
void LoadRow(const int16_t* s, __m128& lo, __m128& hi) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
  hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}

// m[h][r]: row r, columns 4h..4h + 3. Into t[h][r]: row r of the transpose.
void Transpose(__m128 (&m)[2][8], __m128 (&t)[2][8]) {
  for (int h = 0; h < 2; ++h) {
    for (int g = 0; g < 2; ++g) {
      // The 4x4 tile of rows 4g.., columns 4h.. lands at rows 4h.., columns 4g..
      __m128 r0 = m[h][4 * g], r1 = m[h][4 * g + 1], r2 = m[h][4 * g + 2], r3 = m[h][4 * g + 3];
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      t[g][4 * h] = r0;
      t[g][4 * h + 1] = r1;
      t[g][4 * h + 2] = r2;
      t[g][4 * h + 3] = r3;
    }
  }
}

void ForwardDctSse2(const int16_t* samples, float* out) {
  __m128 m[2][8], x[2][8], t[2][8];
  for (int r = 0; r < 8; ++r) LoadRow(samples + 8 * r, m[0][r], m[1][r]);
  for (int h = 0; h < 2; ++h) TransformColumnsSimd(m[h], x[h], Splat);
  Transpose(x, t);
  for (int h = 0; h < 2; ++h) TransformColumnsSimd(t[h], x[h], Splat);
  Transpose(x, t);
  for (int r = 0; r < 8; ++r) {
    _mm_storeu_ps(out + 8 * r, t[0][r]);
    _mm_storeu_ps(out + 8 * r + 4, t[1][r]);
  }
}

}  // namespace

void ForwardDctBlocksSse2(const int16_t (*samples)[64], int count, float (*out)[64]) {
  for (int b = 0; b < count; ++b) ForwardDctSse2(samples[b], out[b]);
}

}  // namespace zelk
