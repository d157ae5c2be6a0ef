// Picks each picture's scale (quantiser or quality scale) so that the bits
// spent track a target number of bits per picture.
#ifndef ZELK_ENCODER_RATE_CONTROL_H_
#define ZELK_ENCODER_RATE_CONTROL_H_

#include <cstdint>
#include <vector>

#include "zelk/encoder.h"

namespace zelk::enc {

// A picture's bits fall as a power of the scale, slower for intra pictures
// than for delta pictures, so its complexity, bits x scale^exponent, stays
// about the same at any scale. Intra and delta pictures keep complexities
// of their own, since an intra picture costs several delta pictures. As
// with a fixed scale, which gives a clip its best quality for its bits, one
// scale serves the clip: the one at which the mean picture meets the
// budget, with intra pictures at their factor of it in the share the clip
// has had them, and repeat pictures likewise. An intra picture's bits count
// as spread over the run it is expected to serve; what the clip spent
// beyond that is paid back evenly over the next pictures, or over the
// pictures left when the stream's length is known and fewer remain.
class RateControl {
 public:
  // `pictures`: how many the stream will have; 0 when unknown.
  RateControl(double bits_per_picture, int min_scale, int max_scale, int64_t pictures);

  // With a plan from passes over the pictures ahead (RatePlanner): over
  // the plan's pictures the scale stays at the planned one, rounded, corrected by what the pictures so far spent beyond the plan's bits
  // for them, that excess spread over the plan's pictures left. Past them
  // the one-pass model takes over; it learns from every picture.
  void Follow(const RatePlan& plan);

  // The scale for the next picture, unrounded, for runs of `run` pictures
  // from an intra picture on and intra pictures at `intra_factor` x the
  // scale; 0 before the first intra picture's complexity is known. With
  // `new_run` the next picture is intra and ends the last one's run. It may
  // pass the coarsest scale by up to 1 / `intra_factor`: delta pictures
  // then take the coarsest scale, intra pictures their factor of this one,
  // so that intra pictures can still pay for what was overspent.
  double Scale(int run, double intra_factor, bool new_run) const;
  // An intra picture planned at `scale` for `bits`. When that lies far from
  // what the last intra pictures predict (the first one, one after a scene
  // change), it becomes the intra complexity and the result is true: the
  // picture is worth planning again at the scale Scale then gives.
  bool EstimateIntra(int scale, int64_t bits);

  // An intra picture expected to serve `run` pictures, itself included.
  void RecordIntra(int scale, int64_t bits, int run);
  // Delta and repeat pictures; only delta pictures inform the complexity.
  void RecordOther(int scale, int64_t bits, bool delta);

 private:
  // Mean bits per picture at `scale` under the model.
  double PlannedBits(double scale, double intra_share, double intra_factor) const;
  bool Following() const { return pictures_ + 1 < static_cast<int64_t>(planned_spent_.size()); }
  double FollowedScale() const;

  double target_;
  int min_scale_, max_scale_;
  int64_t pictures_total_;
  double spent_ = 0;
  int64_t pictures_ = 0, intra_pictures_ = 0;
  double last_intra_bits_ = 0;
  int since_intra_ = 0;  // pictures after the last intra picture
  int intra_run_ = 1;    // pictures the last intra picture is expected to serve
  double intra_complexity_ = 0;  // 0 before the first intra picture
  double delta_complexity_ = 0;  // 0 until the first delta picture
  double repeat_share_ = 0;      // of the pictures after intra pictures
  double planned_scale_ = 0;
  std::vector<double> planned_spent_;  // the plan's bits before each picture, and in all
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_RATE_CONTROL_H_
