#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dsp/inverse_dct.h"

namespace zelk {
namespace {

using Block = std::array<int16_t, 64>;

// The transform written out from its equations with the weights W1..W7 of
// each row, independently of the stored tables and their layout.
Block LiteralInverseDct(const Block& in) {
  struct Weights {
    int w4, w2, w6, w1, w3, w5, w7;
  };
  const Weights kRows[4] = {{16384, 21407, 8867, 22725, 19266, 12873, 4520},
                            {22725, 29692, 12299, 31521, 26722, 17855, 6270},
                            {21407, 27969, 11585, 29692, 25172, 16819, 5906},
                            {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
  const int kTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  const int32_t kRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); };
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  auto mulhi = [](int32_t a, int32_t b) { return (a * b) >> 16; };
  int32_t mid[64];
  for (int r = 0; r < 8; ++r) {
    const Weights& w = kRows[kTableOfRow[r]];
    int64_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = in[8 * r + c];
    const int64_t R = kRounding[r];
    const int32_t a0 = wrap(w.w4 * x[0] + w.w4 * x[4] + w.w2 * x[2] + w.w6 * x[6] + R);
    const int32_t a1 = wrap(w.w4 * x[0] - w.w4 * x[4] + w.w6 * x[2] - w.w2 * x[6] + R);
    const int32_t a2 = wrap(w.w4 * x[0] - w.w4 * x[4] - w.w6 * x[2] + w.w2 * x[6] + R);
    const int32_t a3 = wrap(w.w4 * x[0] + w.w4 * x[4] - w.w2 * x[2] - w.w6 * x[6] + R);
    const int32_t b0 = wrap(w.w1 * x[1] + w.w3 * x[3] + w.w5 * x[5] + w.w7 * x[7]);
    const int32_t b1 = wrap(w.w3 * x[1] - w.w7 * x[3] - w.w1 * x[5] - w.w5 * x[7]);
    const int32_t b2 = wrap(w.w5 * x[1] - w.w1 * x[3] + w.w7 * x[5] + w.w3 * x[7]);
    const int32_t b3 = wrap(w.w7 * x[1] - w.w5 * x[3] + w.w3 * x[5] - w.w1 * x[7]);
    const int32_t out[8] = {wrap(int64_t{a0} + b0), wrap(int64_t{a1} + b1), wrap(int64_t{a2} + b2),
                            wrap(int64_t{a3} + b3), wrap(int64_t{a3} - b3), wrap(int64_t{a2} - b2),
                            wrap(int64_t{a1} - b1), wrap(int64_t{a0} - b0)};
    for (int c = 0; c < 8; ++c) mid[8 * r + c] = sat(out[c] >> 11);
  }
  Block result;
  for (int c = 0; c < 8; ++c) {
    int32_t y[8];
    for (int k = 0; k < 8; ++k) y[k] = mid[8 * k + c];
    const int32_t tm35 = sat(sat(mulhi(-21746, y[3]) + y[3]) - y[5]);
    const int32_t tp35 = sat(sat(mulhi(-21746, y[5]) + y[3]) + y[5]);
    const int32_t tp17 = sat(mulhi(13036, y[7]) + y[1]);
    const int32_t tm17 = sat(mulhi(13036, y[1]) - y[7]);
    const int32_t b0 = sat(tp17 + tp35), b3 = sat(tm17 - tm35);
    const int32_t s = sat(tp17 - tp35), d = sat(tm17 + tm35);
    const int32_t m1 = mulhi(23170, sat(s + d)), m2 = mulhi(23170, sat(s - d));
    const int32_t b1 = sat(m1 + m1), b2 = sat(m2 + m2);
    const int32_t tp26 = sat(mulhi(27146, y[6]) + y[2]), tm26 = sat(mulhi(27146, y[2]) - y[6]);
    const int32_t tp04 = sat(y[0] + y[4]), tm04 = sat(y[0] - y[4]);
    const int32_t a0 = sat(tp04 + tp26), a3 = sat(tp04 - tp26);
    const int32_t a1 = sat(tm04 + tm26), a2 = sat(tm04 - tm26);
    const int32_t out[8] = {sat(a0 + b0), sat(a1 + b1), sat(a2 + b2), sat(a3 + b3),
                            sat(a3 - b3), sat(a2 - b2), sat(a1 - b1), sat(a0 - b0)};
    for (int k = 0; k < 8; ++k) result[8 * k + c] = static_cast<int16_t>(out[k] >> 6);
  }
  return result;
}

Block Transformed(Block b) {
  InverseDct(b.data());
  return b;
}

Block Only(int index, int16_t value) {
  Block b{};
  b[index] = value;
  return b;
}

TEST(InverseDct, DcOnlyBlocksGiveTheirValueEverywhere) {
  for (int v = -512; v <= 511; ++v) {
    const Block out = Transformed(Only(0, static_cast<int16_t>(8 * v)));
    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [v](int16_t s) { return s == v; })) << v;
  }
  const Block high = Transformed(Only(0, 4800)), low = Transformed(Only(0, -4800));
  EXPECT_TRUE(std::all_of(high.begin(), high.end(), [](int16_t s) { return s == 511; }));
  EXPECT_TRUE(std::all_of(low.begin(), low.end(), [](int16_t s) { return s == -512; }));
  const Block zero = Transformed(Block{});
  EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](int16_t s) { return s == 0; }));
}

