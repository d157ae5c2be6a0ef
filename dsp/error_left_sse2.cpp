// SSE2 bound: the plain version's four partial sums are the four lanes.
#include <emmintrin.h>

#include "dsp/error_left_x86.h"

namespace zelk {

float LeastErrorLeftSse2(const float* x, const float* level_floor, float floor) {
  const __m128 sign = _mm_set1_ps(-0.0f), floors = _mm_set1_ps(floor);
  __m128 sum = _mm_setzero_ps();
  for (int n = 0; n < 64; n += 4) {
    const __m128 a = _mm_andnot_ps(sign, _mm_loadu_ps(x + n));
    const __m128 square = _mm_mul_ps(a, a);
    // min(square, floor) is std::min's where they differ; where they are
    // equal both are the same float.
    const __m128 below = _mm_cmplt_ps(a, _mm_loadu_ps(level_floor + n));
    const __m128 left = _mm_or_ps(_mm_and_ps(below, square), _mm_andnot_ps(below, _mm_min_ps(square, floors)));
    sum = _mm_add_ps(sum, left);
  }
  alignas(16) float part[4];
  _mm_store_ps(part, sum);
  return ((part[0] + part[1]) + part[2]) + part[3];
}

}  // namespace zelk
