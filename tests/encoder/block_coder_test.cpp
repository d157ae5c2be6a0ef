// Every block the encoder writes must decode with the decoder's block
// syntaxes to exactly the coefficients the encoder reconstructs from, and
// take the bits it counted, whatever the coefficients: the coder has to fit
// levels and positions into each syntax's limits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coefficients/block_syntax_a1.h"
#include "coefficients/block_syntax_a3a0.h"
#include "coefficients/quant_tables_a1.h"
#include "encoder/block_coder.h"

namespace zelk::enc {
namespace {

using DecodeFn = BlockResult (*)(int16_t*, BitReader&, int scale);

struct SyntaxCase {
  const char* name;
  BlockSyntax syntax;
  DecodeFn decode;
  bool a1;
};

QuantTable LumaTable(int scale) {
  QuantTable t;
  ScaleQuantTable(t, scale, 50, kBaseLumaQuantTable);
  return t;
}

const SyntaxCase kCases[] = {
    {"intra A1", kIntraA1,
     [](int16_t* b, BitReader& r, int s) { return DecodeIntraBlockA1(b, LumaTable(s), r); }, true},
    {"residual A1", kResidualA1,
     [](int16_t* b, BitReader& r, int s) { return DecodeResidualBlockA1(b, LumaTable(s), r); }, true},
    {"intra A3", kIntraA3,
     [](int16_t* b, BitReader& r, int q) { return DecodeIntraBlockA3(b, IntraPairsA3(q), r); }, false},
    {"residual A3", kResidualA3,
     [](int16_t* b, BitReader& r, int q) { return DecodeResidualBlockA3(b, ResidualPairsA3(q), r); }, false},
    {"intra A0", kIntraA0,
     [](int16_t* b, BitReader& r, int q) { return DecodeIntraBlockA0(b, IntraPairsA0(q), r); }, false},
    {"residual A0", kResidualA0,
     [](int16_t* b, BitReader& r, int q) { return DecodeResidualBlockA0(b, ResidualPairsA0(q), r); }, false},
};

StepTable StepsFor(const SyntaxCase& c, int scale) {
  if (c.a1) return MakeStepTable(LumaTable(scale), kMaxCoefficient);
  std::array<int32_t, 64> s;
  s.fill(2 * scale);
  return MakeStepTable(s, kMaxLevelA3A0);
}

// Coefficient blocks of the kinds that reach the limits: dense noise up to
// the largest magnitudes a transform of 8-bit samples or residuals gives,
// a single large coefficient, and sparse blocks with their last
// coefficients at the end of the coded range.
std::vector<std::array<float, 64>> TestBlocks() {
  std::mt19937 rng(7);
  std::vector<std::array<float, 64>> blocks;
  for (const float amplitude : {30.f, 400.f, 2040.f}) {
    for (int i = 0; i < 40; ++i) {
      std::uniform_real_distribution<float> d(-amplitude, amplitude);
      std::array<float, 64> b;
      for (float& x : b) x = d(rng);
      b[0] = std::abs(b[0]);
      blocks.push_back(b);
    }
  }
  for (int n = 0; n < 64; ++n) {
    std::array<float, 64> b{};
    b[n] = (n % 2 ? -1 : 1) * 2040.f;
    blocks.push_back(b);
  }
  return blocks;
}

TEST(BlockCoder, EveryBlockDecodesToTheEncodersCoefficients) {
  const std::vector<std::array<float, 64>> blocks = TestBlocks();
  for (const SyntaxCase& c : kCases) {
    for (const int scale : c.a1 ? std::vector<int>{20, 50, 120} : std::vector<int>{2, 8, 20}) {
      const StepTable steps = StepsFor(c, scale);
      const float step = static_cast<float>(steps.step[1]);
      // Everything kept, the pruning an encoder does, and the trellis search.
      const RateDistortion passes[] = {{0.5f, 0.f}, {0.3f, 0.12f * step * step}, {0.3f, 0.12f * step * step, true}};
      for (size_t i = 0; i < 3 * blocks.size(); ++i) {
        SCOPED_TRACE(testing::Message() << c.name << " scale " << scale << " block " << i);
        const RateDistortion rd = passes[i / blocks.size()];
        CodedBlock code;
        const BlockCost cost = QuantiseBlock(BestDsp(), blocks[i % blocks.size()].data(), c.syntax, steps, rd, code);
        ASSERT_EQ(cost.bits, BlockBits(code, c.syntax));
        std::vector<uint8_t> bytes;
        BitWriter w(bytes);
        WriteBlock(w, code, c.syntax);
        w.Finish();
        bytes.resize(bytes.size() + 8, 0);
        BitReader r;
        StartBitReader(r, bytes.data(), bytes.size(), 0);
        int16_t decoded[64];
        ASSERT_EQ(c.decode(decoded, r, scale), BlockResult::kDecoded);
        EXPECT_EQ(r.ConsumedBits(), static_cast<size_t>(cost.bits));
        int16_t expected[64];
        DequantiseBlock(code, c.syntax, steps, expected);
        for (int n = 0; n < 64; ++n) ASSERT_EQ(decoded[n], expected[n]) << "coefficient " << n;
      }
    }
  }
}

// The trellis search never costs more than rounding with a dead zone and
// pruning (every level that quantiser picks is among the trellis's
// candidates), and the error it reports is the block's.
TEST(BlockCoder, TrellisCostsNoMoreThanTheDeadZoneQuantiser) {
  const std::vector<std::array<float, 64>> blocks = TestBlocks();
  for (const SyntaxCase& c : kCases) {
    for (const int scale : c.a1 ? std::vector<int>{20, 50, 120} : std::vector<int>{2, 8, 20}) {
      const StepTable steps = StepsFor(c, scale);
      const float lambda = 0.1f * static_cast<float>(steps.step[1] * steps.step[1]);
      for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(testing::Message() << c.name << " scale " << scale << " block " << i);
        const float* x = blocks[i].data();
        CodedBlock dead_zone, trellis;
        const BlockCost a = QuantiseBlock(BestDsp(), x, c.syntax, steps, {0.3f, lambda}, dead_zone);
        const BlockCost b = QuantiseBlock(BestDsp(), x, c.syntax, steps, {0.3f, lambda, true}, trellis);
        EXPECT_LE(b.distortion + lambda * b.bits, (a.distortion + lambda * a.bits) * 1.0001f + 1);
        int16_t coefficients[64];
        DequantiseBlock(trellis, c.syntax, steps, coefficients);
        double error = 0;
        for (int n = 0; n < 64; ++n) error += (x[n] - coefficients[n]) * (x[n] - coefficients[n]);
        EXPECT_NEAR(b.distortion, error, 1e-3 * error + 1);
      }
    }
  }
}

// With rounding 0.5 and no bit cost, the coder keeps every level it can
// code: the last codable position of each syntax is used, the ones past it
// are dropped, and levels beyond the kinds A3/A0 limit are held at 341.
TEST(BlockCoder, UsesTheWholeCodedRangeAndNoMore) {
  for (const SyntaxCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const StepTable steps = StepsFor(c, c.a1 ? 20 : 2);
    std::array<float, 64> x;
    x.fill(2000.f);
    CodedBlock code;
    QuantiseBlock(BestDsp(), x.data(), c.syntax, steps, {0.5f, 0.f}, code);
    EXPECT_EQ(code.end, c.syntax.end);
    if (!c.a1) {
      EXPECT_EQ(code.levels[c.syntax.end - 1], kMaxLevelA3A0);
    }
    for (int p = c.syntax.end; p < 64; ++p) EXPECT_EQ(code.levels[p], 0);
  }
}

}  // namespace
}  // namespace zelk::enc
