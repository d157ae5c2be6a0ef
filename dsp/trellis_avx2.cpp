// AVX2 trellis step: eight candidates per step, each lane the plain
// version's adds in its order. Each lane keeps its least j and the first k
// that gave it; the least over the lanes, at its smallest k, is then the
// first k the plain loop keeps. Only called when the CPU reports AVX2.
#include <immintrin.h>

#include <algorithm>

#include "dsp/trellis_x86.h"

namespace zelk {

TrellisChoice BestPredecessorAvx2(const float* cost, const float* zero_after, const int32_t* position, int count,
                                  int p, float zero, const float* run_cost, float best) {
  if (count < 8) return BestPredecessor(cost, zero_after, position, count, p, zero, run_cost, best);
  const __m256 z = _mm256_set1_ps(zero);
  const __m256i before = _mm256_set1_epi32(p - 1);
  __m256 least = _mm256_set1_ps(best);
  __m256i from = _mm256_set1_epi32(-1);
  __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const auto step = [&](int at, __m256i valid) {
    const __m256i run =
        _mm256_sub_epi32(before, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + at)));
    const __m256 j = _mm256_add_ps(
        _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(cost + at), z), _mm256_loadu_ps(zero_after + at)),
        _mm256_mask_i32gather_ps(_mm256_setzero_ps(), run_cost, run, _mm256_castsi256_ps(valid), 4));
    const __m256 smaller = _mm256_and_ps(_mm256_cmp_ps(j, least, _CMP_LT_OQ), _mm256_castsi256_ps(valid));
    least = _mm256_blendv_ps(least, j, smaller);
    from = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(from), _mm256_castsi256_ps(k), smaller));
  };
  const __m256i all = _mm256_set1_epi32(-1);
  int at = 0;
  for (; at + 8 <= count; at += 8) {
    step(at, all);
    k = _mm256_add_epi32(k, _mm256_set1_epi32(8));
  }
  if (at < count) {
    // The last candidates, read from the eight entries ending at count - 1
    // so that nothing past the arrays is loaded; the lanes seen already are
    // masked off.
    const int back = at + 8 - count;
    at = count - 8;
    k = _mm256_sub_epi32(k, _mm256_set1_epi32(back));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    step(at, _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(back - 1)));
  }
  alignas(32) float costs[8];
  alignas(32) int32_t ks[8];
  _mm256_store_ps(costs, least);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ks), from);
  TrellisChoice choice{best, -1};
  for (int lane = 0; lane < 8; ++lane) {
    if (ks[lane] < 0) continue;
    if (costs[lane] < choice.cost || (costs[lane] == choice.cost && ks[lane] < choice.from)) {
      choice = {costs[lane], ks[lane]};
    }
  }
  return choice;
}

}  // namespace zelk
