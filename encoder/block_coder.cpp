#include "encoder/block_coder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "coefficients/scan_order.h"

namespace zelk::enc {
namespace {

constexpr int RunBits(int run, RunCode code) {
  switch (code) {
    case RunCode::kIntra: return run == 0 ? 1 : 2 + RiceBits(run - 1, 2);
    case RunCode::kIntraA0: return run <= 1 ? 2 : 2 + RiceBits(run - 2, 2);
    case RunCode::kResidual2: return 1 + RiceBits(run, 2);
    case RunCode::kResidual3: break;
  }
  return 1 + RiceBits(run, 3);
}

// The run code of `run` as one field: a prefix, then the Rice code's q zero
// bits, a one bit and its k low bits (q <= 15 for runs below 64).
constexpr Field RunField(int run, RunCode code) {
  const auto rice = [](uint64_t prefix, int prefix_bits, int m, int k) {
    const int q = m >> k;
    return Field{(prefix << (q + 1) | 1) << k | static_cast<uint64_t>(m & ((1 << k) - 1)), prefix_bits + q + 1 + k};
  };
  switch (code) {
    case RunCode::kIntra: return run == 0 ? Field{0, 1} : rice(3, 2, run - 1, 2);
    case RunCode::kIntraA0: return run <= 1 ? Field{static_cast<uint64_t>(run), 2} : rice(3, 2, run - 2, 2);
    case RunCode::kResidual2: return rice(1, 1, run, 2);
    case RunCode::kResidual3: break;
  }
  return rice(1, 1, run, 3);
}

int EndBits(const BlockSyntax& s) { return s.intra ? 2 : 1; }

void WriteEnd(BitWriter& w, const BlockSyntax& s) {
  if (s.intra) {
    w.Put(2, 2);
  } else {
    w.PutBit(0);
  }
}

bool NeedsEnd(const CodedBlock& b, const BlockSyntax& s) { return s.eob_always || b.end < s.end; }

int FirstPosition(const BlockSyntax& s) { return s.intra ? 1 : 0; }

// Scan position of the level before `p`, or -1.
int PreviousLevel(const CodedBlock& b, int p, int first) {
  for (int i = p - 1; i >= first; --i) {
    if (b.levels[i] != 0) return i;
  }
  return first - 1;
}

// Drops trailing +-1 levels while the bits they cost outweigh the error they
// save.
void TrimTail(const float* x, const BlockSyntax& s, const StepTable& steps,
              const RateDistortion& rd, CodedBlock& b, BlockCost& cost) {
  const int first = FirstPosition(s);
  while (b.end > first) {
    const int p = b.end - 1;
    const int level = b.levels[p];
    if (level != 1 && level != -1) return;
    const int n = kZigzag[p];
    const float a = std::fabs(x[n]);
    const float e = a - static_cast<float>(steps.step[n]);
    const float added = a * a - e * e;
    const int prev = PreviousLevel(b, p, first);
    int saved = LevelBits(level) + RunBits(p - prev - 1, s.run);
    if (!NeedsEnd(b, s)) saved -= EndBits(s);
    if (added >= rd.lambda * saved) return;
    b.levels[p] = 0;
    b.end = prev + 1;
    cost.distortion += added;
    cost.bits -= saved;
  }
}

// Bits and codes of every run length 0..63 of each run code, by RunCode.
constexpr auto kRunBits = [] {
  std::array<std::array<int, 64>, 4> t{};
  for (int code = 0; code < 4; ++code) {
    for (int run = 0; run < 64; ++run) t[code][run] = RunBits(run, static_cast<RunCode>(code));
  }
  return t;
}();
constexpr auto kRunFields = [] {
  std::array<std::array<Field, 64>, 4> t{};
  for (int code = 0; code < 4; ++code) {
    for (int run = 0; run < 64; ++run) t[code][run] = RunField(run, static_cast<RunCode>(code));
  }
  return t;
}();
static_assert([] {
  for (int code = 0; code < 4; ++code) {
    for (int run = 0; run < 64; ++run) {
      if (kRunFields[code][run].count != kRunBits[code][run]) return false;
    }
  }
  return true;
}());

const std::array<int, 64>& RunBitsOf(RunCode code) { return kRunBits[static_cast<int>(code)]; }

// Rate-distortion optimal levels for the block's coded range. A level's own
// cost does not depend on its neighbours and a run's cost depends only on
// the distance between two levels, so each position may hold the rounded
// level, one less, or nothing, and a shortest path over the positions that
// can hold a level picks the set with the least squared error + lambda *
// bits, end of block included.
BlockCost TrellisQuantise(const Dsp& dsp, const TrellisEntries& t, const BlockSyntax& s, const RateDistortion& rd,
                          CodedBlock& b, BlockCost cost) {
  const int first = FirstPosition(s);
  const std::array<int, 64>& run_bits = RunBitsOf(s.run);
  // zero[p]: squared error of positions first..p - 1 left at zero.
  float zero[65];
  // For each candidate position: its best level and that level's bits; its
  // position, cost and the errors of the zeros before it go to `paths`.
  struct Candidate {
    int16_t level;
    int bits;
  } candidates[64];
  TrellisPaths paths;
  int count = 0;
  zero[first] = 0;
  for (int p = first; p < s.end; ++p) {
    const int n = kZigzag[p];
    zero[p + 1] = zero[p] + t.square[n];
    // Each slot is filled and kept only for a candidate, so the loop has no
    // branches to mispredict.
    candidates[count] = {t.level[n], t.bits[n]};
    paths.position[count] = p;
    paths.zero_before[count] = zero[p];
    paths.zero_after[count] = zero[p + 1];
    paths.level_cost[count] = t.cost[n];
    count += static_cast<int>(t.candidate >> n & 1);
  }
  alignas(64) float run_cost[64];  // lambda * bits of each run length
  for (int r = 0; r < 64; ++r) run_cost[r] = rd.lambda * static_cast<float>(run_bits[r]);
  dsp.search_paths(paths, count, first, run_cost);
  // One past the last level: the bits of the end of block there.
  const auto end_bits = [&](int end) { return s.eob_always || end < s.end ? EndBits(s) : 0; };
  float best = zero[s.end] + rd.lambda * static_cast<float>(end_bits(first));
  int last = -1;
  for (int i = 0; i < count; ++i) {
    const int end = paths.position[i] + 1;
    const float j = paths.cost[i] + zero[s.end] - zero[end] + rd.lambda * static_cast<float>(end_bits(end));
    if (j < best) {
      best = j;
      last = i;
    }
  }
  // The levels of the chosen path, and its bits.
  std::fill(b.levels.begin(), b.levels.end(), int16_t{0});
  b.end = last < 0 ? first : paths.position[last] + 1;
  int bits = end_bits(b.end);
  for (int i = last; i >= 0; i = paths.from[i]) {
    const int before = paths.from[i] < 0 ? first - 1 : paths.position[paths.from[i]];
    b.levels[paths.position[i]] = candidates[i].level;
    bits += candidates[i].bits + run_bits[paths.position[i] - before - 1];
  }
  // The path's cost less its bits is the coded range's squared error.
  const float distortion = best - rd.lambda * static_cast<float>(bits);
  cost.distortion += std::max(0.0f, distortion);
  cost.bits += bits;
  return cost;
}

}  // namespace

StepTable MakeStepTable(const std::array<int32_t, 64>& steps, int32_t max_level) {
  StepTable t;
  for (int n = 0; n < 64; ++n) {
    t.step[n] = steps[n];
    t.inverse[n] = 1.0f / static_cast<float>(steps[n]);
    t.max_level[n] = std::min(max_level, kMaxCoefficient / steps[n]);
  }
  return t;
}

MacroblockQuantiser::MacroblockQuantiser(const StepTable& luma, const StepTable& chroma)
    : luma_(luma), chroma_(chroma) {
  for (int b = 0; b < 8; ++b) {
    const StepTable& t = b < 4 ? luma : chroma;
    for (int n = 0; n < 64; ++n) {
      lanes_.step[n][b] = t.step[n];
      lanes_.inverse[n][b] = t.inverse[n];
      lanes_.max_level[n][b] = t.max_level[n];
    }
  }
}

namespace {

// The intra DC, and its squared error (0 for a residual block).
float CodeDc(const float* x, const BlockSyntax& s, CodedBlock& b) {
  if (!s.intra) return 0;
  b.dc = std::clamp(static_cast<int>(std::lround(x[0] / 8)), 0, 255);
  const float e = x[0] - 8.0f * b.dc;
  return e * e;
}

// The block's levels searched in full (TrellisQuantise), after the DC.
BlockCost QuantiseInFull(const Dsp& dsp, const float* x, const BlockSyntax& s, const StepTable& steps,
                         const RateDistortion& rd, CodedBlock& b) {
  BlockCost cost{CodeDc(x, s, b), s.intra ? 8 : 0};
  // In a residual block a level costs at least four bits more than its
  // absence (its code, and a run code of three bits or more that no
  // shorter run saves back), so it cannot pay unless it saves more error
  // than that. In an intra block a level can save a longer run's bits.
  TrellisEntries t;
  dsp.quantise_for_trellis(x, QuantiserStepsOf(steps), rd.lambda, s.intra ? 0.0f : 4 * rd.lambda, t);
  for (int p = s.end; p < 64; ++p) cost.distortion += t.square[kZigzag[p]];
  return TrellisQuantise(dsp, t, s, rd, b, cost);
}

// The rest of a dead-zone quantised block whose levels stand in b.levels:
// its bits, the trailing levels that do not pay dropped, and the whole block
// dropped when that costs less.
BlockCost FinishDeadZone(const float* x, const BlockSyntax& s, const StepTable& steps, const RateDistortion& rd,
                         const ScanSums& sums, CodedBlock& b) {
  const int first = FirstPosition(s);
  BlockCost cost{sums.distortion, s.intra ? 8 : 0};
  const std::array<int, 64>& run_bits = RunBitsOf(s.run);
  int last = first - 1;
  for (uint64_t m = sums.nonzero; m != 0; m &= m - 1) {
    const int p = std::countr_zero(m);
    cost.bits += run_bits[p - last - 1] + LevelBits(b.levels[p]);
    last = p;
  }
  b.end = last + 1;
  if (NeedsEnd(b, s)) cost.bits += EndBits(s);
  TrimTail(x, s, steps, rd, b, cost);
  // `fixed`: the DC and the positions no level can reach.
  const BlockCost empty{sums.fixed + sums.uncoded, (s.intra ? 8 : 0) + EndBits(s)};
  if (b.end > first &&
      empty.distortion + rd.lambda * empty.bits <= cost.distortion + rd.lambda * cost.bits) {
    std::fill(b.levels.begin() + first, b.levels.begin() + b.end, int16_t{0});
    b.end = first;
    return empty;
  }
  return cost;
}

}  // namespace

// The costs add up squares position by position in scan order; the
// quantiser kernel keeps that order in each block and runs the blocks side
// by side.
void QuantiseBlocks(const Dsp& dsp, const float (*x)[64], uint32_t blocks, const BlockSyntax& s,
                    const MacroblockQuantiser& steps, const RateDistortion& rd, CodedBlock* out, BlockCost* costs) {
  const auto chosen = [&](int b) { return (blocks >> b & 1) != 0; };
  if (rd.trellis) {
    for (int b = 0; b < 6; ++b) {
      if (chosen(b)) costs[b] = QuantiseInFull(dsp, x[b], s, steps.of(b), rd, out[b]);
    }
    return;
  }
  float start[6] = {};
  for (int b = 0; b < 6; ++b) {
    if (chosen(b)) start[b] = CodeDc(x[b], s, out[b]);
  }
  int16_t levels[6][64];
  ScanSums sums[6];
  dsp.quantise_macroblock(x, blocks, steps.lanes(), start, FirstPosition(s), s.end, rd.rounding, levels, sums);
  for (int b = 0; b < 6; ++b) {
    if (!chosen(b)) continue;
    std::copy(levels[b], levels[b] + 64, out[b].levels.begin());
    costs[b] = FinishDeadZone(x[b], s, steps.of(b), rd, sums[b], out[b]);
  }
}

BlockCost QuantiseBlock(const Dsp& dsp, const float* x, const BlockSyntax& s, const StepTable& steps,
                        const RateDistortion& rd, CodedBlock& b) {
  const MacroblockQuantiser alone(steps, steps);
  BlockCost cost;
  QuantiseBlocks(dsp, reinterpret_cast<const float(*)[64]>(x), 1, s, alone, rd, &b, &cost);
  return cost;
}

int BlockBits(const CodedBlock& b, const BlockSyntax& s) {
  const int first = FirstPosition(s);
  int bits = s.intra ? 8 : 0;
  for (int p = first, last = first - 1; p < b.end; ++p) {
    if (b.levels[p] == 0) continue;
    bits += RunBits(p - last - 1, s.run) + LevelBits(b.levels[p]);
    last = p;
  }
  return NeedsEnd(b, s) ? bits + EndBits(s) : bits;
}

// The levels are found through a mask of the nonzero ones, which the
// compiler builds without branches, rather than by testing each position;
// each level's run code and level code go out as one field.
void WriteBlock(BitWriter& w, const CodedBlock& b, const BlockSyntax& s) {
  const int first = FirstPosition(s);
  if (s.intra) w.Put(static_cast<uint32_t>(b.dc), 8);
  uint64_t nonzero = 0;
  for (int p = first; p < b.end; ++p) nonzero |= uint64_t{b.levels[p] != 0} << p;
  const std::array<Field, 64>& runs = kRunFields[static_cast<int>(s.run)];
  for (int last = first - 1; nonzero != 0; nonzero &= nonzero - 1) {
    const int p = std::countr_zero(nonzero);
    w.PutAfter(runs[p - last - 1], b.levels[p]);
    last = p;
  }
  if (NeedsEnd(b, s)) WriteEnd(w, s);
}

void DequantiseBlock(const CodedBlock& b, const BlockSyntax& s, const StepTable& steps,
                     int16_t* out) {
  std::fill(out, out + 64, int16_t{0});
  if (s.intra) out[0] = static_cast<int16_t>(8 * b.dc);
  for (int p = FirstPosition(s); p < b.end; ++p) {
    const int n = kZigzag[p];
    out[n] = static_cast<int16_t>(b.levels[p] * steps.step[n]);
  }
}

}  // namespace zelk::enc
