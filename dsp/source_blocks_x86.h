// The x86 versions of the encoder's block loads (dsp/source_blocks.h), with
// the plain versions' results.
#ifndef ZELK_DSP_SOURCE_BLOCKS_X86_H_
#define ZELK_DSP_SOURCE_BLOCKS_X86_H_

#include <cstdint>

#include "dsp/block_places.h"

namespace zelk {

void LoadBlocksSse2(const BlockPlaces& at, int16_t (*out)[64]);
uint32_t DifferenceBlocksSse2(const BlockPlaces& at, int16_t (*source)[64], int16_t (*residual)[64]);

}  // namespace zelk

#endif  // ZELK_DSP_SOURCE_BLOCKS_X86_H_
