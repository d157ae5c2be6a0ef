// The inner step of the encoder's trellis search over a block's levels:
// which earlier level a path to the next one comes from. The plain version;
// the kernel table may hold faster ones, which pick the same predecessor and
// give the same float bit for bit.
#ifndef ZELK_DSP_TRELLIS_PATH_H_
#define ZELK_DSP_TRELLIS_PATH_H_

#include <cstdint>

namespace zelk {

// The levels a path may come from, side by side: for predecessor k, the
// least cost of a path ending with a level at scan position position[k],
// and zero_after[k], the squared error of the positions before
// position[k] + 1 left at zero.
struct TrellisPaths {
  alignas(64) float cost[64];
  alignas(64) float zero_after[64];
  alignas(64) int32_t position[64];
};

struct PathChoice {
  float cost;
  int from;  // the predecessor, -1: none
};

// For a level at scan position p (position[k] < p for every k < count <=
// 64), with zero_p the squared error of the positions before p left at
// zero and run_cost[r] (64 entries) the cost of a run of r zeros: the first
// k with the least J_k = ((cost[k] + zero_p) - zero_after[k]) +
// run_cost[p - position[k] - 1], added in that order, where that is below
// `start`; else {start, -1}. No input is NaN, and run_cost is positive.
PathChoice ChoosePath(const TrellisPaths& paths, int count, int p, float zero_p, const float* run_cost,
                      float start);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_PATH_H_
