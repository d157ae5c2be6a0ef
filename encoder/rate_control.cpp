#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace zelk::enc {
namespace {

// Bits fall as scale^-exponent: measured over the scale ranges of every
// kind on surveillance, film and still footage, intra pictures between
// 0.6 and 0.7, delta pictures between 0.75 and 0.9.
constexpr double kIntraExponent = 0.65;
constexpr double kDeltaExponent = 0.85;
// Before the first delta picture shows its cost, a delta picture is taken
// to cost this share of the intra picture's complexity.
constexpr double kDeltaShare = 0.3;
// Complexities follow the last pictures with these weights. Delta pictures
// grow dearer through a run as the scene drifts from the intra picture; a
// slow weight keeps their complexity near the run's mean, so that the scale
// does not follow that rise.
constexpr double kIntraWeight = 0.5;
constexpr double kDeltaWeight = 0.2;
constexpr double kRepeatWeight = 0.2;
// Bits a repeat picture takes at most: its header.
constexpr double kRepeatBits = 88;
// The clip's share of intra pictures starts from one per expected run, as
// if this many pictures had been seen.
constexpr double kPriorPictures = 10;
// How far an intra picture's complexity may lie from the last ones' before
// it is planned again.
constexpr double kIntraSurprise = 0.3;
// What the clip spent beyond its budget is paid back evenly over this many
// pictures (fewer when fewer remain): long enough that the scale changes
// little from picture to picture, short enough that the rate holds over a
// few seconds of video.
constexpr double kHorizon = 60;
// Following a plan, the bits still to be spent may differ from the plan's
// by this factor either way at most; the scale moves by its power
// 1 / kDeltaExponent.
constexpr double kMostCorrection = 1.25;

double Complexity(int64_t bits, double scale, double exponent) {
  return static_cast<double>(bits) * std::pow(scale, exponent);
}

}  // namespace

RateControl::RateControl(double bits_per_picture, int min_scale, int max_scale, int64_t pictures)
    : target_(bits_per_picture), min_scale_(min_scale), max_scale_(max_scale), pictures_total_(pictures) {}

// Each picture type at the scale the encoder codes it at: intra pictures at
// their factor of the scale, both within the scale range.
double RateControl::PlannedBits(double scale, double intra_share, double intra_factor) const {
  const double min = min_scale_, max = max_scale_;
  const double intra_scale = std::clamp(scale * intra_factor, min, max);
  const double delta = delta_complexity_ > 0 ? delta_complexity_ : kDeltaShare * intra_complexity_;
  const double intra_bits = intra_complexity_ / std::pow(intra_scale, kIntraExponent);
  const double delta_bits = delta / std::pow(std::min(scale, max), kDeltaExponent);
  const double other_bits = (1 - repeat_share_) * delta_bits + repeat_share_ * kRepeatBits;
  return intra_share * intra_bits + (1 - intra_share) * other_bits;
}

void RateControl::Follow(const RatePlan& plan) {
  planned_scale_ = plan.scale;
  planned_spent_.assign(1, 0.0);
  for (const double bits : plan.bits) planned_spent_.push_back(planned_spent_.back() + bits);
}

double RateControl::FollowedScale() const {
  const double planned_left = planned_spent_.back() - planned_spent_[static_cast<size_t>(pictures_)];
  const double left = planned_left - (spent_ - planned_spent_[static_cast<size_t>(pictures_)]);
  const double ratio = std::clamp(left / planned_left, 1 / kMostCorrection, kMostCorrection);
  const double scale = std::clamp(planned_scale_ * std::pow(ratio, -1 / kDeltaExponent),
                                  static_cast<double>(min_scale_), static_cast<double>(max_scale_));
  // A whole scale, as a fixed one: intra pictures then take the finer scale
  // a fixed scale's would, where an unrounded one could round their scale
  // the other way and start the pictures after them from another reference.
  return std::round(scale);
}

double RateControl::Scale(int run, double intra_factor, bool new_run) const {
  if (Following()) return FollowedScale();
  if (intra_complexity_ == 0) return 0;
  const int64_t left = pictures_total_ - pictures_;
  const double horizon = left > 0 ? std::min<double>(kHorizon, static_cast<double>(left)) : kHorizon;
  // The clip's share of intra pictures so far; at least one in the horizon
  // when the next picture is intra.
  double intra_share = (static_cast<double>(intra_pictures_) + kPriorPictures / std::max(run, 1)) /
                       (static_cast<double>(pictures_) + kPriorPictures);
  if (new_run) intra_share = std::max(intra_share, 1 / horizon);
  // The intra picture's bits beyond a picture's budget count as spread over
  // its expected run; a run that ends early leaves the rest to be repaid.
  const double unspread = new_run ? 0
                                  : std::max(0.0, last_intra_bits_ - target_) *
                                        std::max(0.0, 1 - static_cast<double>(since_intra_ + 1) / intra_run_);
  const double surplus = spent_ - target_ * static_cast<double>(pictures_) - unspread;
  const double budget = std::max(target_ - surplus / horizon, 0.1 * target_);
  // Planned bits fall as the scale grows: bisect for the budget's scale.
  double low = min_scale_, high = max_scale_ / intra_factor;
  if (PlannedBits(low, intra_share, intra_factor) <= budget) return low;
  if (PlannedBits(high, intra_share, intra_factor) >= budget) return high;
  for (int i = 0; i < 30; ++i) {
    const double mid = std::sqrt(low * high);
    (PlannedBits(mid, intra_share, intra_factor) > budget ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

bool RateControl::EstimateIntra(int scale, int64_t bits) {
  if (Following()) return false;
  const double c = Complexity(bits, scale, kIntraExponent);
  if (intra_complexity_ > 0 && std::fabs(c / intra_complexity_ - 1) <= kIntraSurprise) return false;
  intra_complexity_ = c;
  return true;
}

void RateControl::RecordIntra(int scale, int64_t bits, int run) {
  const double c = Complexity(bits, scale, kIntraExponent);
  intra_complexity_ = intra_pictures_ == 0 ? c : intra_complexity_ + kIntraWeight * (c - intra_complexity_);
  spent_ += static_cast<double>(bits);
  last_intra_bits_ = static_cast<double>(bits);
  since_intra_ = 0;
  intra_run_ = std::max(run, 1);
  ++intra_pictures_;
  ++pictures_;
}

void RateControl::RecordOther(int scale, int64_t bits, bool delta) {
  spent_ += static_cast<double>(bits);
  ++since_intra_;
  ++pictures_;
  repeat_share_ += kRepeatWeight * ((delta ? 0.0 : 1.0) - repeat_share_);
  if (!delta) return;
  const double c = Complexity(bits, scale, kDeltaExponent);
  delta_complexity_ = delta_complexity_ == 0 ? c : delta_complexity_ + kDeltaWeight * (c - delta_complexity_);
}

}  // namespace zelk::enc
