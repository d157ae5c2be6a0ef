/*
 * Writes one pattern bit into each 3-byte pixel in place, drawing the marks in memory order.
 */
#include "output/watermark.h"

namespace zelk {

void EmbedWatermark(uint8_t* image, size_t pixels, int32_t seed) {
  WatermarkSequence marks(seed);
  for (size_t k = 0; k < pixels; ++k, image += 3) {
    const WatermarkSequence::Mark m = marks.Next();
    image[m.channel] = SetWatermarkBit(image[m.channel], m.position, m.bit);
  }
}

}  // namespace zelk
