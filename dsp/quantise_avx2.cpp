// AVX2 quantisers: eight coefficients per step, each lane the plain
// version's operations in its order (a multiply, then an add, then a
// truncation: no fused multiply-add, which -mavx2 leaves off). Only called
// when the CPU reports AVX2.
#include <immintrin.h>

#include <cmath>

#include "coefficients/scan_order.h"
#include "dsp/quantise_x86.h"
#include "dsp/transpose_avx2.h"

namespace zelk {
namespace {

// The quantiser of one lane's coefficient v: the level m with the sign of v,
// and |v| and the error |v| - m * step.
struct Quantised {
  __m256i magnitude, level;
  __m256 a, e;
};

// a * inverse + rounding < 2^25 + 1: no lane reaches the 2^31 where the
// truncation saturates. magnitude * step < 2^30: no lane overflows, and the
// conversion rounds as the plain version's does. Where v < 0 the lane's
// mask is -1, and (m ^ -1) - -1 = -m.
inline Quantised Quantise(__m256 v, __m256 inverse, __m256i step, __m256i max_level, __m256 rounding) {
  Quantised q;
  q.a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
  q.magnitude =
      _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(q.a, inverse), rounding)), max_level);
  q.e = _mm256_sub_ps(q.a, _mm256_cvtepi32_ps(_mm256_mullo_epi32(q.magnitude, step)));
  const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
  q.level = _mm256_sub_epi32(_mm256_xor_si256(q.magnitude, negative), negative);
  return q;
}

__m128i Pack16(__m256i v) { return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// Bit p set where levels[p] != 0.
uint64_t NonzeroMask(const int16_t* levels) {
  uint64_t zero = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i* at = reinterpret_cast<const __m256i*>(levels + 32 * half);
    const __m256i z0 = _mm256_cmpeq_epi16(_mm256_loadu_si256(at), _mm256_setzero_si256());
    const __m256i z1 = _mm256_cmpeq_epi16(_mm256_loadu_si256(at + 1), _mm256_setzero_si256());
    // packs works within 128-bit halves; the permute puts the positions back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(z0, z1), 0xD8);
    zero |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(bytes))} << (32 * half);
  }
  return ~zero;
}

// LevelBits of magnitudes l >= -1: v = 2l, and the long code where v > 2
// (l = -1 gives v = -2 and the short code, as LevelBits(-1) = 2).
__m256i LevelBitsOf(__m256i l) {
  const __m256i v = _mm256_slli_epi32(l, 1);
  const __m256i long_code =
      _mm256_add_epi32(_mm256_set1_epi32(4), _mm256_srai_epi32(_mm256_sub_epi32(v, _mm256_set1_epi32(3)), 2));
  return _mm256_blendv_epi8(_mm256_set1_epi32(2), long_code, _mm256_cmpgt_epi32(v, _mm256_set1_epi32(2)));
}

}  // namespace

