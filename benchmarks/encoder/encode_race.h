// The encoder against libjpeg-turbo's tjCompressFromYUVPlanes on the same
// pictures in one process: alternating passes, so both see the same load.
#ifndef ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_
#define ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_

#include <cstddef>

#include "benchmarks/encoder/clip.h"
#include "zelk/encoder.h"

namespace zelk::bench {

struct EncodeRace {
  double zelk_rate = 0;  // pictures per second, median pass
  double jpeg_rate = 0;
  double ratio = 0;      // median over the passes of zelk's rate / JPEG's
  double zelk_bytes = 0;  // mean bytes per picture
  double jpeg_bytes = 0;
};

// JPEG quality of the anchor.
inline constexpr int kRaceJpegQuality = 75;

// One pass encodes the clip's first `count` frames with a new Encoder of
// `settings`, the other the same frames as separate 4:2:0 JPEG pictures;
// `passes` of each, alternating.
EncodeRace RaceJpeg(const Clip& clip, const EncoderSettings& settings, size_t count, int passes);

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_
