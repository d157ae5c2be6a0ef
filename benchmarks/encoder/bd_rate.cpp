/*
 * Fits a curve of log rate over quality to each set of points, then integrates the difference of
 * the two curves over the qualities they share. The mean log difference goes back through exp,
 * which turns it into a relative change in rate. A curve's ends and values may be read only once
 * usable() has confirmed two points.
 */
#include "benchmarks/encoder/bd_rate.h"

#include <algorithm>
#include <cmath>

namespace zelk::bench {
namespace {

// Log rate as a monotone piecewise cubic (Fritsch-Carlson) of quality.
class LogRateCurve {
 public:
  explicit LogRateCurve(const RdCurve& points) {
    RdCurve sorted = points;
    std::sort(sorted.begin(), sorted.end(),
              [](const RdPoint& a, const RdPoint& b) { return a.quality < b.quality; });
    for (const RdPoint& p : sorted) {
      // Drops rates with no logarithm and repeated qualities, so x_ strictly increases and no
      // secant divides by zero.
      if (!(p.rate > 0) || (!x_.empty() && p.quality <= x_.back())) continue;
      x_.push_back(p.quality);
      y_.push_back(std::log(p.rate));
    }
    const size_t n = x_.size();
    slope_.assign(n, 0);
    if (n < 2) return;
    std::vector<double> secant(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) secant[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);
    slope_[0] = secant[0];
    slope_[n - 1] = secant[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) {
      const double a = secant[i - 1], b = secant[i];
      // The harmonic mean stays near the flatter side: secants 1 and 3 give 1.5. A flat secant or
      // a change of sign gives 0, which also avoids dividing by zero.
      slope_[i] = a * b <= 0 ? 0 : 2 / (1 / a + 1 / b);
    }
  }

  bool usable() const { return x_.size() >= 2; }
  double low() const { return x_.front(); }
  double high() const { return x_.back(); }

  double At(double q) const {
    size_t i = static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), q) - x_.begin());
    // Keeps the last point in the last segment: with four points, upper_bound gives 4 there,
    // clamped to 3, so i is 2.
    i = std::clamp<size_t>(i, 1, x_.size() - 1) - 1;
    const double h = x_[i + 1] - x_[i], t = (q - x_[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y_[i] + (t3 - 2 * t2 + t) * h * slope_[i] +
           (-2 * t3 + 3 * t2) * y_[i + 1] + (t3 - t2) * h * slope_[i + 1];
  }

 private:
  std::vector<double> x_, y_, slope_;
};

}  // namespace

std::optional<double> BdRate(const RdCurve& anchor, const RdCurve& test) {
  const LogRateCurve a(anchor), t(test);
  if (!a.usable() || !t.usable()) return std::nullopt;
  const double low = std::max(a.low(), t.low()), high = std::min(a.high(), t.high());
  if (!(high > low)) return std::nullopt;
  // Simpson's rule over the common range.
  constexpr int kSteps = 200;
  const double h = (high - low) / kSteps;
  double sum = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const double q = low + i * h;
    // Simpson's weights run 1, 4, 2, ..., 4, 1, which needs an even kSteps.
    const double weight = i == 0 || i == kSteps ? 1 : i % 2 ? 4 : 2;
    sum += weight * (t.At(q) - a.At(q));
  }
  return std::exp(sum * h / 3 / (high - low)) - 1;
}

}  // namespace zelk::bench
