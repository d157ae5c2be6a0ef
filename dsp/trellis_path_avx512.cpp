// AVX-512 shortest-path pass: sixteen predecessors at once (fewer than twelve
// one at a time), each lane adding up its J in the plain version's order (no
// fused multiply-add: the flags allow it, but only adds and subtracts are
// written), so every J is the plain one's.
#include <immintrin.h>

#include "dsp/trellis_path_x86.h"

namespace zelk {
namespace {

// Below this many predecessors a step's scalar loop ends sooner than the
// vector one, whose horizontal minimum is a long chain of its own.
constexpr int kScalarBelow = 12;

struct PathChoice {
  float cost;
  int from;
};

// The plain version's step: the first least J below start, one k at a time.
PathChoice ChooseScalar(const TrellisPaths& t, int i, int p, float start, const float* run_cost) {
  const float zero_p = t.zero_before[i];
  PathChoice c{start, -1};
  for (int k = 0; k < i; ++k) {
    const float j = t.cost[k] + zero_p - t.zero_after[k] + run_cost[p - t.position[k] - 1];
    const bool less = j < c.cost;
    c.cost = less ? j : c.cost;
    c.from = less ? k : c.from;
  }
  return c;
}

}  // namespace

void SearchPathsAvx512(TrellisPaths& t, int count, int first, const float* run_cost) {
  // run_cost in four registers: a permute of two picks among 32 entries by
  // an index's low five bits, and bit 5 picks the pair.
  const __m512 runs[4] = {_mm512_loadu_ps(run_cost), _mm512_loadu_ps(run_cost + 16),
                          _mm512_loadu_ps(run_cost + 32), _mm512_loadu_ps(run_cost + 48)};
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The costs of the sixteen candidates from i rounded down to 16, kept in a
  // register as they are found (the lanes from i on are not looked at):
  // loading them back right after their stores would wait for the stores.
  __m512 newest = _mm512_setzero_ps();
  for (int i = 0; i < count; ++i) {
    const int p = t.position[i];
    const float start = t.zero_before[i] + run_cost[p - first];
    if (i < kScalarBelow) {
      const PathChoice c = ChooseScalar(t, i, p, start, run_cost);
      t.cost[i] = c.cost + t.level_cost[i];
      t.from[i] = c.from;
      newest = _mm512_mask_mov_ps(newest, static_cast<__mmask16>(1u << (i & 15)), _mm512_set1_ps(t.cost[i]));
      continue;
    }
    const __m512 zero = _mm512_set1_ps(t.zero_before[i]);
    const __m512i last = _mm512_set1_epi32(p - 1);
    // Each lane's first least below start (strictly less replaces), and its k.
    __m512 least = _mm512_set1_ps(start);
    __m512i from = _mm512_set1_epi32(-1);
    for (int base = 0; base < i; base += 16) {
      const __mmask16 valid = i - base >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (i - base)) - 1);
      const __m512i run = _mm512_sub_epi32(last, _mm512_maskz_load_epi32(valid, t.position + base));
      const __m512 low = _mm512_permutex2var_ps(runs[0], run, runs[1]);
      const __m512 high = _mm512_permutex2var_ps(runs[2], run, runs[3]);
      const __m512 run_j = _mm512_mask_blend_ps(_mm512_test_epi32_mask(run, _mm512_set1_epi32(32)), low, high);
      const __m512 costs = base + 16 > i ? newest : _mm512_load_ps(t.cost + base);
      const __m512 j = _mm512_add_ps(_mm512_sub_ps(_mm512_add_ps(costs, zero),
                                                   _mm512_maskz_load_ps(valid, t.zero_after + base)),
                                     run_j);
      const __mmask16 less = _mm512_mask_cmp_ps_mask(valid, j, least, _CMP_LT_OQ);
      least = _mm512_mask_mov_ps(least, less, j);
      from = _mm512_mask_mov_epi32(from, less, _mm512_add_epi32(lanes, _mm512_set1_epi32(base)));
    }
    // The least of the lanes, and the earliest k holding it: a lane holding
    // it with no k (-1, the largest unsigned) holds start, and then so does
    // every lane holding it, since a lane with a k holds less than start. J
    // is never -0 (a sum with a positive run cost), so the lanes equal to
    // the least hold its very bits.
    const float cost = _mm512_reduce_min_ps(least);
    const __mmask16 at = _mm512_cmp_ps_mask(least, _mm512_set1_ps(cost), _CMP_EQ_OQ);
    t.cost[i] = cost + t.level_cost[i];
    newest = _mm512_mask_mov_ps(newest, static_cast<__mmask16>(1u << (i & 15)), _mm512_set1_ps(t.cost[i]));
    t.from[i] = static_cast<int>(_mm512_mask_reduce_min_epu32(at, from));
  }
}

}  // namespace zelk
