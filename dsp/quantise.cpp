/*
 * Turns float coefficients into signed integer levels: magnitudes are scaled by the inverse step,
 * rounded, capped, and given their sign back last. One routine works in natural order and weighs
 * two neighbouring levels per entry; the other walks scan order and accumulates each block's sums.
 * The order of the float operations matters, since the faster kernels must match it bit for bit.
 */
#include "dsp/quantise.h"

#include <algorithm>
#include <cmath>

#include "coefficients/scan_order.h"
#include "dsp/level_bits.h"

namespace zelk {

void QuantiseForTrellis(const float* x, const QuantiserSteps& steps, float lambda, float min_gain,
                        TrellisEntries& out) {
  out.candidate = 0;
  for (int n = 0; n < 64; ++n) {
    const float a = std::fabs(x[n]);
    const int m = std::min(static_cast<int>(a * steps.inverse[n] + 0.5f), steps.max_level[n]);
    const auto cost = [&](int l, int bits) {
      const float e = a - static_cast<float>(l * steps.step[n]);
      return e * e + lambda * static_cast<float>(bits);
    };
    // For m = 0 this asks for LevelBits(-1), which is harmless: lower stays false and the cost
    // becomes infinite.
    const int bits = LevelBits(m), lower_bits = LevelBits(m - 1);
    const float j = cost(m, bits), lower_j = cost(m - 1, lower_bits);
    // With a = 16 and step 10, m is 2: j = 16 + 4 * lambda against lower_j = 36 + 2 * lambda, so
    // level 1 wins once lambda exceeds 10.
    const bool lower = m - 1 >= 1 && lower_j < j;
    const int l = lower ? m - 1 : m;
    const float step = static_cast<float>(steps.step[n]);
    out.square[n] = a * a;
    out.cost[n] = m < 1 ? INFINITY : lower ? lower_j : j;
    out.bits[n] = lower ? lower_bits : bits;
    out.level[n] = static_cast<int16_t>(x[n] < 0 ? -l : l);
    // Negated rather than written as >, so a NaN also sets the bit.
    if (!((2 * a - step) * step <= min_gain)) out.candidate |= uint64_t{1} << n;
  }
}

void QuantiseMacroblock(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps, const float* start,
                        int from, int end, float rounding, int16_t (*levels)[64], ScanSums* sums) {
  for (int b = 0; b < 6; ++b) {
    if (!(blocks >> b & 1)) continue;
    ScanSums& sum = sums[b];
    sum.fixed = start[b];
    for (int p = end; p < 64; ++p) sum.fixed += x[b][kZigzag[p]] * x[b][kZigzag[p]];
    // Continues from the rounded tail sum; adding the two parts separately could round
    // differently.
    sum.distortion = sum.fixed;
    sum.uncoded = 0;
    sum.nonzero = 0;
    for (int p = 0; p < 64; ++p) levels[b][p] = 0;
    for (int p = from; p < end; ++p) {
      const int n = kZigzag[p];
      const float a = std::fabs(x[b][n]);
      // A rounding below 0.5 favours smaller levels: a = 17 with step 10 gives 1 at 0.25, but 2 at
      // 0.5.
      const int magnitude =
          std::min(static_cast<int>(a * steps.inverse[n][b] + rounding), steps.max_level[n][b]);
      const float e = a - static_cast<float>(magnitude * steps.step[n][b]);
      sum.uncoded += a * a;
      sum.distortion += e * e;
      levels[b][p] = static_cast<int16_t>(x[b][n] < 0 ? -magnitude : magnitude);
      if (magnitude != 0) sum.nonzero |= uint64_t{1} << p;
    }
  }
}

}  // namespace zelk
