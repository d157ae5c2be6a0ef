#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace zelk::enc {
namespace {

// The mean complexity follows the last pictures with this weight once
// enough pictures have been seen; before that it is the plain mean.
constexpr double kSmoothing = 0.05;
// The scale corrects the accumulated surplus or shortfall over this many
// pictures' worth of budget: a doubling of the scale per such amount.
constexpr double kCorrectionPictures = 5;
// The first picture is intra; the pictures that follow are assumed to cost
// this share of it until they show their cost.
constexpr double kFirstPictureShare = 4;

}  // namespace

RateControl::RateControl(double bits_per_picture, int min_scale, int max_scale, int start_scale)
    : target_(bits_per_picture),
      min_scale_(min_scale),
      max_scale_(max_scale),
      start_scale_(start_scale) {}

// The scale at which the mean picture so far would meet the target,
// corrected by the running balance.
int RateControl::NextScale() const {
  if (pictures_ == 0) return start_scale_;
  const double mean = pictures_ == 1 ? complexity_ / kFirstPictureShare : complexity_;
  const double balance = std::clamp((spent_ - budget_) / (kCorrectionPictures * target_), -3.0, 3.0);
  const double scale = mean / target_ * std::exp2(balance);
  return std::clamp(static_cast<int>(std::lround(scale)), min_scale_, max_scale_);
}

void RateControl::Record(int scale, int64_t bits) {
  spent_ += static_cast<double>(bits);
  budget_ += target_;
  ++pictures_;
  const double complexity = static_cast<double>(bits) * scale;
  const double weight = std::max(kSmoothing, 1.0 / pictures_);
  complexity_ += weight * (complexity - complexity_);
}

}  // namespace zelk::enc
