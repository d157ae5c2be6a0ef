// The shortest-path pass of the encoder's trellis search over a block's
// levels: for each candidate level in turn, which earlier level the least
// costly path to it comes from. The plain version; the kernel table may hold
// faster ones, which pick the same predecessors and give the same floats bit
// for bit.
#ifndef ZELK_DSP_TRELLIS_PATH_H_
#define ZELK_DSP_TRELLIS_PATH_H_

#include <cstdint>

namespace zelk {

// The candidate levels of a block side by side, in scan order: candidate
// i's scan position, the squared error of the positions before it and
// before position[i] + 1 left at zero, and its own cost (its error +
// lambda * its bits); the pass fills in `cost` and `from`.
struct TrellisPaths {
  alignas(64) int32_t position[64];
  alignas(64) float zero_before[64];
  alignas(64) float zero_after[64];
  alignas(64) float level_cost[64];
  // The least cost of the positions from the block's first one to
  // position[i] with the last level there, and the candidate of the level
  // before it (-1: none).
  alignas(64) float cost[64];
  alignas(64) int32_t from[64];
};

// For i = 0..count - 1 (count <= 64, positions rising from `first`, below
// 64), with run_cost[r] (64 entries) the cost of a run of r zeros: from[i]
// is the first k < i with the least J_k = ((cost[k] + zero_before[i]) -
// zero_after[k]) + run_cost[position[i] - position[k] - 1], added in that
// order, where that is below the start zero_before[i] +
// run_cost[position[i] - first], else -1; cost[i] is that J (or the start)
// + level_cost[i]. No input is NaN, and run_cost is positive.
void SearchPaths(TrellisPaths& paths, int count, int first, const float* run_cost);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_PATH_H_
