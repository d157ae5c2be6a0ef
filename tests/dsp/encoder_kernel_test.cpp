// The encoder's x86 kernels against their plain versions on random inputs,
// extremes included: the same floats bit for bit, the same levels and
// samples. Each table the CPU runs is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "coefficients/quant_tables_a1.h"
#include "dsp/dsp.h"
#include "dsp/forward_dct.h"
#include "dsp/error_left.h"
#include "dsp/quantise.h"
#include "dsp/source_blocks.h"
#include "dsp/trellis_path.h"
#include "tests/support/kernel_tables.h"

namespace zelk {
namespace {

class EncoderKernels : public test::PerKernelTable {};
INSTANTIATE_TEST_SUITE_P(Tables, EncoderKernels, test::FasterTables(), test::TableName);

// Compared by their bits, so that floats -0 and +0 differ.
template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Samples (0..255), residuals (-255..255), the whole 16-bit range, and the
// constant extremes.
void RandomSamples(std::mt19937& rng, int shape, int16_t* s) {
  auto in = [&](int lo, int hi) { return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  const int16_t constant = shape % 2 ? 255 : -255;
  for (int i = 0; i < 64; ++i) {
    switch (shape % 4) {
      case 0: s[i] = in(0, 255); break;
      case 1: s[i] = in(-255, 255); break;
      case 2: s[i] = in(-32768, 32767); break;
      case 3: s[i] = constant; break;
    }
  }
}

TEST_P(EncoderKernels, ForwardDctMatchesPlain) {
  std::mt19937 rng(11);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 2000; ++trial) {
    alignas(32) int16_t samples[6][64];
    for (int b = 0; b < 6; ++b) RandomSamples(rng, trial + b, samples[b]);
    const int count = trial % 7;  // 0..6 blocks, as the groups of a macroblock come
    float plain[6][64] = {}, fast[6][64] = {};
    PlainDsp().forward_dct_blocks(samples, count, plain);
    dsp->forward_dct_blocks(samples, count, fast);
    ASSERT_TRUE(SameBits(plain, fast)) << "trial " << trial;
  }
}

// A macroblock's six blocks in planes of random samples and the extremes
// 0 and 255, the reference at a different place: the loads and the
// residual, whose squares reach their largest sum where 0 meets 255.
TEST_P(EncoderKernels, SourceBlocksMatchPlain) {
  constexpr ptrdiff_t kStride = 40;
  std::mt19937 rng(12);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> source(kStride * 24), reference(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
      const bool extremes = trial % 3 == 0;
      source[i] = extremes ? (trial % 2 ? 255 : 0) : static_cast<uint8_t>(rng());
      reference[i] = extremes ? (trial % 2 ? 0 : 255) : static_cast<uint8_t>(rng());
    }
    BlockPlaces at;
    for (int b = 0; b < 6; ++b) {
      const ptrdiff_t offset = (b / 3) * 8 * kStride + (b % 3) * 8 + trial % 5;
      at.dst[b] = source.data() + offset;
      at.ref[b] = reference.data() + offset + kStride;
      at.stride[b] = kStride;
    }
    alignas(32) int16_t plain_source[6][64], plain_residual[6][64], loaded[6][64];
    alignas(32) int16_t fast_source[6][64], fast_residual[6][64];
    const uint32_t plain_squares = PlainDsp().difference_blocks(at, plain_source, plain_residual);
    ASSERT_EQ(plain_squares, dsp->difference_blocks(at, fast_source, fast_residual)) << "trial " << trial;
    ASSERT_TRUE(SameBits(plain_source, fast_source)) << "trial " << trial;
    ASSERT_TRUE(SameBits(plain_residual, fast_residual)) << "trial " << trial;
    dsp->load_blocks(at, loaded);
    ASSERT_TRUE(SameBits(plain_source, loaded)) << "trial " << trial;
    if (trial % 3 == 0) {
      ASSERT_EQ(plain_squares, 384u * 255 * 255);
    }
  }
}

// The integer sum stands for the float one only while that is exact:
// residuals whose squares add up to around 2^24, on both sides of it.
TEST(ResidualError, IsTheFloatSumInBlockOrder) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 4000; ++trial) {
    int16_t residual[6][64];
    uint32_t squares = 0;
    float in_order = 0;
    for (auto& block : residual) {
      for (int16_t& r : block) {
        // Mean square near 2^24 / 384.
        r = static_cast<int16_t>(std::uniform_int_distribution<int>(200, 218)(rng) * (rng() % 2 ? 1 : -1));
        squares += static_cast<uint32_t>(r * r);
        in_order += static_cast<float>(r * r);
      }
    }
    ASSERT_EQ(std::bit_cast<uint32_t>(ResidualErrorAsFloat(squares, residual)), std::bit_cast<uint32_t>(in_order))
        << "squares " << squares;
  }
}

