/*
 * Generates picture samples by formula, encodes them into a stream held in memory, and makes
 * damaged copies of such streams. EncodeSynthetic fills the three planes from Sample, passes them
 * to one encoder in time order and notes where each encoded picture starts. Damaged uses those
 * offsets to aim one of its damages at a picture's end. Its draws come from the caller's
 * generator, so a repeatable result needs the same seed and the same order of calls.
 */
#include "tests/stream/synthetic_streams.h"

#include <cmath>

#include "zelk/encoder.h"

namespace zelk::test {
namespace {

// Texture that drifts one sample per picture, with grain so that the blocks
// carry coefficients; every fifth picture repeats the one before.
uint8_t Sample(int x, int y, int t, int plane) {
  // Picture 4 is drawn as picture 3, picture 9 as picture 8. The grain doesn't depend on `t`, so
  // the two are equal in each sample.
  const int still_t = t - (t % 5 == 4 ? 1 : 0);
  const double wave = std::sin((x + still_t) / 3.0 + plane) * std::cos((y - still_t) / 4.0);
  const uint32_t grain = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(plane) * 83492791u) % 17;
  // Ranges from 120 - 80 = 40 to 120 + 80 + 16 = 216, so the cast to a byte loses nothing but the
  // fraction.
  return static_cast<uint8_t>(120 + 80 * wave + int(grain));
}

}  // namespace

SyntheticStream EncodeSynthetic(StreamKind kind, int width, int height, int pictures, int intra_period) {
  EncoderSettings settings;
  settings.kind = kind;
  settings.width = width;
  settings.height = height;
  settings.intra_period = intra_period;
  settings.adaptive_intra = false;
  Encoder encoder(settings);
  // Chroma sizes round up: a width of 33 gives 17.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
  SyntheticStream s;
  for (int t = 0; t < pictures; ++t) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) y[size_t(r) * width + c] = Sample(c, r, t, 0);
    }
    for (int r = 0; r < ch; ++r) {
      for (int c = 0; c < cw; ++c) {
        u[size_t(r) * cw + c] = Sample(c, r, t, 1);
        v[size_t(r) * cw + c] = Sample(c, r, t, 2);
      }
    }
    const EncodedPicture p = encoder.Encode({y.data(), u.data(), v.data(), width, cw, cw});
    s.offsets.push_back(s.bytes.size());
    s.types.push_back(p.type);
    s.bytes.insert(s.bytes.end(), p.bytes.begin(), p.bytes.end());
  }
  return s;
}

std::vector<uint8_t> Damaged(const SyntheticStream& stream, std::mt19937& random) {
  std::vector<uint8_t> b = stream.bytes;
  // Draws from 0 to n - 1; the max keeps the modulo from dividing by zero when n is 0.
  const auto below = [&](size_t n) { return size_t(random() % std::max<size_t>(n, 1)); };
  const size_t damages = 1 + below(2);
  for (size_t d = 0; d < damages && b.size() > 16; ++d) {
    const size_t at = below(b.size());
    switch (below(5)) {
      case 0:
        for (size_t k = 1 + below(3); k > 0; --k) b[below(b.size())] ^= uint8_t(1u << below(8));
        break;
      case 1: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + below(16)))); break;
      case 2: {
        std::vector<uint8_t> junk(1 + below(16));
        for (uint8_t& j : junk) j = uint8_t(random());
        b.insert(b.begin() + long(at), junk.begin(), junk.end());
        break;
      }
      case 3: {
        // Copied out first, because a vector can't insert a range of its own elements into itself.
        const std::vector<uint8_t> copy(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + below(200))));
        const size_t to = below(b.size());
        b.insert(b.begin() + long(to), copy.begin(), copy.end());
        break;
      }
      default: {
        // Offsets of the intact stream: after an earlier damage this cuts
        // near a picture's end, not exactly at it, which is damage too.
        const size_t next = stream.offsets[1 + below(stream.offsets.size() - 1)];
        const size_t cut = 1 + below(2);
        if (next >= cut && next <= b.size()) b.erase(b.begin() + long(next - cut), b.begin() + long(next));
      }
    }
  }
  return b;
}

}  // namespace zelk::test
