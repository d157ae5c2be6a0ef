#include "dsp/trellis_path.h"

namespace zelk {

// The even and the odd k each keep their own first least without branches,
// and the lesser of the two, the earlier on a tie, is the one a single pass
// keeps.
void SearchPaths(TrellisPaths& t, int count, int first, const float* run_cost) {
  for (int i = 0; i < count; ++i) {
    const int p = t.position[i];
    const float zero_p = t.zero_before[i], start = zero_p + run_cost[p - first];
    float least[2] = {start, start};
    int from[2] = {-1, -1};
    const auto consider = [&](int half, int k) {
      const float j = t.cost[k] + zero_p - t.zero_after[k] + run_cost[p - t.position[k] - 1];
      const bool less = j < least[half];
      least[half] = less ? j : least[half];
      from[half] = less ? k : from[half];
    };
    int k = 0;
    for (; k + 2 <= i; k += 2) {
      consider(0, k);
      consider(1, k + 1);
    }
    if (k < i) consider(0, k);
    const int h = least[1] < least[0] ||
                  (least[1] == least[0] && static_cast<unsigned>(from[1]) < static_cast<unsigned>(from[0]));
    t.cost[i] = least[h] + t.level_cost[i];
    t.from[i] = from[h];
  }
}

}  // namespace zelk
