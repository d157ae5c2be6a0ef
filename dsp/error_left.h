// A bound for the encoder's early decisions: the least a transformed block
// can cost, in squared error, once its levels are chosen. The plain version;
// the kernel table may hold faster ones with the same float bit for bit.
#ifndef ZELK_DSP_ERROR_LEFT_H_
#define ZELK_DSP_ERROR_LEFT_H_

namespace zelk {

// The sum over the coefficients of x (64) of x^2 where |x| is below
// level_floor[n] (no level there), else min(x^2, floor) (coded, a level
// costs at least `floor`; uncoded, x^2), added into four partial sums (n mod
// 4) that are then added in lane order, 0 first. No input is NaN.
float LeastErrorLeft(const float* x, const float* level_floor, float floor);

}  // namespace zelk

#endif  // ZELK_DSP_ERROR_LEFT_H_