// The quantiser's steps as the encoder sets them: kind A1's scaled
// matrices, and the uniform steps 2q of kinds A3 and A0 (q 2..20); the
// largest level 341 (A3, A0) or 12646 / step (A1).
struct StepCase {
  std::array<int32_t, 64> step, max_level;
  std::array<float, 64> inverse;
  QuantiserSteps view() const { return {step.data(), inverse.data(), max_level.data()}; }
};

StepCase Steps(int trial) {
  StepCase c;
  if (trial % 2) {
    QuantTable t;
    ScaleQuantTable(t, 20 + trial % 101, 50, trial % 4 == 1 ? kBaseLumaQuantTable : kBaseChromaQuantTable);
    for (int n = 0; n < 64; ++n) c.step[n] = t[n];
  } else {
    c.step.fill(2 * (2 + trial % 19));
  }
  for (int n = 0; n < 64; ++n) {
    c.inverse[n] = 1.0f / static_cast<float>(c.step[n]);
    c.max_level[n] = trial % 2 ? 12646 / c.step[n] : 341;
  }
  return c;
}

// Coefficients of transformed samples and residuals, random values within
// the transform's range, values right at and beside the rounding's
// thresholds (k - rounding) * step, -0, and values beyond the largest
// level.
void RandomCoefficients(std::mt19937& rng, int shape, const StepCase& steps, float rounding, float* x) {
  std::uniform_real_distribution<float> wide(-2040.0f, 2040.0f);
  switch (shape % 4) {
    case 0: {
      int16_t s[64];
      RandomSamples(rng, rng() % 4, s);
      ForwardDct(s, x);
      break;
    }
    case 1:
      for (int n = 0; n < 64; ++n) x[n] = wide(rng) * (rng() % 4 ? 0.02f : 1.0f);
      break;
    case 2:
      for (int n = 0; n < 64; ++n) {
        const float threshold = (static_cast<float>(rng() % 12) - rounding) * static_cast<float>(steps.step[n]);
        const int ulps = static_cast<int>(rng() % 5) - 2;
        float v = threshold;
        for (int k = 0; k < std::abs(ulps); ++k) v = std::nextafter(v, ulps < 0 ? -INFINITY : INFINITY);
        x[n] = rng() % 2 ? v : -v;
      }
      break;
    case 3:
      for (int n = 0; n < 64; ++n) x[n] = rng() % 3 == 0 ? -0.0f : (rng() % 2 ? 1 : -1) * 16777216.0f / (1 + rng() % 64);
      break;
  }
}

// The trellis's candidates under the lambdas of the scales and beyond, for
// intra blocks (no least gain) and residual ones (4 lambda).
TEST_P(EncoderKernels, TrellisQuantiserMatchesPlain) {
  std::mt19937 rng(14);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 6000; ++trial) {
    const StepCase steps = Steps(trial);
    const float lambda = std::uniform_real_distribution<float>(0.0f, 2000.0f)(rng);
    const float min_gain = trial % 3 ? 4 * lambda : 0.0f;
    alignas(32) float x[64];
    RandomCoefficients(rng, trial / 2, steps, 0.5f, x);
    TrellisEntries plain, fast;
    PlainDsp().quantise_for_trellis(x, steps.view(), lambda, min_gain, plain);
    dsp->quantise_for_trellis(x, steps.view(), lambda, min_gain, fast);
    ASSERT_TRUE(SameBits(plain.square, fast.square)) << "trial " << trial;
    ASSERT_TRUE(SameBits(plain.cost, fast.cost)) << "trial " << trial;
    ASSERT_TRUE(SameBits(plain.bits, fast.bits)) << "trial " << trial;
    ASSERT_TRUE(SameBits(plain.level, fast.level)) << "trial " << trial;
    ASSERT_EQ(plain.candidate, fast.candidate) << "trial " << trial;
  }
}

