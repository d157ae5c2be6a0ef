/*
 * Scans the earlier levels in order, carrying the cheapest total so far, which starts at the
 * caller's bound.
 */
#include "dsp/trellis.h"

namespace zelk {

TrellisChoice BestPredecessor(const float* cost, const float* zero_after, const int32_t* position, int count, int p,
                              float zero, const float* run_cost, float best) {
  TrellisChoice choice{best, -1};
  for (int k = 0; k < count; ++k) {
    // With p = 5 and position[k] = 2 the index is 2, the zeros at 3 and 4.
    const float j = cost[k] + zero - zero_after[k] + run_cost[p - 1 - position[k]];
    if (j < choice.cost) choice = {j, k};
  }
  return choice;
}

}  // namespace zelk
