// The encoder's quantisers: the candidate levels of a block for the trellis
// search, entry by entry, and the dead-zone quantiser of a macroblock's
// blocks side by side, with the costs each block adds up in scan order.
// The plain versions; the kernel table may hold faster ones, which give the
// same levels and floats bit for bit.
#ifndef ZELK_DSP_QUANTISE_H_
#define ZELK_DSP_QUANTISE_H_

#include <cstdint>

namespace zelk {

// Per natural index: the quantiser step, 1 / step rounded to a float, and
// the largest magnitude a level may take.
struct QuantiserSteps {
  const int32_t* step;
  const float* inverse;
  const int32_t* max_level;
};

// What the trellis search weighs at each entry of a block, with a = |x|,
// m = min(int(a * inverse + 0.5), max_level) and, for a magnitude l,
// J(l) = (a - l * step)^2 + lambda * LevelBits(l):
struct TrellisEntries {
  alignas(32) float square[64];  // a * a
  // J of m, or of m - 1 where that is at least 1 and J(m - 1) < J(m);
  // infinite where m = 0
  alignas(32) float cost[64];
  alignas(32) int32_t bits[64];  // LevelBits of that magnitude
  alignas(32) int16_t level[64];  // the magnitude with the sign of x (0 for -0)
  uint64_t candidate;  // bit n: not (2a - step) * step <= min_gain
};

// Entries of x within +-2^24 (a transformed block of 8-bit samples or
// residuals lies within +-2040), steps 1..2^15, levels up to 2^15 - 1.
void QuantiseForTrellis(const float* x, const QuantiserSteps& steps, float lambda, float min_gain,
                        TrellisEntries& out);

// The quantiser steps of a macroblock's blocks side by side: [n][b] for
// natural index n of block b (0..5; lanes 6 and 7 unused).
struct MacroblockSteps {
  alignas(32) int32_t step[64][8];
  alignas(32) float inverse[64][8];
  alignas(32) int32_t max_level[64][8];
};

// What the dead-zone quantiser makes of one block of a macroblock, its
// floats added one by one in scan order.
struct ScanSums {
  float fixed;       // start, then + a * a for positions end..63
  float distortion;  // fixed, then + (a - m * step)^2 for positions from..end - 1
  float uncoded;     // 0, then + a * a for positions from..end - 1
  uint64_t nonzero;  // bit p: levels[p] != 0
};

// The blocks b of a macroblock's coefficients x whose bit b is set in
// `blocks` (bits 0..5), quantised at scan positions from..end - 1 (0 <=
// from <= end <= 64) to the level sign(x) * min(int(a * inverse +
// rounding), max_level), rounding in 0..1: levels[b] by scan position, 0
// outside from..end - 1, and sums[b], which starts from start[b]. Entries
// of x and steps as for QuantiseForTrellis; the other blocks' entries of x,
// start, levels and sums are not touched.
void QuantiseMacroblock(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps, const float* start,
                        int from, int end, float rounding, int16_t (*levels)[64], ScanSums* sums);

}  // namespace zelk

#endif  // ZELK_DSP_QUANTISE_H_
