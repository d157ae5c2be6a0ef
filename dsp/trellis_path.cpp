#include "dsp/trellis_path.h"

namespace zelk {

// The even and the odd k each keep their own first least without branches,
// and the lesser of the two, the earlier on a tie, is the one a single pass
// keeps.
PathChoice ChoosePath(const TrellisPaths& paths, int count, int p, float zero_p, const float* run_cost,
                      float start) {
  float least[2] = {start, start};
  int from[2] = {-1, -1};
  const auto consider = [&](int half, int k) {
    const float j = paths.cost[k] + zero_p - paths.zero_after[k] + run_cost[p - paths.position[k] - 1];
    const bool less = j < least[half];
    least[half] = less ? j : least[half];
    from[half] = less ? k : from[half];
  };
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    consider(0, k);
    consider(1, k + 1);
  }
  if (k < count) consider(0, k);
  const int h = least[1] < least[0] ||
                (least[1] == least[0] && static_cast<unsigned>(from[1]) < static_cast<unsigned>(from[0]));
  return {least[h], from[h]};
}

}  // namespace zelk
