/*
 * Sums each coefficient's least squared error in four lanes, since float addition rounds by order
 * and a four-wide version must match it exactly.
 */
#include "dsp/error_left.h"

#include <algorithm>
#include <cmath>

namespace zelk {

float LeastErrorLeft(const float* x, const float* level_floor, float floor) {
  float part[4] = {};
  for (int n = 0; n < 64; n += 4) {
    for (int l = 0; l < 4; ++l) {
      const float a = std::fabs(x[n + l]);
      const float square = a * a;
      part[l] += a < level_floor[n + l] ? square : std::min(square, floor);
    }
  }
  return ((part[0] + part[1]) + part[2]) + part[3];
}

}  // namespace zelk
