// Pseudo-random watermark in the low bits of the output image: every pixel
// gets one pattern bit written into one of its three lowest bits of one of
// its three bytes.
#ifndef ZELK_OUTPUT_WATERMARK_H_
#define ZELK_OUTPUT_WATERMARK_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

inline constexpr int32_t kWatermarkSeed = 12345;
inline constexpr uint32_t kWatermarkReseedAddend = 54321;
inline constexpr int32_t kWatermarkBitThreshold = 16384;

// The classic C example generator, one private state per use: draws lie in
// 0..32767.
class WatermarkGenerator {
 public:
  explicit WatermarkGenerator(uint32_t seed) : state_(seed) {}
  int32_t Draw() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_;
};

// The marks of pixel k in memory order: its pattern bit, and which byte and
// which of its bits carry it. Pattern bits come from one generator, byte and
// bit from a second one seeded with seed + addend, so pixel k's marks are
// the k-th draw of the first and draws 2k and 2k + 1 of the second.
class WatermarkSequence {
 public:
  explicit WatermarkSequence(int32_t seed)
      : pattern_(static_cast<uint32_t>(seed)),
        placement_(static_cast<uint32_t>(seed) + kWatermarkReseedAddend) {}
  struct Mark {
    uint8_t bit;      // 0 or 1
    uint8_t channel;  // byte of the pixel, 0..2
    uint8_t position; // bit of that byte, 0..2
  };
  Mark Next() {
    Mark m;
    m.bit = pattern_.Draw() < kWatermarkBitThreshold ? 1 : 0;
    m.channel = static_cast<uint8_t>(placement_.Draw() % 3);
    m.position = static_cast<uint8_t>(placement_.Draw() % 3);
    return m;
  }

 private:
  WatermarkGenerator pattern_;
  WatermarkGenerator placement_;
};

inline uint8_t SetWatermarkBit(uint8_t byte, int position, int bit) {
  return static_cast<uint8_t>((byte & ~(1u << position)) | (unsigned(bit) << position));
}

// Marks `pixels` 3-byte pixels of `image` in memory order.
void EmbedWatermark(uint8_t* image, size_t pixels, int32_t seed);

}  // namespace zelk

#endif  // ZELK_OUTPUT_WATERMARK_H_
