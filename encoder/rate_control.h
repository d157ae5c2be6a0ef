// Picks each picture's scale (quantiser or quality scale) so that the bits
// spent track a target number of bits per picture.
#ifndef ZELK_ENCODER_RATE_CONTROL_H_
#define ZELK_ENCODER_RATE_CONTROL_H_

#include <cstdint>

namespace zelk::enc {

// Bits fall roughly in inverse proportion to the scale in every kind, so a
// picture's complexity, bits x scale, stays about the same at any scale.
// Intra and delta pictures keep complexities of their own, since an intra
// picture costs several delta pictures. As with a fixed scale, which gives
// a clip its best quality for its bits, one scale serves the clip: the one
// at which the mean picture meets the target, with intra pictures at their
// factor of it in the share the clip has had them, and repeat pictures
// likewise. An intra picture's bits count as spread over the run it is
// expected to serve; what the clip spent beyond that moves the scale.
class RateControl {
 public:
  RateControl(double bits_per_picture, int min_scale, int max_scale);

  // The scale for the next picture, unrounded, for runs of `run` pictures
  // from an intra picture on and intra pictures at `intra_factor` x the
  // scale; 0 before the first intra picture's complexity is known.
  double Scale(int run, double intra_factor) const;
  // Complexity of the last intra pictures; 0 before the first.
  double intra_complexity() const { return intra_complexity_; }
  // An intra picture's complexity, measured before it is coded.
  void EstimateIntra(double complexity) { intra_complexity_ = complexity; }

  void RecordIntra(int scale, int64_t bits);
  // Delta and repeat pictures; only delta pictures inform the complexity.
  void RecordOther(int scale, int64_t bits, bool delta);

 private:
  double target_;
  int min_scale_, max_scale_;
  double spent_ = 0;
  int64_t pictures_ = 0, intra_pictures_ = 0;
  double last_intra_bits_ = 0;
  int since_intra_ = 0;  // pictures after the last intra picture
  double intra_complexity_ = 0;
  double delta_complexity_ = 0;  // 0 until the first delta picture
  double repeat_share_ = 0;      // of the pictures after intra pictures
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_RATE_CONTROL_H_
