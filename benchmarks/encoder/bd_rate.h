// Bjontegaard delta rate: the mean difference in bit rate between two
// rate-distortion curves over the quality range both cover.
#ifndef ZELK_BENCHMARKS_ENCODER_BD_RATE_H_
#define ZELK_BENCHMARKS_ENCODER_BD_RATE_H_

#include <optional>
#include <vector>

namespace zelk::bench {

struct RdPoint {
  double rate;     // any positive unit, the same for both curves
  double quality;  // dB
};

using RdCurve = std::vector<RdPoint>;

// The rate `test` needs for the quality `anchor` reaches, relative to
// `anchor`, averaged over the common quality range (-0.25: a quarter fewer
// bits). Log rate is interpolated over quality piecewise cubic and monotone,
// which holds where the classic cubic fit swings between few points. Empty
// when the curves do not overlap or have fewer than two points.
std::optional<double> BdRate(const RdCurve& anchor, const RdCurve& test);

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_ENCODER_BD_RATE_H_
