/*
 * Times both encoders in turn over the same frames and reduces the passes to medians. The JPEG
 * side reuses one compressor and buffer throughout, while the other side builds its encoder anew
 * in every pass.
 */
#include "benchmarks/encoder/encode_race.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchmarks/encoder/timing.h"

namespace zelk::bench {

// tjBufSize gives the worst case for this picture size, which TJFLAG_NOREALLOC in Encode depends
// on. The clip is held by reference and must outlive the encoder.
JpegEncoder::JpegEncoder(const Clip& clip)
    : clip_(clip), handle_(tjInitCompress()), buffer_(tjBufSize(clip.format.width, clip.format.height, TJSAMP_420)) {}

JpegEncoder::~JpegEncoder() { tjDestroy(handle_); }

std::span<const uint8_t> JpegEncoder::Encode(size_t i) {
  const int w = clip_.format.width, h = clip_.format.height, cw = clip_.format.chroma_width();
  const unsigned char* planes[3] = {clip_.Y(i), clip_.U(i), clip_.V(i)};
  const int strides[3] = {w, cw, cw};
  unsigned char* out = buffer_.data();
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  unsigned long size = buffer_.size();
  if (tjCompressFromYUVPlanes(handle_, planes, w, strides, h, TJSAMP_420, &out, &size, kRaceJpegQuality,
                              TJFLAG_NOREALLOC) != 0) {
    std::fprintf(stderr, "libjpeg-turbo: %s\n", tjGetErrorStr2(handle_));
    return {};
  }
  return {buffer_.data(), size};
}

EncodeRace RaceJpeg(const Clip& clip, const EncoderSettings& settings, size_t count, int passes) {
  count = std::min(count, clip.frames.size());
  EncodeRace race;
  if (count == 0 || passes < 1) return race;
  JpegEncoder jpeg(clip);
  double zelk_bytes = 0, jpeg_bytes = 0;
  const auto zelk_pass = [&] {
    Encoder encoder(settings);
    // Reset in every pass, so the total left at the end covers one pass.
    zelk_bytes = 0;
    for (size_t i = 0; i < count; ++i) zelk_bytes += static_cast<double>(encoder.Encode(clip.Picture(i)).bytes.size());
  };
  const auto jpeg_pass = [&] {
    jpeg_bytes = 0;
    for (size_t i = 0; i < count; ++i) jpeg_bytes += static_cast<double>(jpeg.Encode(i).size());
  };
  std::vector<double> zelk_seconds, jpeg_seconds, ratios;
  for (int i = 0; i < passes; ++i) {
    zelk_seconds.push_back(TimePass(zelk_pass));
    jpeg_seconds.push_back(TimePass(jpeg_pass));
    // Each ratio pairs neighbouring passes: 2 s against 3 s for JPEG gives 1.5. Their median need
    // not equal the ratio of the two median rates.
    ratios.push_back(jpeg_seconds.back() / zelk_seconds.back());
  }
  const double n = static_cast<double>(count);
  race.zelk_rate = n / Median(zelk_seconds);
  race.jpeg_rate = n / Median(jpeg_seconds);
  race.ratio = Median(ratios);
  race.zelk_bytes = zelk_bytes / n;
  race.jpeg_bytes = jpeg_bytes / n;
  return race;
}

}  // namespace zelk::bench
