// The inner step of the encoder's trellis search over a block's levels:
// the cheapest level before a new one. The plain version; the kernel table
// may hold faster ones, which give the same choice and the same float.
#ifndef ZELK_DSP_TRELLIS_H_
#define ZELK_DSP_TRELLIS_H_

#include <cstdint>

namespace zelk {

struct TrellisChoice {
  float cost;
  int from;  // the chosen k, or -1
};

// For a level at scan position p after the one of candidate k (k = 0..count
// - 1, at position[k] < p): j_k = ((cost[k] + zero) - zero_after[k]) +
// run_cost[p - 1 - position[k]], each add rounded in that order. Returns the
// least j_k and its first k where that is below `best`, else {best, -1}:
// what a loop over k that keeps each strictly smaller j_k chooses. Every
// j_k must be a number (no NaN).
TrellisChoice BestPredecessor(const float* cost, const float* zero_after, const int32_t* position, int count, int p,
                              float zero, const float* run_cost, float best);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_H_
