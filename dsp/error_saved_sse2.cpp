// SSE2 bound: the plain version's four partial sums are the four lanes.
#include <emmintrin.h>

#include "dsp/error_saved_x86.h"

namespace zelk {

float MostErrorSavedSse2(const float* x, const float* level_floor, float floor) {
  const __m128 sign = _mm_set1_ps(-0.0f), floors = _mm_set1_ps(floor), zero = _mm_setzero_ps();
  __m128 sum = zero;
  for (int n = 0; n < 64; n += 4) {
    const __m128 a = _mm_andnot_ps(sign, _mm_loadu_ps(x + n));
    const __m128 gain = _mm_sub_ps(_mm_mul_ps(a, a), floors);
    // gain > 0 and |x| >= level_floor, else +0: a gain is never -0, since
    // x^2 >= 0 and floor > 0.
    const __m128 keep = _mm_and_ps(_mm_cmpge_ps(a, _mm_loadu_ps(level_floor + n)), _mm_cmpgt_ps(gain, zero));
    sum = _mm_add_ps(sum, _mm_and_ps(keep, gain));
  }
  alignas(16) float part[4];
  _mm_store_ps(part, sum);
  return ((part[0] + part[1]) + part[2]) + part[3];
}

}  // namespace zelk