// A macroblock's blocks side by side: groups of every kind's modes (the
// whole macroblock, the luma blocks, one chroma block) and random sets, the
// coded ranges of every syntax and random ones, luma and chroma steps
// apart. Blocks outside the group must be left as they were.
TEST_P(EncoderKernels, MacroblockQuantiserMatchesPlain) {
  constexpr int kGroups[][2] = {{0, 6}, {0, 4}, {4, 5}, {5, 6}};
  constexpr int kRanges[][2] = {{1, 32}, {0, 20}, {1, 48}, {0, 40}, {0, 48}, {0, 64}};
  constexpr float kRoundings[] = {0.22f, 0.36f, 0.5f, 0.0f, 1.0f};
  std::mt19937 rng(15);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 3000; ++trial) {
    const StepCase luma = Steps(trial), chroma = Steps(trial + 2 * (rng() % 2));
    MacroblockSteps steps;
    for (int b = 0; b < 8; ++b) {
      const StepCase& t = b < 4 ? luma : chroma;
      for (int n = 0; n < 64; ++n) {
        steps.step[n][b] = t.step[n];
        steps.inverse[n][b] = t.inverse[n];
        steps.max_level[n][b] = t.max_level[n];
      }
    }
    uint32_t blocks = (1u << kGroups[trial % 4][1]) - (1u << kGroups[trial % 4][0]);
    int from = kRanges[trial % 6][0], end = kRanges[trial % 6][1];
    if (trial % 5 == 4) {
      blocks = static_cast<uint32_t>(rng() % 64);
      from = static_cast<int>(rng() % 65);
      end = from + static_cast<int>(rng() % (65 - from));
    }
    const float rounding = kRoundings[trial % std::size(kRoundings)];
    alignas(32) float x[6][64];
    float start[6];
    for (int b = 0; b < 6; ++b) {
      RandomCoefficients(rng, trial + b, b < 4 ? luma : chroma, rounding, x[b]);
      start[b] = rng() % 2 ? 0.0f : std::uniform_real_distribution<float>(0, 5000)(rng);
    }
    int16_t plain_levels[6][64], fast_levels[6][64];
    std::memset(plain_levels, 0x5A, sizeof plain_levels);
    std::memset(fast_levels, 0x5A, sizeof fast_levels);
    ScanSums plain_sums[6] = {}, fast_sums[6] = {};
    PlainDsp().quantise_macroblock(x, blocks, steps, start, from, end, rounding, plain_levels, plain_sums);
    dsp->quantise_macroblock(x, blocks, steps, start, from, end, rounding, fast_levels, fast_sums);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", blocks " << blocks << ", positions " << from
                                    << ".." << end);
    ASSERT_TRUE(SameBits(plain_levels, fast_levels));
    for (int b = 0; b < 6; ++b) {
      const ScanSums &a = plain_sums[b], &f = fast_sums[b];
      ASSERT_TRUE(SameBits(a.fixed, f.fixed) && SameBits(a.distortion, f.distortion) &&
                  SameBits(a.uncoded, f.uncoded) && a.nonzero == f.nonzero)
          << "block " << b;
    }
  }
}

// The trellis's shortest-path pass over every count of candidates, with
// small whole numbers (exact sums, so many ties, which the earliest
// predecessor must win), random floats, and infinite level costs.
TEST_P(EncoderKernels, TrellisPathsMatchPlain) {
  std::mt19937 rng(16);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 10000; ++trial) {
    const bool whole = trial % 2 == 0;
    const auto value = [&](float most) {
      return whole ? static_cast<float>(rng() % static_cast<unsigned>(most + 1))
                   : std::uniform_real_distribution<float>(0, most)(rng);
    };
    const int first = static_cast<int>(rng() % 2);
    const int count = static_cast<int>(rng() % (64 - first + 1));
    // Positions: `count` of first..63 in order.
    std::vector<int> positions(64 - first);
    std::iota(positions.begin(), positions.end(), first);
    std::shuffle(positions.begin(), positions.end(), rng);
    std::sort(positions.begin(), positions.begin() + count);
    TrellisPaths plain;
    alignas(64) float run_cost[64];
    for (float& r : run_cost) r = 1 + value(30);
    float zero = 0;
    for (int i = 0; i < count; ++i) {
      plain.position[i] = positions[i];
      plain.zero_before[i] = zero += value(20);
      plain.zero_after[i] = zero += value(20);
      plain.level_cost[i] = rng() % 16 == 0 ? INFINITY : value(60);
    }
    TrellisPaths fast = plain;
    PlainDsp().search_paths(plain, count, first, run_cost);
    dsp->search_paths(fast, count, first, run_cost);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(SameBits(plain.cost[i], fast.cost[i]) && plain.from[i] == fast.from[i])
          << "trial " << trial << ", candidate " << i << " of " << count << ": from " << plain.from[i]
          << " against " << fast.from[i];
    }
  }
}

// The cost bound over coefficients of every shape, level floors around
// them (the intra DC's 0 among them), floors of every scale.
TEST_P(EncoderKernels, ErrorLeftMatchesPlain) {
  std::mt19937 rng(17);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 3000; ++trial) {
    const StepCase steps = Steps(trial);
    alignas(32) float x[64], level_floor[64];
    RandomCoefficients(rng, trial, steps, 0.22f, x);
    for (int n = 0; n < 64; ++n) level_floor[n] = (trial % 2 ? 0.63f : 0.77f) * static_cast<float>(steps.step[n]);
    if (trial % 3 == 0) level_floor[0] = 0;
    const float floor = std::uniform_real_distribution<float>(0.5f, 5000.0f)(rng);
    ASSERT_TRUE(SameBits(PlainDsp().least_error_left(x, level_floor, floor), dsp->least_error_left(x, level_floor, floor)))
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace zelk
