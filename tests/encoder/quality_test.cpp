// The quality the encoder promises at its default kind and quantiser: kind
// A3 at quantiser 8 keeps PSNR-Y at 44 dB or more over the 720x480 clip.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/encoder/frames.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

TEST(Quality, KindA3AtQuantiser8ReachesPsnr44OnTheFilmClip) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<test::Frame> clip = test::ReadClip("megamind-720x480.y4m", 30);
  ASSERT_EQ(clip.size(), 30u);
  EncoderSettings s;
  s.kind = StreamKind::kA3;
  s.scale = 8;
  s.width = clip[0].width;
  s.height = clip[0].height;
  Encoder encoder(s);
  double squared = 0;
  for (const test::Frame& f : clip) {
    encoder.Encode(f.input());
    const PictureView r = encoder.reconstruction();
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const int d = f.y[static_cast<size_t>(y) * f.width + x] - r.y[static_cast<size_t>(y) * r.luma_stride + x];
        squared += d * d;
      }
    }
  }
  const double samples = 30.0 * s.width * s.height;
  EXPECT_GE(10 * std::log10(255.0 * 255.0 * samples / squared), 44.0);
}

}  // namespace
}  // namespace zelk
