// The x86 inverse DCT kernels. Each gives, block for block, exactly the
// bytes of InverseDct.
#ifndef ZELK_DSP_INVERSE_DCT_X86_H_
#define ZELK_DSP_INVERSE_DCT_X86_H_

#include <cstdint>

#include "dsp/block_store.h"

namespace zelk {

// One block, in place.
void InverseDctSse2(int16_t* block);
// `count` blocks 64 coefficients apart, in place.
void InverseDctBlocksSse2(int16_t* blocks, int count);
// Two blocks per step; AVX2 CPUs only.
void InverseDctBlocksAvx2(int16_t* blocks, int count);

// PutTransformedBlocks and AddTransformedBlocks (block_store.h): one block
// at a time with SSE2, two side by side with AVX2 (AVX2 CPUs only).
void PutTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void PutTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);

}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_X86_H_
