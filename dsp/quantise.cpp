#include "dsp/quantise.h"

#include <algorithm>
#include <cmath>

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

}  // namespace zelk
