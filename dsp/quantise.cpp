#include "dsp/quantise.h"

#include <algorithm>
#include <cmath>

#include "coefficients/scan_order.h"

namespace zelk {

void QuantiseCoefficients(const float* x, const QuantiserSteps& steps, float rounding, QuantisedBlock& out) {
  for (int n = 0; n < 64; ++n) {
    const float a = std::fabs(x[n]);
    const int magnitude = std::min(static_cast<int>(a * steps.inverse[n] + rounding), steps.max_level[n]);
    const float e = a - static_cast<float>(magnitude * steps.step[n]);
    out.square[n] = a * a;
    out.error[n] = e * e;
    out.level[n] = static_cast<int16_t>(x[n] < 0 ? -magnitude : magnitude);
  }
}

void QuantiseMacroblock(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps, const float* start,
                        int from, int end, float rounding, int16_t (*levels)[64], ScanSums* sums) {
  for (int b = 0; b < 6; ++b) {
    if (!(blocks >> b & 1)) continue;
    ScanSums& sum = sums[b];
    sum.fixed = start[b];
    for (int p = end; p < 64; ++p) sum.fixed += x[b][kZigzag[p]] * x[b][kZigzag[p]];
    sum.distortion = sum.fixed;
    sum.uncoded = 0;
    sum.nonzero = 0;
    for (int p = 0; p < 64; ++p) levels[b][p] = 0;
    for (int p = from; p < end; ++p) {
      const int n = kZigzag[p];
      const float a = std::fabs(x[b][n]);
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
