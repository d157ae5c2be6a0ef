#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace zelk::enc {
namespace {

// Before the first delta picture shows its cost, a delta picture is taken
// to cost this share of the intra picture at the same scale (fixed scenes
// code a fifth of their macroblocks or fewer).
constexpr double kDeltaShare = 0.2;
// Complexities follow the last pictures with these weights: delta pictures
// grow as the scene drifts from the intra picture.
constexpr double kIntraWeight = 0.5;
constexpr double kDeltaWeight = 0.5;
constexpr double kRepeatWeight = 0.2;
// Bits a repeat picture takes at most: its header.
constexpr double kRepeatBits = 88;
// The clip's share of intra pictures starts from one per expected run, as
// if this many pictures had been seen.
constexpr double kPriorPictures = 10;
// An intra picture's bits are spread over its expected run, but over no
// more than this many pictures: a run may end early at a scene change or
// where a new intra picture is worth it.
constexpr double kLongestSpread = 8;
// Spending beyond the plan doubles the scale per this many pictures' worth
// of budget, within a factor of 8 either way.
constexpr double kCorrectionPictures = 5;
constexpr double kMostCorrection = 3;

}  // namespace

RateControl::RateControl(double bits_per_picture, int min_scale, int max_scale)
    : target_(bits_per_picture), min_scale_(min_scale), max_scale_(max_scale) {}

// Per picture at scale s the clip costs, on the mean, intra share * intra
// / (factor s) + (1 - intra share) (delta share * delta / s + repeat share *
// header).
double RateControl::Scale(int run, double intra_factor) const {
  if (intra_complexity_ == 0) return 0;
  const double intra_share = (static_cast<double>(intra_pictures_) + kPriorPictures / std::max(run, 1)) /
                             (static_cast<double>(pictures_) + kPriorPictures);
  const double delta = delta_complexity_ > 0 ? delta_complexity_ : kDeltaShare * intra_complexity_;
  const double complexity = intra_share * intra_complexity_ / intra_factor +
                            (1 - intra_share) * (1 - repeat_share_) * delta;
  const double fixed = (1 - intra_share) * repeat_share_ * kRepeatBits;
  const double scale = complexity / std::max(target_ - fixed, 0.1 * target_);
  // The intra picture's bits beyond a picture's budget count as spread over
  // its expected run; a run that ends early leaves the rest to be repaid.
  const double length = std::min<double>(run, kLongestSpread);
  const double unspread = std::max(0.0, last_intra_bits_ - target_) *
                          std::max(0.0, 1 - static_cast<double>(since_intra_ + 1) / length);
  const double surplus = spent_ - target_ * static_cast<double>(pictures_) - unspread;
  const double correction = std::clamp(surplus / (kCorrectionPictures * target_), -kMostCorrection, kMostCorrection);
  return std::clamp(scale * std::exp2(correction), static_cast<double>(min_scale_), static_cast<double>(max_scale_));
}

void RateControl::RecordIntra(int scale, int64_t bits) {
  const double c = static_cast<double>(bits) * scale;
  intra_complexity_ = pictures_ == 0 ? c : intra_complexity_ + kIntraWeight * (c - intra_complexity_);
  spent_ += static_cast<double>(bits);
  last_intra_bits_ = static_cast<double>(bits);
  since_intra_ = 0;
  ++intra_pictures_;
  ++pictures_;
}

void RateControl::RecordOther(int scale, int64_t bits, bool delta) {
  spent_ += static_cast<double>(bits);
  ++since_intra_;
  ++pictures_;
  repeat_share_ += kRepeatWeight * ((delta ? 0.0 : 1.0) - repeat_share_);
  if (!delta) return;
  const double c = static_cast<double>(bits) * scale;
  delta_complexity_ = delta_complexity_ == 0 ? c : delta_complexity_ + kDeltaWeight * (c - delta_complexity_);
}

}  // namespace zelk::enc