void QuantiseForTrellisAvx2(const float* x, const QuantiserSteps& steps, float lambda, float min_gain,
                            TrellisEntries& out) {
  const __m256 half = _mm256_set1_ps(0.5f), lambdas = _mm256_set1_ps(lambda), gain = _mm256_set1_ps(min_gain);
  const __m256i one = _mm256_set1_epi32(1);
  out.candidate = 0;
  for (int n = 0; n < 64; n += 8) {
    const __m256 v = _mm256_loadu_ps(x + n);
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps.step + n));
    const Quantised q = Quantise(v, _mm256_loadu_ps(steps.inverse + n), step,
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps.max_level + n)), half);
    const __m256i m = q.magnitude, lower_m = _mm256_sub_epi32(m, one);
    const __m256i bits = LevelBitsOf(m), lower_bits = LevelBitsOf(lower_m);
    const auto cost = [&](__m256 e, __m256i b) {
      return _mm256_add_ps(_mm256_mul_ps(e, e), _mm256_mul_ps(lambdas, _mm256_cvtepi32_ps(b)));
    };
    const __m256 j = cost(q.e, bits);
    const __m256 lower_j = cost(_mm256_sub_ps(q.a, _mm256_cvtepi32_ps(_mm256_mullo_epi32(lower_m, step))), lower_bits);
    const __m256i lower = _mm256_and_si256(_mm256_cmpgt_epi32(m, one),
                                           _mm256_castps_si256(_mm256_cmp_ps(lower_j, j, _CMP_LT_OQ)));
    const __m256i l = _mm256_blendv_epi8(m, lower_m, lower);
    const __m256 chosen = _mm256_blendv_ps(j, lower_j, _mm256_castsi256_ps(lower));
    const __m256i none = _mm256_cmpeq_epi32(m, _mm256_setzero_si256());
    const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256 stepf = _mm256_cvtepi32_ps(step);
    const __m256 worth = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), q.a), stepf), stepf);
    _mm256_store_ps(out.square + n, _mm256_mul_ps(q.a, q.a));
    _mm256_store_ps(out.cost + n, _mm256_blendv_ps(chosen, _mm256_set1_ps(INFINITY), _mm256_castsi256_ps(none)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.bits + n), _mm256_blendv_epi8(bits, lower_bits, lower));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.level + n),
                    Pack16(_mm256_sub_epi32(_mm256_xor_si256(l, negative), negative)));
    // Not (2a - step) * step <= min_gain: true where unordered too.
    const uint64_t worth_bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(worth, gain, _CMP_NLE_UQ)));
    out.candidate |= worth_bits << n;
  }
}

// The blocks side by side, lane b for block b: every lane adds up its sums
// in the plain version's order, and the lanes run at once.
void QuantiseMacroblockAvx2(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps,
                            const float* start, int from, int end, float rounding, int16_t (*levels)[64],
                            ScanSums* sums) {
  const auto in_group = [&](int b) { return b < 6 && (blocks >> b & 1); };
  // xs[n]: entry n of every block; lanes outside the group hold 0.
  __m256 xs[64];
  for (int t = 0; t < 8; ++t) {
    __m256 rows[8];
    for (int b = 0; b < 8; ++b) rows[b] = in_group(b) ? _mm256_loadu_ps(x[b] + 8 * t) : _mm256_setzero_ps();
    Transpose8x8(rows, xs + 8 * t);
  }
  alignas(32) float fixed[8] = {}, distortion[8], uncoded[8];
  for (int b = 0; b < 6; ++b) {
    if (in_group(b)) fixed[b] = start[b];
  }
  __m256 d = _mm256_load_ps(fixed);
  for (int p = end; p < 64; ++p) {
    const __m256 v = xs[kZigzag[p]];
    d = _mm256_add_ps(d, _mm256_mul_ps(v, v));
  }
  _mm256_store_ps(fixed, d);
  __m256 u = _mm256_setzero_ps();
  // lanes[p]: the level at scan position p of every block.
  __m128i lanes[64];
  for (int p = 0; p < 64; ++p) lanes[p] = _mm_setzero_si128();
  const __m256 round = _mm256_set1_ps(rounding);
  for (int p = from; p < end; ++p) {
    const int n = kZigzag[p];
    const Quantised q = Quantise(xs[n], _mm256_load_ps(steps.inverse[n]),
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.step[n])),
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.max_level[n])), round);
    u = _mm256_add_ps(u, _mm256_mul_ps(q.a, q.a));
    d = _mm256_add_ps(d, _mm256_mul_ps(q.e, q.e));
    lanes[p] = Pack16(q.level);
  }
  _mm256_store_ps(distortion, d);
  _mm256_store_ps(uncoded, u);
  for (int t = 0; t < 8; ++t) {
    __m128i rows[8];
    Transpose8x8(lanes + 8 * t, rows);
    for (int b = 0; b < 6; ++b) {
      if (in_group(b)) _mm_storeu_si128(reinterpret_cast<__m128i*>(levels[b] + 8 * t), rows[b]);
    }
  }
  for (int b = 0; b < 6; ++b) {
    if (in_group(b)) sums[b] = {fixed[b], distortion[b], uncoded[b], NonzeroMask(levels[b])};
  }
}

}  // namespace zelk
