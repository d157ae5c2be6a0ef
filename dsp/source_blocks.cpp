#include "dsp/source_blocks.h"

namespace zelk {

void LoadBlocks(const BlockPlaces& at, int16_t (*out)[64]) {
  for (int b = 0; b < 6; ++b) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) out[b][8 * r + c] = at.dst[b][r * at.stride[b] + c];
    }
  }
}

uint32_t DifferenceBlocks(const BlockPlaces& at, int16_t (*source)[64], int16_t (*residual)[64]) {
  uint32_t squares = 0;
  for (int b = 0; b < 6; ++b) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int s = at.dst[b][r * at.stride[b] + c];
        const int d = s - at.ref[b][r * at.stride[b] + c];
        source[b][8 * r + c] = static_cast<int16_t>(s);
        residual[b][8 * r + c] = static_cast<int16_t>(d);
        squares += static_cast<uint32_t>(d * d);
      }
    }
  }
  return squares;
}

// The squares are integers, so while their sum stays within 2^24 every
// partial sum is a float and each add is exact: the float sum is the
// integer one. Beyond that the adds round, and are done one by one.
float ResidualErrorAsFloat(uint32_t squares, const int16_t (*residual)[64]) {
  if (squares <= (1u << 24)) return static_cast<float>(squares);
  float error = 0;
  for (int b = 0; b < 6; ++b) {
    for (int i = 0; i < 64; ++i) error += static_cast<float>(residual[b][i] * residual[b][i]);
  }
  return error;
}

}  // namespace zelk
