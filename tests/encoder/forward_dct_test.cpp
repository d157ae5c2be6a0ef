#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dsp/forward_dct.h"
#include "dsp/inverse_dct.h"

namespace zelk {
namespace {

TEST(ForwardDct, MatchesTheMatrixDefinition) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-255, 255);
  for (int trial = 0; trial < 50; ++trial) {
    int16_t s[64];
    for (int16_t& v : s) v = static_cast<int16_t>(d(rng));
    float fast[64];
    ForwardDct(s, fast);
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 8; ++c) sum += kDctBasis[8 * u + r] * kDctBasis[8 * v + c] * s[8 * r + c];
        }
        ASSERT_NEAR(fast[8 * u + v], sum, 2e-3) << "u " << u << " v " << v;
      }
    }
  }
}

// The transform keeps a block's sum of squares within 1e-4 of it, less
// than the slack the encoder's early copy decision leaves for it.
TEST(ForwardDct, KeepsTheSumOfSquares) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 2000; ++trial) {
    const int range = trial % 3 == 0 ? 255 : 1 + trial % 8;
    std::uniform_int_distribution<int> d(-range, range);
    int16_t s[64];
    int64_t squares = 0;
    for (int16_t& v : s) {
      v = static_cast<int16_t>(d(rng));
      squares += v * v;
    }
    float x[64];
    ForwardDct(s, x);
    double sum = 0;
    for (const float c : x) sum += double{c} * c;
    ASSERT_NEAR(sum, static_cast<double>(squares), 1e-4 * static_cast<double>(squares) + 1e-3) << "trial " << trial;
  }
}

// Rounded coefficients brought back by the decoder's transform give the
// samples again, within the rounding of both.
TEST(ForwardDct, InvertsWithTheDecodersTransform) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 255);
  for (int trial = 0; trial < 50; ++trial) {
    int16_t s[64], block[64];
    for (int16_t& v : s) v = static_cast<int16_t>(d(rng));
    float x[64];
    ForwardDct(s, x);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(std::lround(x[i]));
    InverseDct(block);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(block[i] - s[i]), 1) << "sample " << i;
  }
}

}  // namespace
}  // namespace zelk
