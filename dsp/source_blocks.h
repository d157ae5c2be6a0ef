// The encoder's view of a macroblock: its six source blocks widened to 16
// bits, and their residual over the reference with its squared error. The
// plain versions; the kernel table may hold faster ones with the same
// results.
#ifndef ZELK_DSP_SOURCE_BLOCKS_H_
#define ZELK_DSP_SOURCE_BLOCKS_H_

#include <cstdint>

#include "dsp/block_places.h"

namespace zelk {

// out[b] = the 8x8 samples of block b at at.dst[b] (rows at.stride[b] apart),
// b = 0..5; at.ref is not read.
void LoadBlocks(const BlockPlaces& at, int16_t (*out)[64]);
// source[b] as LoadBlocks gives it, residual[b] = source[b] - the samples at
// at.ref[b] (each in -255..255), and the sum of the residuals' squares (at
// most 384 * 255^2, within 32 bits).
uint32_t DifferenceBlocks(const BlockPlaces& at, int16_t (*source)[64], int16_t (*residual)[64]);

// The squares of the residual added up as floats one by one in block order,
// from `squares`, their integer sum, wherever that gives the same float.
float ResidualErrorAsFloat(uint32_t squares, const int16_t (*residual)[64]);

}  // namespace zelk

#endif  // ZELK_DSP_SOURCE_BLOCKS_H_
