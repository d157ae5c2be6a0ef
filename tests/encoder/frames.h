// Real pictures for the encoder tests: frames of the bundled clips, crops
// of them, as planes without gaps.
#ifndef ZELK_TESTS_ENCODER_FRAMES_H_
#define ZELK_TESTS_ENCODER_FRAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zelk/encoder.h"

namespace zelk::test {

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  int cw() const { return (width + 1) / 2; }
  int ch() const { return (height + 1) / 2; }
  InputPicture input() const { return {y.data(), u.data(), v.data(), width, cw(), cw()}; }
};

// The first `count` pictures of ZELK_SHARED_DIR/media/<name>.
std::vector<Frame> ReadClip(const std::string& name, int count);

// The w x h area at (x, y) (both even), as a picture of its own.
Frame Crop(const Frame& f, int x, int y, int w, int h);

}  // namespace zelk::test

#endif  // ZELK_TESTS_ENCODER_FRAMES_H_
