// The encoder against libjpeg-turbo's tjCompressFromYUVPlanes on the same
// pictures in one process: alternating passes, so both see the same load;
// and the JPEG encoder of those passes, which the speed report also uses.
#ifndef ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_
#define ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// Encodes a clip's frames from their planes at kRaceJpegQuality, 4:2:0,
// into one buffer large enough for any picture, as an encoder that keeps
// its buffer runs.
class JpegEncoder {
 public:
  explicit JpegEncoder(const Clip& clip);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Frame i's JPEG bytes, valid until the next call; empty on failure.
  std::span<const uint8_t> Encode(size_t i);

 private:
  const Clip& clip_;
  tjhandle handle_;
  std::vector<uint8_t> buffer_;
};

// One pass encodes the clip's first `count` frames with a new Encoder of
// `settings`, the other the same frames as separate 4:2:0 JPEG pictures;
// `passes` of each, alternating.
EncodeRace RaceJpeg(const Clip& clip, const EncoderSettings& settings, size_t count, int passes);

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_ENCODER_ENCODE_RACE_H_
