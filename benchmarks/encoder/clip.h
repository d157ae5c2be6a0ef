// A whole Y4M clip in memory, for the encoder benchmarks.
#ifndef ZELK_BENCHMARKS_ENCODER_CLIP_H_
#define ZELK_BENCHMARKS_ENCODER_CLIP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/y4m_reader.h"
#include "zelk/encoder.h"

namespace zelk::bench {

struct Clip {
  tool::Y4mFormat format;
  std::vector<std::vector<uint8_t>> frames;  // Y, U, V without gaps

  InputPicture Picture(size_t i) const;
  const uint8_t* Y(size_t i) const { return frames[i].data(); }
  const uint8_t* U(size_t i) const { return Y(i) + luma_size(); }
  const uint8_t* V(size_t i) const { return U(i) + chroma_size(); }
  size_t luma_size() const { return static_cast<size_t>(format.width) * format.height; }
  size_t chroma_size() const {
    return static_cast<size_t>(format.chroma_width()) * format.chroma_height();
  }
};

// Encoder settings for the clip's size; scale 0 is the kind's default.
EncoderSettings SettingsFor(const Clip& clip, StreamKind kind, int scale, int intra_period);

// A clip of ZELK_SHARED_DIR/media; empty frames when it cannot be read.
Clip LoadClip(const std::string& name);
// A clip at `path`; empty frames when it cannot be read.
Clip LoadClipFile(const std::string& path);

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_ENCODER_CLIP_H_
