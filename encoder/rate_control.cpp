#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace zelk::enc {
namespace {

// Weight of the newest picture in the smoothed complexities.
constexpr double kSmoothing = 0.3;
// The scale corrects the accumulated surplus or shortfall over this many
// pictures' worth of budget: a doubling of the scale per such amount.
constexpr double kCorrectionPictures = 8;
// Before the first non-intra picture, assume it costs this share of an intra.
constexpr double kDeltaShareGuess = 0.25;

double Smooth(double old, double sample) {
  return old == 0 ? sample : old + kSmoothing * (sample - old);
}

}  // namespace

RateControl::RateControl(double bits_per_picture, int min_scale, int max_scale, int start_scale,
                         int intra_period)
    : target_(bits_per_picture),
      min_scale_(min_scale),
      max_scale_(max_scale),
      start_scale_(start_scale),
      intra_period_(intra_period) {}

// The scale at which a mean picture of intra_period pictures (one intra,
// the rest predicted) would meet the target, corrected by the running
// balance.
int RateControl::NextScale() const {
  if (intra_complexity_ == 0) return start_scale_;
  const double delta = delta_complexity_ != 0 ? delta_complexity_ : kDeltaShareGuess * intra_complexity_;
  const double n = intra_period_;
  const double mean_complexity = (intra_complexity_ + (n - 1) * delta) / n;
  const double balance = std::clamp((spent_ - budget_) / (kCorrectionPictures * target_), -2.0, 2.0);
  const double scale = mean_complexity / target_ * std::exp2(balance);
  return std::clamp(static_cast<int>(std::lround(scale)), min_scale_, max_scale_);
}

void RateControl::Record(bool intra, int scale, int64_t bits) {
  spent_ += static_cast<double>(bits);
  budget_ += target_;
  const double complexity = static_cast<double>(bits) * scale;
  if (intra) {
    intra_complexity_ = Smooth(intra_complexity_, complexity);
  } else {
    delta_complexity_ = Smooth(delta_complexity_, complexity);
  }
}

}  // namespace zelk::enc
