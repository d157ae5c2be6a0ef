// A bound for the encoder's early copy decision: how much squared error the
// levels of one transformed block can take off at most. The plain version;
// the kernel table may hold faster ones with the same float bit for bit.
#ifndef ZELK_DSP_ERROR_SAVED_H_
#define ZELK_DSP_ERROR_SAVED_H_

namespace zelk {

// The sum of max(0, x^2 - floor) over the coefficients of x (64) with |x| at
// or above level_floor[n], added into four partial sums (n mod 4) that are
// then added in lane order, 0 first. No input is NaN.
float MostErrorSaved(const float* x, const float* level_floor, float floor);

}  // namespace zelk

#endif  // ZELK_DSP_ERROR_SAVED_H_