TEST(InverseDct, SingleFrequencies) {
  const std::array<int16_t, 8> ramp = {11, 9, 6, 2, -2, -6, -9, -11};
  const Block horizontal = Transformed(Only(1, 64)), vertical = Transformed(Only(8, 64));
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(horizontal[8 * r + c], ramp[c]);
      EXPECT_EQ(vertical[8 * r + c], ramp[r]);
    }
  }
  const Block corner = Transformed(Only(63, 900));
  EXPECT_EQ(std::vector<int16_t>(corner.begin(), corner.begin() + 8),
            (std::vector<int16_t>{9, -24, 37, -43, 43, -36, 24, -9}));
  EXPECT_EQ(std::vector<int16_t>(corner.begin() + 56, corner.end()),
            (std::vector<int16_t>{-9, 24, -36, 43, -43, 37, -24, 9}));
}

TEST(InverseDct, WrappingAndSaturatingBlock) {
  Block all;
  all.fill(32767);
  const Block out = Transformed(all);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
            (std::vector<int16_t>{511, -512, 511, -512, 511, -512, 511, 511}));
  EXPECT_EQ(std::vector<int16_t>(out.begin() + 56, out.end()),
            (std::vector<int16_t>{-512, 0, 0, 0, 0, 0, 0, 0}));
}

// Worked out by hand from the transform's definition, so that the order of
// the saturating sums in the column pass is pinned without restating the
// code. Entries 8, 24, 56 hold 32767 and entry 40 holds -32768, so every
// row is constant: y0 = 65536 >> 11 = 32, y2 = 2260 >> 11 = 1, y4 = y6 = 0,
// and y1, y3, y7 saturate to 32767 and y5 to -32768. Then, with
// mulhi(T3, 32767) = -10873 and mulhi(T3, -32768) = 10873:
//   tm35 = sat(sat(-10873 + 32767) + 32768) = 32767 (saturates)
//   tp35 = sat(sat(10873 + 32767) - 32768) = sat(32767 - 32768) = -1
//          (summed the other way round, 10873 + sat(32767 - 32768) = 10872)
//   tp17 = sat(6517 + 32767) = 32767, tm17 = sat(6517 - 32767) = -26250
//   b0 = 32766, b3 = sat(-26250 - 32767) = -32768, s = sat(32767 + 1) = 32767,
//   d = 6517, b1 = 2 * mulhi(C4, 32767) = 23168, b2 = 2 * mulhi(C4, 26250) = 18560
//   a0 = 33, a1 = a2 = 32, a3 = 31
// and row r of the output is sat(a + b) >> 6 or sat(a - b) >> 6.
TEST(InverseDct, SaturatingOddColumnTerms) {
  Block b{};
  b[8] = b[24] = b[56] = 32767;
  b[40] = -32768;
  const int16_t kRows[8] = {511, 362, 290, -512, 511, -290, -362, -512};
  const Block out = Transformed(b);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[8 * r + c], kRows[r]) << "row " << r << ", column " << c;
  }
}

TEST(InverseDct, MatchesItsEquationsOnRandomBlocks) {
  std::mt19937 rng(7);
  // Typical coefficient magnitudes, the full 16-bit range (row sums wrap)
  // and the extremes only.
  std::uniform_int_distribution<int> small(-2048, 2047), full(-32768, 32767), extreme(0, 2);
  const int16_t kExtremes[3] = {-32768, 0, 32767};
  for (int i = 0; i < 30000; ++i) {
    Block b;
    for (int16_t& v : b) {
      v = static_cast<int16_t>(i % 3 == 0 ? small(rng) : i % 3 == 1 ? full(rng) : kExtremes[extreme(rng)]);
    }
    ASSERT_EQ(Transformed(b), LiteralInverseDct(b)) << "block " << i;
  }
}

}  // namespace
}  // namespace zelk
