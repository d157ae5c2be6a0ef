/*
 * Sums, in four lanes, the squared error that coded coefficients can save.
 */
#include "dsp/error_saved.h"

#include <cmath>

namespace zelk {

float MostErrorSaved(const float* x, const float* level_floor, float floor) {
  float part[4] = {};
  for (int n = 0; n < 64; n += 4) {
    for (int l = 0; l < 4; ++l) {
      const float a = std::fabs(x[n + l]);
      const float gain = a * a - floor;
      // With floor 10 and level_floor met, 5 adds 15, 3 adds nothing.
      part[l] += a >= level_floor[n + l] && gain > 0 ? gain : 0.0f;
    }
  }
  return ((part[0] + part[1]) + part[2]) + part[3];
}

}  // namespace zelk
