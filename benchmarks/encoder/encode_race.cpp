#include "benchmarks/encoder/encode_race.h"

#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include "benchmarks/encoder/timing.h"

namespace zelk::bench {

EncodeRace RaceJpeg(const Clip& clip, const EncoderSettings& settings, size_t count, int passes) {
  count = std::min(count, clip.frames.size());
  EncodeRace race;
  if (count == 0 || passes < 1) return race;
  const int w = clip.format.width, h = clip.format.height, cw = clip.format.chroma_width();
  tjhandle compressor = tjInitCompress();
  // One buffer of the largest size a picture can take, as a caller that
  // encodes many pictures keeps it.
  unsigned long capacity = tjBufSize(w, h, TJSAMP_420);
  unsigned char* jpeg = tjAlloc(static_cast<int>(capacity));
  double zelk_bytes = 0, jpeg_bytes = 0;
  const auto zelk_pass = [&] {
    Encoder encoder(settings);
    zelk_bytes = 0;
    for (size_t i = 0; i < count; ++i) zelk_bytes += static_cast<double>(encoder.Encode(clip.Picture(i)).bytes.size());
  };
  const auto jpeg_pass = [&] {
    jpeg_bytes = 0;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* planes[3] = {clip.Y(i), clip.U(i), clip.V(i)};
      const int strides[3] = {w, cw, cw};
      unsigned long size = capacity;
      tjCompressFromYUVPlanes(compressor, planes, w, strides, h, TJSAMP_420, &jpeg, &size, kRaceJpegQuality,
                              TJFLAG_NOREALLOC);
      jpeg_bytes += static_cast<double>(size);
    }
  };
  std::vector<double> zelk_seconds, jpeg_seconds, ratios;
  for (int i = 0; i < passes; ++i) {
    zelk_seconds.push_back(TimePass(zelk_pass));
    jpeg_seconds.push_back(TimePass(jpeg_pass));
    ratios.push_back(jpeg_seconds.back() / zelk_seconds.back());
  }
  tjFree(jpeg);
  tjDestroy(compressor);
  const double n = static_cast<double>(count);
  race.zelk_rate = n / Median(zelk_seconds);
  race.jpeg_rate = n / Median(jpeg_seconds);
  race.ratio = Median(ratios);
  race.zelk_bytes = zelk_bytes / n;
  race.jpeg_bytes = jpeg_bytes / n;
  return race;
}

}  // namespace zelk::bench
