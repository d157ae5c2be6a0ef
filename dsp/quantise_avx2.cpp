// AVX2 quantiser: eight coefficients per step, each lane the plain
// version's operations in its order (a multiply, then an add, then a
// truncation: no fused multiply-add, which -mavx2 leaves off). Only called
// when the CPU reports AVX2.
#include <immintrin.h>

#include "dsp/quantise_x86.h"

namespace zelk {

void QuantiseCoefficientsAvx2(const float* x, const QuantiserSteps& steps, float rounding, QuantisedBlock& out) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 round = _mm256_set1_ps(rounding);
  for (int n = 0; n < 64; n += 8) {
    const __m256 v = _mm256_loadu_ps(x + n);
    const __m256 a = _mm256_andnot_ps(sign, v);
    const __m256 inverse = _mm256_loadu_ps(steps.inverse + n);
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps.step + n));
    const __m256i max_level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps.max_level + n));
    // a * inverse + rounding < 2^25 + 1: no lane reaches the 2^31 where the
    // truncation saturates.
    const __m256i magnitude =
        _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(a, inverse), round)), max_level);
    // magnitude * step < 2^30: no lane overflows, and the conversion rounds
    // as the plain version's does.
    const __m256 e = _mm256_sub_ps(a, _mm256_cvtepi32_ps(_mm256_mullo_epi32(magnitude, step)));
    _mm256_store_ps(out.square + n, _mm256_mul_ps(a, a));
    _mm256_store_ps(out.error + n, _mm256_mul_ps(e, e));
    // x < 0: -1 in the lane, and (m ^ -1) - -1 = -m.
    const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256i level = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(level), _mm256_extracti128_si256(level, 1));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.level + n), packed);
  }
}

}  // namespace zelk
