// Picks each picture's scale (quantiser or quality scale) so that the bits
// spent track a target number of bits per picture.
#ifndef ZELK_ENCODER_RATE_CONTROL_H_
#define ZELK_ENCODER_RATE_CONTROL_H_

#include <cstdint>

namespace zelk::enc {

class RateControl {
 public:
  // Scales min_scale..max_scale; steps grow in proportion to the scale in
  // every kind, and bits fall roughly in inverse proportion.
  RateControl(double bits_per_picture, int min_scale, int max_scale, int start_scale);

  int NextScale() const;
  void Record(int scale, int64_t bits);

 private:
  double target_;
  int min_scale_, max_scale_, start_scale_;
  double spent_ = 0, budget_ = 0;
  // Bits times scale of the pictures so far, smoothed: intra, delta and
  // repeat pictures in the mix the clip has had.
  double complexity_ = 0;
  int pictures_ = 0;
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_RATE_CONTROL_H_
