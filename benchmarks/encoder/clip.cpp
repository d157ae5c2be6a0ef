/*
 * Loads Y4M files frame by frame into memory and presents each frame to the encoder as plane
 * pointers that stay owned by the clip.
 */
#include "benchmarks/encoder/clip.h"

#include <cstdio>

namespace zelk::bench {

InputPicture Clip::Picture(size_t i) const {
  const ptrdiff_t cw = format.chroma_width();
  return {Y(i), U(i), V(i), format.width, cw, cw};
}

Clip LoadClip(const std::string& name) {
  return LoadClipFile(std::string(ZELK_SHARED_DIR) + "/media/" + name);
}

Clip LoadClipFile(const std::string& path) {
  Clip clip;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return clip;
  tool::Y4mReader reader(f);
  if (reader.ReadHeader()) {
    clip.format = reader.format();
    // Any result but a frame ends the loop, and the frames read until then are kept.
    while (reader.ReadFrame() == tool::Y4mReader::Result::kFrame) {
      // One range starting at y() takes in all three planes, so the reader must hold them back to
      // back.
      clip.frames.emplace_back(reader.y(), reader.y() + clip.luma_size() + 2 * clip.chroma_size());
    }
  }
  std::fclose(f);
  return clip;
}

EncoderSettings SettingsFor(const Clip& clip, StreamKind kind, int scale, int intra_period) {
  EncoderSettings s;
  s.kind = kind;
  s.width = clip.format.width;
  s.height = clip.format.height;
  s.scale = scale;
  s.intra_period = intra_period;
  return s;
}

}  // namespace zelk::bench
