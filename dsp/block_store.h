// The transforming stores: a unit's coefficient blocks through the inverse
// DCT into planes, clamped to 0..255, or added to reference samples first.
#ifndef ZELK_DSP_BLOCK_STORE_H_
#define ZELK_DSP_BLOCK_STORE_H_

#include <cstddef>
#include <cstdint>

#include "coefficients/block_run.h"
#include "dsp/block_places.h"

namespace zelk {

// The plain stores of one transformed block, the steps of the plain
// transforming stores. dst[r][c] = clamp(block[8r + c]).
void PutBlock(uint8_t* dst, ptrdiff_t stride, const int16_t* block);
// dst[r][c] = clamp(ref[r][c] + block[8r + c]); ref has the same stride.
void AddBlock(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block);

// InverseDct of blocks[0..count) (count <= 6), each then stored as by
// PutBlock, or as by AddBlock over its reference samples. Both leave every
// coefficient of the blocks zero, as the block runs of the syntaxes need
// them. Bit b of `dc_only` may be set only where every coefficient of block
// b but entry 0 is zero: faster versions then skip that block's transform,
// whose rows are constant; these plain versions transform every block.
void PutTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_STORE_H_
